// The viewer page's logic through a scripted fake view: opening every kind
// of file, the facts lists, failures, the options and their undo, the open
// dialog and the settings.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "TaviFakeUserIo.h"
#include "TaviGuiTestApp.h"
#include "TaviImageFixtures.h"
#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "imaging/TaviCameraRaw.h"
#include "imaging/TaviDisplay.h"
#include "pages/TaviViewerPage.h"

namespace {

class TFakeViewerView : public TTaviViewerPageView {
 public:
  TTaviViewerOptions Shown;
  bool LinkedEnabled = true, UndoEnabled = false, MapShown = false;
  std::string FileLabel;
  std::vector<std::string> Facts;
  TTaviViewKind Kind = TTaviViewKind::None;
  TTaviMemoryZoomView Preview{640, 400}, Map{640, 400};

  TTaviViewerOptions Options() override { return Shown; }
  void SetOptions(const TTaviViewerOptions& o) override { Shown = o; }
  void SetLinkedEnabled(bool enabled) override { LinkedEnabled = enabled; }
  void SetUndoEnabled(bool enabled) override { UndoEnabled = enabled; }
  void SetMapShown(bool shown) override { MapShown = shown; }
  void SetFileLabel(const std::string& text) override { FileLabel = text; }
  void SetFacts(const std::vector<std::string>& lines) override { Facts = lines; }
  double MapConic() override { return Conic; }
  double Conic = -1;
  void ShowKind(TTaviViewKind kind) override { Kind = kind; }
  TTaviZoomView& ImagePreview() override { return Preview; }
  TTaviZoomView& ImageMap() override { return Map; }
};

class ViewerPage : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGuiApplication(); }

  bool HasFact(const std::string& line) const {
    return std::find(view.Facts.begin(), view.Facts.end(), line) != view.Facts.end();
  }

  TTempDir dir;
  TTaviSettings settings{dir / "TaviAnalyser.cfg"};
  TFakeViewerView view;
  TTaviFakeUserIo io;
  std::vector<std::string> log;
  TTaviViewerPage page{view, settings, io, [this](const std::string& l) { log.push_back(l); }};
};

// A 32 x 32 map of a tilt, in waves, with the given trailer lines.
std::string SmallWft(const std::string& trailer) {
  std::string text = "32\n32\n";
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) text += Format("%.4f\n", 0.01 * (x - 15.5));
  return text + trailer;
}

// A mono 16-bit FITS of a sky with a few hot pixels.
std::string MonoFits(const TTempDir& dir, const std::string& name) {
  TDoubleImage plane(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) plane[y][x] = 1000 + ((x * 7 + y * 13) % 17);
  plane[10][10] = plane[30][40] = 60000;
  return dir.Write(name, FitsUInt16File(plane));
}

// An RGGB mosaic (red 300, green 500, blue 200, a fixed ripple of 0..16) with
// one hot red pixel of 5000 at (20, 20).
std::string BayerFits(const TTempDir& dir, const std::string& name) {
  TDoubleImage mosaic(48, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x)
      mosaic[y][x] = (y % 2 == 0 && x % 2 == 0 ? 300
                      : y % 2 && x % 2         ? 200
                                               : 500) +
                     (x * 7 + y * 13) % 17;
  mosaic[20][20] = 5000;
  return dir.Write(name, FitsUInt16File(mosaic, {FitsValueCard("BAYERPAT", "'RGGB'")}));
}

// An RGB PNG whose channels differ (red strongest).
std::string ColourPng(const TTempDir& dir, const std::string& name) {
  QImage img(48, 32, QImage::Format_RGB888);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) img.setPixelColor(x, y, QColor(100 + 3 * x, 40 + y, 20 + x % 5));
  const std::string path = dir / name;
  EXPECT_TRUE(img.save(QString::fromStdString(path)));
  return path;
}

// What the preview shows without a picture: the placeholder or an error.
QImage MessagePicture(const std::string& text = kViewerPlaceholder) {
  TTaviMemoryPicture control(640, 400);
  ShowMessagePicture(control, text);
  return control.Picture;
}

}  // namespace

