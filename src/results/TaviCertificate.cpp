/*
 * Sets the facts, figures, pictures and Zernike table of one mirror on a single page.
 * CertificateOf gathers the text first, writing the facts from the result and cutting the rest out
 * of the finished summary protocol. LayOutCertificate then lays out the whole page at ever smaller
 * text sizes until one ends above the bottom limit. Each attempt uses a fresh layout and page
 * object. The page's methods share the running height y_ and start below what was placed before,
 * so they must be called in reading order.
 */
#include "results/TaviCertificate.h"

#include <algorithm>
#include <cmath>

#include "common/TaviText.h"
#include "results/TaviDftFringe.h"
#include "results/TaviProtocol.h"
#include "results/TaviResultFigures.h"
#include "results/TaviZernike.h"

namespace {

// Millimetres on an A4 page of 210 x 297: 15 + 180 leaves a right margin of 15, and text may reach
// down to 281.
constexpr double kLeftMm = 15, kWidthMm = 180, kBottomMm = 281;
constexpr double kColumnGapMm = 6, kPictureGapMm = 3;
constexpr double kLargestSize = 8, kSmallestSize = 4.5;
constexpr TTaviColour kHeadingColour = TaviRgb(40, 40, 110);

// Courier's characters are 0.6 of its size wide; its lines 1.25 apart.
size_t CharsIn(double widthMm, double size) {
  // Rounded down, so a line never exceeds the width: 180 mm at size 8 is 180 / 1.693 = 106.3, so
  // 106 characters.
  return static_cast<size_t>(widthMm / (0.6 * size * 25.4 / 72));
}
double LineStep(double size) { return size * 0.444; }

// A label padded to the protocol's value column.
std::string PaddedLabel(const std::string& label) {
  return label + std::string(label.size() < 14 ? 14 - label.size() : 1, ' ');
}

// A line shorter than the start, even an empty one, simply compares unequal.
bool StartsWith(const std::string& line, std::string_view start) {
  return line.compare(0, start.size(), start) == 0;
}

std::string TestLine(const std::string& label, const TTaviCertificateTest& t) {
  std::string line = PaddedLabel(label) + t.Job + ", " + t.Module + " " + t.Time + ", turned " +
                     DegreesText(t.RotationDeg) + " deg, " + FmtNum(t.WavelengthNm, 1) + " nm";
  if (!t.LeftOut.empty()) line += " - left out: " + t.LeftOut;
  return line;
}

std::vector<std::string> FactLines(const TTaviResult& r,
                                   const std::vector<TTaviCertificateTest>& tests) {
  const TTaviProfile& p = r.Profile;
  std::vector<std::string> lines;
  lines.push_back(PaddedLabel("Mirror:") + MirrorNameOf(p) + ", diameter " +
                  FmtNum(p.DiameterMm, 1) + " mm, radius of curvature " +
                  FmtNum(EffectiveRocMm(p), 1) + " mm");
  lines.push_back(PaddedLabel("Conic:") + "target " + FmtNum(p.ConicTarget, 3) + ", fitted " +
                  FmtNum(FittedConic(r), 3) + " (the target's null and the map's spherical term)");
  if (r.Average.Averaged) {
    lines.push_back(PaddedLabel("Result:") + r.JobName + ", " + r.Module + " " + r.Time);
    lines.push_back(PaddedLabel("Averaged:") + AverageSummaryText(r.Average));
  } else {
    lines.push_back(PaddedLabel("Averaged:") + "no - one test");
  }
  for (size_t i = 0; i < tests.size(); ++i)
    lines.push_back(TestLine(
        tests.size() == 1 ? "Test:" : Format("Test %d:", static_cast<int>(i) + 1), tests[i]));
  lines.push_back(PaddedLabel("Reported at:") + FmtNum(r.Lambda, 1) + " nm");
  lines.push_back(PaddedLabel("Removed:") + MapRemovalText(r.Removed));
  const std::string null = NullText(r.Wft.Null);
  lines.push_back(PaddedLabel("Null:") +
                  (null.empty() ? "none - the map holds no conic null to remove" : null));
  return lines;
}

// The protocol's lines of the result, without what the facts say already
// (its job, folder, module and files), up to its Zernike table; the table
// into notes, header and rows.
void TakeProtocol(const std::vector<std::string>& protocol, TTaviCertificate& c) {
  // One index runs through all the loops, each going on where the last stopped. Without a "ZERNIKE
  // MODES" line the second loop runs to the end and the table parts stay empty.
  size_t i = 0;
  while (i < protocol.size() && !protocol[i].empty()) ++i;  // title and date
  for (; i < protocol.size() && !StartsWith(protocol[i], "ZERNIKE MODES"); ++i) {
    const std::string& line = protocol[i];
    if (line.empty() || StartsWith(line, "Job:") || StartsWith(line, "Folder:") ||
        StartsWith(line, "Module:") || StartsWith(line, "Files:"))
      continue;
    c.Protocol.push_back(line);
  }
  // The "ZERNIKE MODES" line itself becomes the first note. Trim serves the search only: the
  // header is stored with its indent, so its columns still line up with the rows.
  for (; i < protocol.size() && !StartsWith(Trim(protocol[i]), "j "); ++i)
    c.TableNotes.push_back(protocol[i]);
  if (i < protocol.size()) c.TableHeader = protocol[i++];
  for (; i < protocol.size() && !protocol[i].empty(); ++i) c.TableRows.push_back(protocol[i]);
}

// The page at one text size; false when it does not fit.
class TTaviCertificatePage {
 public:
  // Holds the layout by reference and draws straight into it, so the layout must outlive the page
  // object.
  TTaviCertificatePage(TTaviProtocolLayout& layout, double size) : layout_(layout), size_(size) {}

