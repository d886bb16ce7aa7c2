/*
 * Composes the lines of text of an About display and paints the application's icon in code, so no
 * image resource is read here. The functions keep no state of their own and can be called in any
 * order. The library list asks the linked libraries for their versions where they report one, and
 * tries to load LibRaw while it is being built. The icon comes with transparent corners, and the
 * blending function can flatten such an image onto a plain colour.
 */
#include "shell/TaviAboutRules.h"

#include <fftw3.h>
#include <fmt/core.h>
#include <hpdf.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <QPainter>
#include <QPainterPath>
#include <QtGlobal>
#include <cmath>

#include "config/TaviPaths.h"
#include "imaging/TaviCameraRaw.h"

std::string AboutCaption(const std::string& title) { return "About " + title; }

std::string AboutVersionLine(const std::string& version) {
  return "Version " + (version.empty() ? std::string("not specified") : version);
}

std::string AboutBuildLine(const std::string& role) {
  // Without a role the separator is dropped too, so the line never starts with "; ".
  return role.empty() ? PlatformText() : role + "; " + PlatformText();
}

namespace {

// "3.3.10" of FFTW's "fftw-3.3.10-sse2-avx".
std::string FftwVersion() {
  std::string text = fftw_version;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The prefix has to go first, or the cut at the next dash would leave just "fftw". With no
  // dash left, find gives npos and the whole text is kept.
  if (text.rfind("fftw-", 0) == 0) text = text.substr(5);
  return text.substr(0, text.find('-'));
}

}  // namespace

std::string AboutLicenceLine() {
  return "Free software under the GNU General Public License, version 3 or later\n"
         "(GPL-3.0-or-later), without any warranty.";
}

std::vector<std::string> AboutLibraryLines() {
  // FMT_VERSION packs major, minor and patch as decimal pairs: 90100 gives 9, 901 % 100 = 1 and 0,
  // so "9.1.0". It is a macro, hence the version compiled against.
  const std::string fmtVersion =
      fmt::format("{}.{}.{}", FMT_VERSION / 10000, FMT_VERSION / 100 % 100, FMT_VERSION % 100);
  // The LibRaw status text is requested only after loading has succeeded.
  return {
      std::string("Qt ") + qVersion() + " (LGPL-3.0 or GPL-2.0): windows, drawing, image files",
      "FFTW " + FftwVersion() + " (GPL-2.0-or-later): PSF and MTF",
      std::string("zlib ") + zlibVersion() + " (Zlib): XISF compression",
      std::string("LZ4 ") + LZ4_versionString() + " (BSD-2-Clause): XISF compression",
      std::string("zstd ") + ZSTD_versionString() + " (BSD-3-Clause or GPL-2.0): XISF compression",
      std::string("libharu ") + HPDF_GetVersion() + " (zlib/libpng licence): PDF protocols",
      "{fmt} " + fmtVersion + " (MIT): message texts",
      "LibRaw (LGPL-2.1 or CDDL-1.0): camera RAW files, " +
          (LoadLibRaw() ? LibRawStatusText() : "not installed (package libraw20)"),
      "GNU C and C++ libraries (LGPL-2.1-or-later; GPL-3.0 with the GCC runtime exception)",
      "Fonts: Liberation (SIL OFL 1.1), DejaVu (Bitstream Vera licence)",
  };
}

// The result is opaque and as large as the icon; the background's own alpha is ignored. A null
// icon gives a null image.
QImage BlendOntoBackground(const QImage& icon, const QColor& background) {
  QImage src = icon.convertToFormat(QImage::Format_RGBA64);
  QImage out(src.size(), QImage::Format_RGB32);
  const double br = background.redF(), bg = background.greenF(), bb = background.blueF();
  for (int y = 0; y < src.height(); ++y) {
    const QRgba64* in = reinterpret_cast<const QRgba64*>(src.constScanLine(y));
    QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < src.width(); ++x) {
      // RGBA64 is not premultiplied: the channels are the icon's own colour.
      const double a = in[x].alpha() / 65535.0;
      // Linear mix of one channel in 0 .. 1, rounded to 8 bits: black at alpha 13107 (0.2) over
      // white gives 0.8 * 255 = 204.
      auto mix = [a](double back, quint16 c) {
        return static_cast<int>(std::lround(((1 - a) * back + a * (c / 65535.0)) * 255.0));
      };
      line[x] = qRgb(mix(br, in[x].red()), mix(bg, in[x].green()), mix(bb, in[x].blue()));
    }
  }
  return out;
}

QImage AppIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are in a 64 x 64 square; at size 32 the 60-unit plate becomes 30 pixels
  // wide.
  p.scale(size / 64.0, size / 64.0);
  // Round dark-blue plate.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(22, 44, 84));
  p.drawEllipse(QRectF(2, 2, 60, 60));
  // The mirror: a concave arc seen from the side, silvered.
  QPainterPath mirror;
  mirror.moveTo(40, 12);
  mirror.quadTo(52, 32, 40, 52);
  mirror.lineTo(44, 52);
  // The outer edge is the inner curve shifted 4 units right and run backwards, so the band is 4
  // units wide at every height.
  mirror.quadTo(56, 32, 44, 12);
  mirror.closeSubpath();
  p.setBrush(QColor(214, 224, 236));
  p.drawPath(mirror);
  // The light cone from the source to the mirror and back to its focus.
  p.setBrush(QColor(255, 206, 84, 170));
  QPolygonF cone;
  cone << QPointF(14, 32) << QPointF(41, 15) << QPointF(41, 49);
  p.drawPolygon(cone);
  p.setBrush(QColor(255, 236, 160));
  // Centred on the cone's tip at (14, 32) and drawn last, so it covers the tip.
  p.drawEllipse(QRectF(10.5, 28.5, 7, 7));
  return image;
}