// What each real file of other programs gives in the viewer: the kind of
// view and the line that tells what was read ("Size: ..." of a camera image,
// the map line, or the error). A new file in the folder must be added here.
TEST_F(ViewerPage, EveryFixtureOpensOrShowsItsError) {
  TAVI_FIXTURE(probe, "PROVENANCE.md");
  const bool raw = LoadLibRaw();
  struct TCase {
    const char* File;
    TTaviViewKind Kind;
    const char* Line;  // a camera image's third line, a map's second, or the error's start
  };
  using K = TTaviViewKind;
  const TCase cases[] = {
      {"fits/algol-bayer_alpleo_bzero33872.fit", K::CameraImage, "Size: 1536 x 1024 px, mono"},
      {"fits/astropy_1904-66_AZP_float32.fits", K::CameraImage, "Size: 192 x 192 px, mono"},
      {"fits/astropy_arange.fits", K::None, "Error: The image is too small."},
      {"fits/astropy_blank.fits", K::None, "Error: astropy_blank.fits: "},
      {"fits/astropy_checksum.fits", K::CameraImage, "Size: 30 x 40 px, mono"},
      {"fits/astropy_comp_tile-compressed.fits", K::None, "Error: astropy_comp_tile-compressed"},
      {"fits/astropy_fixed-1890.fits", K::CameraImage, "Size: 100 x 100 px, mono"},
      {"fits/astropy_o4sp040b0_raw.fits", K::None, "Error: astropy_o4sp040b0_raw.fits: "},
      {"fits/astropy_scale.fits", K::CameraImage, "Size: 20 x 21 px, mono"},
      {"fits/astropy_sip-wcs_maximdl.fits", K::CameraImage, "Size: 100 x 50 px, mono"},
      {"fits/astropy_verify_bad-card-order.fits", K::None, "Error: astropy_verify_bad-card"},
      {"fits/exiftool_FITS_truncated.fits", K::None, "Error: exiftool_FITS_truncated.fits: "},
      {"fits/graxpert_color_16bit.fits", K::None, "Error: The image is too small."},
      {"fits/graxpert_color_32bit.fits", K::None, "Error: The image is too small."},
      {"fits/graxpert_mono_16bit.fits", K::None, "Error: The image is too small."},
      {"fits/graxpert_mono_32bit.fits", K::None, "Error: The image is too small."},
      {"fits/seestar-s50_NGC7023_20s_GRBG.fit", K::CameraImage, "Size: 1080 x 1920 px, colour"},
      {"fits/siril-1.0.6_colorchart_cfa_crop_RGGB_bottom-up.fits", K::CameraImage,
       "Size: 512 x 256 px, colour"},
      {"fits/siril-1.0.6_colorchart_rgb_crop_naxis3.fits", K::CameraImage,
       "Size: 512 x 256 px, colour"},
      // The exiftool samples keep only the header of the camera's file.
      {"raw/exiftool_CanonRaw.cr2", K::None, "Error: LibRaw"},
      {"raw/exiftool_CanonRaw.crw", K::None, "Error: LibRaw"},
      {"raw/exiftool_DNG.dng", K::None, "Error: LibRaw"},
      {"raw/exiftool_FujiFilm.raf", K::None, "Error: LibRaw"},
      {"raw/exiftool_Nikon.nef", K::None, "Error: LibRaw"},
      {"raw/exiftool_Panasonic.rw2", K::None, "Error: LibRaw"},
      {"raw/tinydng_colorchart.dng", raw ? K::CameraImage : K::None,
       raw ? "Size: 1734 x 1156 px, colour" : "Error: LibRaw not found ("},
      // The sample grid's size on one line is not the DFTFringe layout this
      // program reads (width, then height, each on its own line).
      {"wft/dftfringe-headless_result_circle_single-line-size.wft", K::None,
       "Error: not a .wft file (size)"},
      {"wft/dftfringe-headless_result_final.wft", K::WavefrontMap,
       "DFTFringe map 640 x 640, shown 512 x 512"},
      {"xisf/graxpert_color_16bit.xisf", K::None, "Error: The image is too small."},
      {"xisf/graxpert_color_32bit.xisf", K::None, "Error: The image is too small."},
      {"xisf/graxpert_mono_16bit.xisf", K::None, "Error: The image is too small."},
      {"xisf/graxpert_mono_32bit.xisf", K::None, "Error: The image is too small."},
      {"xisf/vrruiz_xisf-image-gray-256x256-16bits-zlib.xisf", K::CameraImage,
       "Size: 256 x 256 px, mono"},
      {"xisf/vrruiz_xisf-image-gray-256x256-16bits-zlib_sh.xisf", K::CameraImage,
       "Size: 256 x 256 px, mono"},
      {"xisf/vrruiz_xisf-image-gray-256x256-float-32bits.xisf", K::CameraImage,
       "Size: 255 x 255 px, mono"},
      {"xisf/vrruiz_xisf-image-rgb-256x256-16bits.xisf", K::CameraImage,
       "Size: 256 x 256 px, colour"},
      {"xisf/vrruiz_xisf-image-rgb-256x256-8bits-compressed.xisf", K::CameraImage,
       "Size: 256 x 256 px, mono"},
      {"xisf/xisfsharp_200x150-u16-zstd-shuffle-process-history-display-function-icc-sha1.xisf",
       K::CameraImage, "Size: 200 x 150 px, mono"},
      {"xisf/xisfsharp_400x300-f32.xisf", K::CameraImage, "Size: 400 x 300 px, mono"},
      {"xisf/xisfsharp_400x300-u16-lz4-shuffle.xisf", K::CameraImage, "Size: 400 x 300 px, mono"},
      {"xisf/xisfsharp_400x300-u16-lz4.xisf", K::CameraImage, "Size: 400 x 300 px, mono"},
      {"xisf/xisfsharp_400x300-u16-lz4hc-shuffle.xisf", K::CameraImage, "Size: 400 x 300 px, mono"},
      {"xisf/xisfsharp_400x300-u16-lz4hc.xisf", K::CameraImage, "Size: 400 x 300 px, mono"},
      {"xisf/xisfsharp_400x300-u16-zlib-shuffle.xisf", K::CameraImage, "Size: 400 x 300 px, mono"},
      {"xisf/xisfsharp_40x30-u16-embedded.xisf", K::CameraImage, "Size: 40 x 30 px, mono"},
  };
  std::set<std::string> listed;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    listed.insert(c.File);
    const std::string file = FixturesDir() + c.File;
    log.clear();
    page.OpenViewerFile(file);
    const K kind = c.Kind;
    const std::string expected = c.Line;
    EXPECT_EQ(page.ViewKind(), kind);
    EXPECT_EQ(view.Kind, kind);
    EXPECT_EQ(view.FileLabel, file);
    ASSERT_GE(view.Facts.size(), 2u);
    EXPECT_EQ(view.Facts[0], ExtractFileName(file));
    const std::string line = kind == K::CameraImage ? view.Facts.at(2) : view.Facts[1];
    EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
    if (kind == K::None) {
      EXPECT_EQ(view.Facts.size(), 2u);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0], "preview: " + file + ": " + view.Facts[1].substr(7));
      EXPECT_EQ(view.Preview.Picture, MessagePicture(view.Facts[0] + "\n" + view.Facts[1]));
    } else {
      EXPECT_TRUE(log.empty()) << log[0];
      const TTaviMemoryZoomView& shown = kind == K::WavefrontMap ? view.Map : view.Preview;
      if (kind == K::WavefrontMap) {
        // Zero has no sign ("-0.0", "-0.000"; "-0.003" is no zero).
        const std::regex signedZero("-0\\.0+([^0-9]|$)");
        for (const std::string& fact : view.Facts)
          EXPECT_FALSE(std::regex_search(fact, signedZero)) << fact;
      }
      EXPECT_EQ(shown.Picture.size(), QSize(640, 400));
    }
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(FixturesDir())) {
    const std::string name = e.path().lexically_relative(FixturesDir()).string();
    if (e.is_regular_file() && e.path().extension() != ".md") {
      EXPECT_TRUE(listed.count(name)) << name << " is not in the table";
    }
  }
}