  void Title(const std::string& title) {
    y_ += 8;
    AddLayoutText(layout_, 1, kLeftMm, y_, "Helvetica-Bold", 15, ToPdfText(title));
    y_ += 3;
  }
  void Heading(const std::string& text) {
    y_ += LineStep(size_) + 3;
    AddLayoutText(layout_, 1, kLeftMm, y_, "Helvetica-Bold", size_ + 2, ToPdfText(text),
                  kHeadingColour);
    y_ += 1;
  }
  // A size of 0 means the page's own. Long lines are cut into pieces that each take a line, and an
  // empty piece moves y_ down without placing text, so blank lines keep their height.
  void Lines(const std::vector<std::string>& lines, double x = kLeftMm, double widthMm = kWidthMm,
             double size = 0) {
    if (size <= 0) size = size_;
    for (const std::string& line : lines)
      for (const std::string& piece : PdfLinePieces(line, CharsIn(widthMm, size))) {
        y_ += LineStep(size);
        if (!piece.empty()) AddLayoutText(layout_, 1, x, y_, "Courier", size, piece);
      }
  }
  // Pictures narrower or lower than 2 pixels are dropped, which also keeps the height's division
  // from meeting a zero width. Three pictures share 180 - 6 mm, 58 each; at text size 5 the cap of
  // 37.5 applies, so the row shrinks along with the text.
  void Pictures(const std::vector<QImage>& pictures) {
    std::vector<const QImage*> shown;
    for (const QImage& p : pictures)
      if (p.width() >= 2 && p.height() >= 2) shown.push_back(&p);
    if (shown.empty()) return;
    const double n = static_cast<double>(shown.size());
    // The row as high as the text size leaves room for.
    const double width = std::min((kWidthMm - (n - 1) * kPictureGapMm) / n, size_ * 7.5);
    double x = kLeftMm + (kWidthMm - n * width - (n - 1) * kPictureGapMm) / 2, tallest = 0;
    y_ += 2;
    for (size_t i = 0; i < shown.size(); ++i) {
      const double height = width * shown[i]->height() / shown[i]->width();
      AddLayoutPicture(layout_, 1, x, y_, width, height, std::to_string(i + 1), *shown[i]);
      x += width + kPictureGapMm;
      tallest = std::max(tallest, height);
    }
    y_ += tallest;
  }
  // The rows in two columns, each under the column header, in a size that
  // keeps the widest row on one line.
  void Table(const std::string& header, const std::vector<std::string>& rows) {
    const double columnMm = (kWidthMm - kColumnGapMm) / 2;
    size_t widest = header.size();
    for (const std::string& row : rows) widest = std::max(widest, row.size());
    // Columns are 87 mm wide. At size 8 they hold 51 characters, so a widest row of 60 brings the
    // size down to 6.75. Rows too wide even at the smallest size are wrapped by Lines.
    double size = size_;
    while (size > kSmallestSize && CharsIn(columnMm, size) < widest) size -= 0.25;
    // With an odd number of rows the left column takes the extra one: 37 split into 19 and 18.
    const size_t half = (rows.size() + 1) / 2;
    const double top = y_, left = kLeftMm, right = kLeftMm + columnMm + kColumnGapMm;
    Lines({header}, left, columnMm, size);
    Lines(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(half)), left,
          columnMm, size);
    const double bottom = y_;
    // Back to the top for the right column; afterwards y_ takes the lower end of the two, as
    // wrapped rows can make either column the longer.
    y_ = top;
    Lines({header}, right, columnMm, size);
    Lines(std::vector<std::string>(rows.begin() + static_cast<long>(half), rows.end()), right,
          columnMm, size);
    y_ = std::max(y_, bottom);
  }
  // Meaningful only after the last item is placed; nothing stops the other methods from drawing
  // below the limit.
  bool Fits() const { return y_ <= kBottomMm; }