TEST_F(ViewerPage, AColourImageShowsItsChannelOrItsColours) {
  settings.ViewerChannel = 2;  // red
  page.InitPage();
  EXPECT_EQ(view.Shown.Channel, 2);
  EXPECT_EQ(view.Preview.Picture, MessagePicture());
  page.OpenViewerFile(ColourPng(dir, "colour.png"));
  ASSERT_EQ(page.ViewKind(), TTaviViewKind::CameraImage);
  EXPECT_TRUE(HasFact("Channel used: red"));
  EXPECT_TRUE(HasFact("Size: 48 x 32 px, colour"));
  EXPECT_FALSE(view.LinkedEnabled);
  EXPECT_TRUE(page.ColourPlanes().empty());
  const QColor grey = view.Preview.Picture.pixelColor(320, 200);
  EXPECT_TRUE(grey.red() == grey.green() && grey.green() == grey.blue());

  view.Shown.Channel = 5;
  page.ImgOptionChange();
  EXPECT_TRUE(HasFact("Shown: RGB colour (linked stretch), statistics: luminance"));
  EXPECT_TRUE(view.LinkedEnabled);
  ASSERT_EQ(page.ColourPlanes().size(), 3u);
  EXPECT_TRUE(page.DisplayPlane().Empty());  // the luminance is not made for the statistics alone
  const QColor colour = view.Preview.Picture.pixelColor(320, 200);
  EXPECT_GT(colour.red(), colour.blue());  // linked: the colours as recorded
  view.Shown.Linked = false;
  page.ImgOptionChange();
  EXPECT_TRUE(HasFact("Shown: RGB colour (per channel stretch), statistics: luminance"));
}

// On the debayered planes the neighbours of a hot pixel carry its value and
// it is no longer found: the viewer replaces it on the mosaic, as tavi-tool
// stats does, and loads the mosaic again when the switch changes.
TEST_F(ViewerPage, HotPixelsOfABayerFrameAreReplacedOnTheMosaic) {
  settings.ViewerChannel = 2;  // red
  page.InitPage();
  page.OpenViewerFile(BayerFits(dir, "bayer.fits"));
  ASSERT_EQ(page.ViewKind(), TTaviViewKind::CameraImage);
  EXPECT_EQ(view.Facts[1], "FITS: 48 x 48 px, BITPIX=16");
  EXPECT_EQ(page.DisplayPlane()[20][20], 5000);
  const QImage first = view.Preview.Picture;

  view.Shown.HotPixels = true;
  page.ImgOptionChange();
  EXPECT_TRUE(HasFact("Hot pixels replaced: 1"));
  EXPECT_NEAR(page.DisplayPlane()[20][20], 300, 17);  // from its red neighbours
  EXPECT_NE(view.Preview.Picture, first);
  view.Shown.Channel = 5;  // every view counts the one pixel of the mosaic
  page.ImgOptionChange();
  EXPECT_TRUE(HasFact("Hot pixels replaced: 1"));

  page.ImgUndoClick();
  page.ImgUndoClick();
  EXPECT_EQ(view.Shown.HotPixels, false);
  EXPECT_EQ(page.DisplayPlane()[20][20], 5000);
  EXPECT_EQ(view.Preview.Picture, first);
}

// The Seestar frame's seven isolated hot pixels (counted apart by the rule on
// its GRBG mosaic; the brightest, 8097 at (676, 8), on a green site).
TEST_F(ViewerPage, TheSeestarFrameShowsItsHotPixelsInEveryChannel) {
  TAVI_FIXTURE(file, "fits/seestar-s50_NGC7023_20s_GRBG.fit");
  settings.ViewerHotPixels = true;
  settings.ViewerChannel = 3;  // green
  page.InitPage();
  page.OpenViewerFile(file);
  ASSERT_EQ(page.ViewKind(), TTaviViewKind::CameraImage);
  EXPECT_LT(page.DisplayPlane()[8][676], 1000);
  for (int channel = 0; channel <= kDisplayRgbColour; ++channel) {
    view.Shown.Channel = channel;
    page.ImgOptionChange();
    EXPECT_TRUE(HasFact("Hot pixels replaced: 7")) << channel;
  }
}

// Each channel flat (1000, 2000, 3000): stretched by itself a channel has no
// contrast and shows mid-grey; linked, the channels keep their order.
TEST_F(ViewerPage, AUniformColourImageShowsGreyWithUnlinkedChannels) {
  std::vector<uint16_t> samples;
  for (uint16_t level : {1000, 2000, 3000}) samples.insert(samples.end(), 40 * 30, level);
  const std::string raw = XisfUInt16(samples);
  const std::string file =
      dir.Write("uniform.xisf", XisfFileBytes("<Image geometry=\"40:30:3\" sampleFormat=\"UInt16\" "
                                              "colorSpace=\"RGB\" location=\"attachment:@POS@:" +
                                                  std::to_string(raw.size()) + "\"/>",
                                              raw));
  settings.ViewerChannel = kDisplayRgbColour;
  settings.ViewerLinked = false;
  page.InitPage();
  page.OpenViewerFile(file);
  ASSERT_EQ(page.ColourPlanes().size(), 3u);
  for (int stretch : {0, 1}) {
    view.Shown.Stretch = stretch;
    page.ImgOptionChange();
    EXPECT_EQ(view.Preview.Picture.pixelColor(320, 200), QColor(128, 128, 128)) << stretch;
  }
  view.Shown.Stretch = 0;
  view.Shown.Linked = true;
  page.ImgOptionChange();
  EXPECT_EQ(view.Preview.Picture.pixelColor(320, 200), QColor(0, 128, 255));
}