 private:
  TTaviProtocolLayout& layout_;
  double size_;
  double y_ = 10;
};

TTaviProtocolLayout LayOutAt(const TTaviCertificate& c, const std::vector<QImage>& pictures,
                             double time, double size, bool& fits) {
  TTaviProtocolLayout layout;
  layout.Title = ToPdfText(c.Title);
  layout.Time = time;
  layout.Pages = 1;
  AddLayoutFooter(layout, 1);
  TTaviCertificatePage page(layout, size);
  page.Title(c.Title);
  page.Heading("The mirror and its tests");
  page.Lines(c.Facts);
  page.Heading("Figures, as the summary protocol gives them");
  page.Lines(c.Protocol);
  page.Pictures(pictures);
  page.Heading("Zernike modes");
  page.Lines(c.TableNotes);
  page.Table(c.TableHeader, c.TableRows);
  fits = page.Fits();
  return layout;
}

}  // namespace

TTaviCertificate CertificateOf(const TTaviResult& r, const std::vector<TTaviCertificateTest>& tests,
                               const std::vector<std::string>& protocol) {
  TTaviCertificate c;
  c.Title = "Certificate of the mirror " + MirrorNameOf(r.Profile);
  c.Facts = FactLines(r, tests);
  TakeProtocol(protocol, c);
  return c;
}

double FittedConic(const TTaviResult& r) {
  const TTaviProfile& p = r.Profile;
  // The null of a conic is linear in it: the spherical term left after the
  // target's null is the null of the conic's difference.
  const double perConic = ConicNullZ8Nm(1, p.DiameterMm, EffectiveRocMm(p));
  const double spherical = ResultFigures(r).SphericalNm;
  // Guards the division and passes on a missing term as NaN. For a target of -1, a null of 200 per
  // unit of conic and a converted term of 10, the result is -1 + 10 / 200 = -0.95.
  if (perConic == 0 || !std::isfinite(spherical)) return kNaN;
  return p.ConicTarget + FringeWaves(spherical, kSphericalMode, 1) / perConic;
}

TTaviProtocolLayout LayOutCertificate(const TTaviCertificate& c,
                                      const std::vector<QImage>& pictures, double time) {
  bool fits = false;
  TTaviProtocolLayout layout;
  // At most 15 attempts, from 8 down to 4.5; steps of 0.25 are exact in binary, so 4.5 itself is
  // tried. If none fits, that last layout is returned.
  for (double size = kLargestSize; !fits && size >= kSmallestSize; size -= 0.25)
    layout = LayOutAt(c, pictures, time, size, fits);
  return layout;
}

std::string CertificateFileName(const TTaviResult& r) {
  // The extension is added after the name is made safe, so that step cannot alter it.
  return SafeFileName(MirrorNameOf(r.Profile) + " certificate") + ".pdf";
}