TEST_F(ViewerPage, AMapListsItsFactsAndTheFirstFifteenZernikeTerms) {
  page.InitPage();
  // The extension in capitals is a map all the same.
  const std::string file =
      dir.Write("tilt.WFT", SmallWft("outside ellipse 15.5 15.5 15.5 15.5\nlambda 632.8\n"
                                     "diam 200\nroc 1600\n"));
  page.OpenViewerFile(file);
  ASSERT_EQ(page.ViewKind(), TTaviViewKind::WavefrontMap);
  EXPECT_EQ(view.Kind, TTaviViewKind::WavefrontMap);
  // The null's line is broken for the narrow panel (three lines), and so is
  // the line of the map as stored (two).
  ASSERT_EQ(view.Facts.size(), 22u + 1 + 15 + 2 + 16);
  EXPECT_EQ(std::vector<std::string>(view.Facts.begin(), view.Facts.begin() + 5),
            (std::vector<std::string>{"tilt.WFT", "DFTFringe map 32 x 32, shown 64 x 64",
                                      "Lambda: 632.8 nm", "Diameter: 200.0 mm", "ROC: 1600.0 mm"}));
  // DIAM and ROC make it raw, but a tilt has no spherical term: it was nulled before.
  EXPECT_EQ(std::vector<std::string>(view.Facts.begin() + 5, view.Facts.begin() + 8),
            (std::vector<std::string>{"Null: not removed - the map looks nulled",
                                      "  already (its Z8 0.000 waves, the null",
                                      "  of conic -1.000 would be 1.608 waves)"}));
  // A pure tilt: nothing is left of it once the alignment terms are removed.
  EXPECT_EQ(view.Facts[8], "Shown: piston, tilt and defocus removed");
  EXPECT_EQ(view.Facts[9], "PV: 0.0 nm, RMS: 0.0 nm");
  EXPECT_EQ(view.Facts[10].rfind("PV: ", 0), 0u);
  EXPECT_NE(view.Facts[10].find(" nm (map as"), std::string::npos);
  EXPECT_EQ(view.Facts[11], "  stored)");
  EXPECT_EQ(view.Facts[12], "");
  // As DFTFringe shows it, at 550 nm and at the map's 632.8 nm.
  EXPECT_EQ(view.Facts[13], "As DFTFringe shows it:");
  EXPECT_EQ(view.Facts[14], "  at 550 nm: RMS 0.0000 waves");
  EXPECT_EQ(view.Facts[17], "  at 632.8 nm: RMS 0.0000 waves");
  EXPECT_EQ(view.Facts[20], "  piston, tilt and defocus removed");
  EXPECT_EQ(view.Facts[21], "");
  EXPECT_EQ(view.Facts[22], "Zernike (ANSI, nm RMS):");
  EXPECT_EQ(view.Facts[23].substr(0, 6), "   0  ");
  EXPECT_EQ(view.Facts[37].substr(0, 6), "  14  ");
  EXPECT_EQ(view.Facts[23].size(), 2u + 2 + 2 + 22 + 1 + 9);
  EXPECT_EQ(view.Facts[39], "Zernike (Fringe, waves at 550 nm):");
  EXPECT_EQ(view.Facts[40].substr(0, 13), "  Z0  Piston ");
  EXPECT_EQ(view.Facts[48].substr(0, 27), "  Z8  Spherical aberration ");
  EXPECT_EQ(view.Facts.back().substr(0, 12), "  Z15 Z(6,0)");
  for (const std::string& fact : view.Facts) EXPECT_LE(fact.size(), 40u) << fact;
  EXPECT_EQ(view.Map.Picture.size(), QSize(640, 400));

  // The options do not touch a map, but they are remembered for undo.
  const int shows = view.Map.ShowCount;
  view.Shown.Stretch = 1;
  page.ImgOptionChange();
  EXPECT_EQ(view.Map.ShowCount, shows);
  EXPECT_TRUE(view.UndoEnabled);

  page.OpenViewerFile(dir.Write("plain.wft", SmallWft("")));
  EXPECT_EQ(view.Facts[2], "Lambda: not given (550 nm)");
  EXPECT_EQ(view.Facts[4].rfind("PV: ", 0), 0u);
}

// A raw DFTFringe map opened on its own loses the null of the viewer's conic
// (a paraboloid unless the field says another), and the facts say so.
TEST_F(ViewerPage, ARawMapIsNulledForTheConicOfTheField) {
  page.InitPage();
  const std::string file =
      dir.Write("parabola.wft", RawMirrorWftText(200, -1, 203, 1438, 550, [](double x, double y) {
                  return 0.05 * (x * x - y * y) + 0.4 * x;
                }));
  auto fact = [this](const std::string& start) {
    for (const std::string& line : view.Facts)
      if (line.rfind(start, 0) == 0) return line;
    return std::string();
  };
  page.OpenViewerFile(file);
  EXPECT_EQ(fact("Null: "), "Null: removed for conic -1.000, D 203.0");
  EXPECT_EQ(fact("  mm, ROC"), "  mm, ROC 1438.0 mm: Z8 2.704 waves =");
  EXPECT_EQ(fact("  1487"), "  1487.2 nm at 550.0 nm");
  EXPECT_EQ(fact("Shown: "), "Shown: piston, tilt, defocus and the");
  EXPECT_EQ(fact("  conic null"), "  conic null removed");
  // The astigmatism alone: 0.05 / sqrt(6) waves, on the 1.5 % narrower
  // pupil of the 200 samples' grid 0.0200 waves, 11.0 nm.
  EXPECT_NE(fact("PV: ").find("RMS: 11.0 nm"), std::string::npos) << fact("PV: ");
  EXPECT_EQ(fact("  stored, less the null)"), "  stored, less the null)");
  EXPECT_EQ(fact("  at 550 nm: RMS "), "  at 550 nm: RMS 0.0200 waves");
  EXPECT_EQ(fact("    Strehl"), "    Strehl (Maréchal) 0.984");
  const QImage nulled = view.Map.Picture;

  // Another conic, another null: the map is read again. A sphere needs none.
  view.Conic = 0;
  page.MapConicChange();
  EXPECT_EQ(fact("Null: ").rfind("Null: none needed for conic 0.000 (a", 0), 0u) << fact("Null: ");
  EXPECT_EQ(fact("Shown: "), "Shown: piston, tilt and defocus removed");
  EXPECT_NE(view.Map.Picture, nulled);
  EXPECT_GT(ParseFloatText(fact("  at 550 nm: RMS ").substr(17, 6), 0), 1);

  // A camera image is not read again for a conic.
  page.OpenViewerFile(MonoFits(dir, "sky.fits"));
  const int shows = view.Preview.ShowCount;
  page.MapConicChange();
  EXPECT_EQ(view.Preview.ShowCount, shows);
}

// The map is shown as its figures describe it: a tilt and a quarter wave
// of defocus change neither the picture nor the figures, only the line of
// the map as stored.
TEST_F(ViewerPage, AMapIsShownWithoutTheTermsOfTheAlignment) {
  page.InitPage();
  auto misaligned = [](double x, double y) {
    return ZernikeWaves(5)(x, y) + 0.1 * x + 0.25 * (x * x + y * y);
  };
  // The two lines of figures: of the map shown, and of the map as stored.
  auto figures = [this] {
    std::vector<std::string> lines;
    for (const std::string& line : view.Facts)
      if (line.rfind("PV: ", 0) == 0) lines.push_back(line);
    return lines;
  };
  page.OpenViewerFile(dir.Write("a/mirror.wft", ResultWftText(64, ZernikeWaves(5))));
  const QImage aligned = view.Map.Picture;
  const std::vector<std::string> facts = figures();
  page.OpenViewerFile(dir.Write("b/mirror.wft", ResultWftText(64, misaligned)));
  ASSERT_EQ(figures().size(), 2u);
  EXPECT_EQ(figures()[0], facts[0]);
  EXPECT_NE(
      std::find(view.Facts.begin(), view.Facts.end(), "Shown: piston, tilt and defocus removed"),
      view.Facts.end());
  EXPECT_NE(figures()[1], facts[1]);
  EXPECT_NE(figures()[1].find(" nm (map as"), std::string::npos);
  int differing = 0;
  for (int y = 0; y < aligned.height(); ++y)
    for (int x = 0; x < aligned.width(); ++x)
      differing += aligned.pixel(x, y) != view.Map.Picture.pixel(x, y);
  EXPECT_LT(differing, aligned.width() * aligned.height() / 1000) << differing;
}

// A map, and only a map, is saved for DFTFringe: read again on its file's
// own sampling and written with its facts and null state.
TEST_F(ViewerPage, AMapIsSavedInDftFringesFormat) {
  page.InitPage();
  page.OpenViewerFile(MonoFits(dir, "sky.fits"));
  EXPECT_FALSE(view.MapShown);
  const std::string file =
      dir.Write("maps/tilt.wft", SmallWft("outside ellipse 15.5 15.5 15.5 15.5\nlambda 632.8\n"
                                          "diam 200\nroc 1600\nDo not use null\n"));
  page.OpenViewerFile(file);
  ASSERT_TRUE(view.MapShown);
  io.SaveAnswers = {dir / "out/tilt.wft"};
  ASSERT_TRUE(ForceDirectories(dir / "out"));
  page.RunCommand(cmImgSaveMap);
  ASSERT_EQ(io.Shown.size(), 1u);
  EXPECT_EQ(io.Shown[0].Dialog.FileName, "tilt-dftfringe.wft");
  EXPECT_EQ(io.Shown[0].Dialog.InitialDir, dir / "maps");
  const std::vector<std::string> lines = SplitLines(ReadAll(dir / "out/tilt.wft"));
  ASSERT_EQ(lines.size(), 2u + 32 * 32 + 5);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
            (std::vector<std::string>{"outside ellipse 15.5 15.5 15.5 15.5", "DIAM 200", "ROC 1600",
                                      "Lambda 632.8", "Do not use null"}));
  EXPECT_EQ(lines[2 + 16 * 32 + 20], "0.045");  // a sample of the tilt, row 16, column 20
  EXPECT_EQ(io.StatusLines.back(), "Map saved for DFTFringe: " + dir / "out/tilt.wft" +
                                       " (32 x 32 samples, null state: do not use null)");

  // A write that fails is said; the map stays shown.
  io.SaveAnswers = {dir / "no/such/folder/tilt.wft"};
  page.SaveMapClick();
  EXPECT_EQ(io.Last().Title, "Save map");
  EXPECT_EQ(io.Last().Text.rfind("The map was not saved: cannot write", 0), 0u) << io.Last().Text;
  EXPECT_EQ(page.ViewKind(), TTaviViewKind::WavefrontMap);
}

// Zoomed, the map area shows the map enlarged while the title, the colour
// bar and the captions stay where they were.
TEST_F(ViewerPage, AZoomedMapKeepsItsColourBarTitleAndCaptions) {
  page.InitPage();
  page.OpenViewerFile(dir.Write("astig.wft", ResultWftText(64, ZernikeWaves(5))));
  const QImage whole = view.Map.Picture;
  // The colour bar ends 8 + 12 pixels right of the map: its last saturated column.
  int barRight = whole.width() - 1;
  auto saturated = [](QRgb c) {
    return std::max({qRed(c), qGreen(c), qBlue(c)}) == 255 &&
           std::min({qRed(c), qGreen(c), qBlue(c)}) == 0;
  };
  while (barRight > 0 && !saturated(whole.pixel(barRight, 30))) --barRight;
  const int shown = barRight + 1 - 12 - 8 - 6;
  ASSERT_GT(shown, 200);

  page.MapZoomer().WheelZoom(6 + shown / 2, 22 + shown / 2, 3);
  ASSERT_TRUE(page.MapZoomer().IsZoomed());
  const QImage& zoomed = view.Map.Picture;
  ASSERT_EQ(zoomed.size(), whole.size());
  int barAndCaptions = 0, map = 0, title = 0, titleBefore = 0;
  for (int y = 0; y < whole.height(); ++y)
    for (int x = 0; x < whole.width(); ++x) {
      const bool same = zoomed.pixel(x, y) == whole.pixel(x, y);
      if (y < 20) {
        title += zoomed.pixel(x, y) != qRgb(255, 255, 255);
        titleBefore += whole.pixel(x, y) != qRgb(255, 255, 255);
      } else if (x > 6 + shown || y > 22 + shown) {
        barAndCaptions += !same;
      } else {
        map += !same;
      }
    }
  EXPECT_EQ(barAndCaptions, 0);
  EXPECT_GT(map, shown * shown / 4);  // the map itself is enlarged
  EXPECT_GT(title, titleBefore);      // the title says the zoom
}

// A series of frames of one size is read into the planes of the frame
// before; each shows its own samples, and a frame of another size, a map or a
// failed open takes the planes with it.
TEST_F(ViewerPage, FramesOfASeriesAreReadIntoThePlanesOfTheOneBefore) {
  page.InitPage();
  page.OpenViewerFile(MonoFits(dir, "a.fits"));
  const double* storage = page.DisplayPlane().Data();
  TDoubleImage second(64, 48, 2000.0);
  second[5][7] = 3000;
  page.OpenViewerFile(dir.Write("b.fits", FitsUInt16File(second)));
  ASSERT_EQ(page.ViewKind(), TTaviViewKind::CameraImage);
  EXPECT_EQ(page.DisplayPlane().Data(), storage);
  EXPECT_EQ(page.DisplayPlane(), second);
  page.OpenViewerFile(dir.Write("c.fits", FitsUInt16File(TDoubleImage(40, 30, 700.0))));
  EXPECT_EQ(page.DisplayPlane(), TDoubleImage(40, 30, 700.0));
  page.OpenViewerFile(dir.Write("map.wft", SmallWft("")));
  EXPECT_EQ(page.ViewKind(), TTaviViewKind::WavefrontMap);
  page.OpenViewerFile(MonoFits(dir, "a.fits"));
  page.OpenViewerFile(dir / "gone.fits");
  EXPECT_TRUE(page.DisplayPlane().Empty());
}

TEST_F(ViewerPage, AFailedOpenShowsTheErrorAndKeepsTheOptions) {
  page.InitPage();
  page.OpenViewerFile(MonoFits(dir, "sky.fits"));
  view.Shown.Channel = 3;
  page.ImgOptionChange();
  const std::string missing = dir / "gone.fits";
  page.OpenViewerFile(missing);
  EXPECT_EQ(page.ViewKind(), TTaviViewKind::None);
  EXPECT_EQ(page.CurrentFile(), missing);
  EXPECT_EQ(view.Facts,
            (std::vector<std::string>{"gone.fits", "Error: File not found: " + missing}));
  EXPECT_EQ(log, std::vector<std::string>{"preview: " + missing + ": File not found: " + missing});
  EXPECT_EQ(view.Shown.Channel, 3);
  EXPECT_TRUE(view.UndoEnabled);
  EXPECT_TRUE(page.DisplayPlane().Empty());
  // The facts panel cuts long lines; where the picture would be the error
  // stands in full (wrapped to the picture).
  EXPECT_EQ(view.Preview.Picture, MessagePicture("gone.fits\nError: File not found: " + missing));
  EXPECT_TRUE(io.Shown.empty());  // no box
  EXPECT_GT(io.BusyCalls, 0);
  EXPECT_EQ(io.BusyDepth, 0);
}

TEST_F(ViewerPage, TheOpenDialogStartsInTheLastImageFolderAndRemembersIt) {
  page.InitPage();
  const std::string image = MonoFits(dir, "night/sky.fits");
  settings.LastImageDir = dir / "no such folder/";
  io.OpenAnswers.push_back({});
  page.ImgOpenClick();
  ASSERT_EQ(io.Shown.size(), 1u);
  const TTaviFileDialog& d = io.Shown[0].Dialog;
  EXPECT_EQ(d.Title, "Open image");
  EXPECT_EQ(d.InitialDir, "");
  EXPECT_TRUE(d.MustExist);
  EXPECT_EQ(ParseFileFilter(d.Filter).size(), 4u);
  EXPECT_EQ(ParseFileFilter(d.Filter)[2].Patterns, "*.wft");
  EXPECT_EQ(page.CurrentFile(), "");

  io.OpenAnswers.push_back({image});
  page.ImgOpenClick();
  EXPECT_EQ(settings.LastImageDir, dir / "night/");
  EXPECT_EQ(page.CurrentFile(), image);
  io.OpenAnswers.push_back({});
  page.ImgOpenClick();
  EXPECT_EQ(io.Shown.back().Dialog.InitialDir, dir / "night/");
  // Without a usable last folder the dialog starts beside the file shown.
  settings.LastImageDir.clear();
  page.OpenViewerFile(MonoFits(dir, "day/sun.fits"));
  io.OpenAnswers.push_back({});
  page.ImgOpenClick();
  EXPECT_EQ(io.Shown.back().Dialog.InitialDir, dir / "day/");
}

TEST_F(ViewerPage, TheOptionsComeFromTheSettingsAndGoBack) {
  settings.ViewerChannel = 4;
  settings.ViewerStretch = 1;
  settings.ViewerHotPixels = true;
  settings.ViewerLinked = false;
  page.InitPage();
  EXPECT_EQ(view.Shown, (TTaviViewerOptions{4, 1, true, false}));
  EXPECT_FALSE(view.UndoEnabled);
  EXPECT_EQ(page.ImgViewState(), "channel=4\nhot=1\nstretch=1\nlinked=0");
  view.Shown = TTaviViewerOptions{1, 0, false, true};
  TTaviSettings saved(dir / "other.cfg");
  page.StoreOptions(saved);
  EXPECT_EQ(saved.ViewerChannel, 1);
  EXPECT_EQ(saved.ViewerStretch, 0);
  EXPECT_FALSE(saved.ViewerHotPixels);
  EXPECT_TRUE(saved.ViewerLinked);
  // Unreadable state values count as 0; linked is off only for "0".
  EXPECT_EQ(ParseViewerState("channel=x\nhot=yes\nstretch=1"),
            (TTaviViewerOptions{0, 1, false, true}));
}

// Zoomed in, the picture is drawn again from the camera pixels: a pattern of
// one-pixel stripes that is grey when fitted shows its stripes at 8x.
TEST_F(ViewerPage, OnAScaledScreenTheZoomStaysAtThePointUnderTheMouse) {
  view.Preview.Ratio = 2;  // 640 x 400 control pixels, 1280 x 800 device pixels
  TDoubleImage frame(1600, 1200, 1000.0);
  for (int y = 300; y < 340; ++y)
    for (int x = 1200; x < 1240; ++x) frame[y][x] = 50000;  // a bright square
  page.InitPage();
  page.OpenViewerFile(dir.Write("square.fits", FitsUInt16File(frame)));
  ASSERT_EQ(view.Preview.Picture.devicePixelRatio(), 2.0);
  // Fitted at 0.315 control pixels per camera pixel from (68, 20): the
  // square's centre (1220, 320) lies under (452.3, 120.8).
  const double s = 378.0 / 1200, mx = 68 + 1220 * s, my = 20 + 320 * s;
  page.ImageZoomer().WheelZoom(mx, my, std::log(8.0) / std::log(1.25));
  ASSERT_NEAR(page.ImageZoomer().Zoom(), 8, 1e-9);
  const QColor under =
      view.Preview.Picture.pixelColor(static_cast<int>(2 * mx), static_cast<int>(2 * my));
  EXPECT_GT(under.red(), 200);
  // The square at 8 x covers 40 x 8 x 0.315 = 101 control pixels: 80 beside it is background.
  const QColor beside =
      view.Preview.Picture.pixelColor(static_cast<int>(2 * (mx - 80)), static_cast<int>(2 * my));
  EXPECT_LT(beside.red(), 50);
}

TEST_F(ViewerPage, AZoomedViewShowsCameraPixels) {
  TDoubleImage stripes(1600, 1200);
  for (int y = 0; y < 1200; ++y)
    for (int x = 0; x < 1600; ++x) stripes[y][x] = x % 2 ? 50000 : 1000;
  page.InitPage();
  page.OpenViewerFile(dir.Write("stripes.fits", FitsUInt16File(stripes)));
  auto spread = [&] {
    int lo = 255, hi = 0;
    for (int x = 300; x < 340; ++x) {
      const int g = view.Preview.Picture.pixelColor(x, 200).red();
      lo = std::min(lo, g), hi = std::max(hi, g);
    }
    return hi - lo;
  };
  EXPECT_LT(spread(), 40);  // 4 camera pixels averaged into each screen pixel
  TImageZoomer& zoomer = page.ImageZoomer();
  zoomer.WheelZoom(320, 200, std::log(8.0) / std::log(1.25));
  EXPECT_NEAR(zoomer.Zoom(), 8, 1e-9);
  EXPECT_GT(spread(), 200);
  // A display change of the same picture keeps the zoom.
  view.Shown.Stretch = 1;
  page.ImgOptionChange();
  EXPECT_NEAR(zoomer.Zoom(), 8, 1e-9);
  EXPECT_GT(spread(), 200);
  // Opening a file returns to the whole picture.
  page.OpenViewerFile(page.CurrentFile());
  EXPECT_EQ(zoomer.Zoom(), 1);
}
