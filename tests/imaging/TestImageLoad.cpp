// The one loader: dispatch, common formats through Qt's readers, the Bayer
// settings, the raw mosaic, header cards, the facts of every format and the
// analysis channel.

#include <QImage>
#include <cmath>

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviImageSettings.h"
#include "imaging/TaviCameraRaw.h"
#include "imaging/TaviImageLoad.h"

namespace {

// Restores the process-wide image settings a test changes.
struct TSettingsGuard {
  TTaviBayerMode Mode = CurrentBayerMode();
  TTaviDebayerMethod Method = CurrentDebayerMethod();
  ~TSettingsGuard() {
    SetCurrentBayerMode(Mode);
    SetCurrentDebayerMethod(Method);
  }
};

TDoubleImage Gradient(int w, int h) {
  TDoubleImage p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[y][x] = 1000 + 10 * x + 100 * y;
  return p;
}

std::string SaveImage(const TTempDir& dir, const std::string& name, const QImage& img) {
  const std::string path = dir / name;
  EXPECT_TRUE(img.save(QString::fromStdString(path))) << name;
  return path;
}

TTaviRawImage Load(const std::string& file) {
  TTaviRawImage image;
  std::string error;
  EXPECT_TRUE(LoadRawImage(file, image, error)) << error;
  return image;
}

std::string LoadError(const std::string& file) {
  TTaviRawImage image;
  std::string error;
  EXPECT_FALSE(LoadRawImage(file, image, error)) << file;
  EXPECT_TRUE(image.Planes[0].Empty());
  return error;
}

}  // namespace

TEST(ImageLoad, SizeLimitAndDispatchFailures) {
  TTempDir dir;
  QImage narrow(15, 200, QImage::Format_Grayscale8);
  narrow.fill(7);
  EXPECT_EQ(LoadError(SaveImage(dir, "narrow.png", narrow)), "The image is too small.");
  EXPECT_EQ(LoadError(dir.Write("small.fits", FitsUInt16File(Gradient(200, 15)))),
            "The image is too small.");
  EXPECT_EQ(Load(dir.Write("ok.fits", FitsUInt16File(Gradient(16, 16)))).Planes[0].Width(), 16);
  EXPECT_EQ(LoadError(dir / "none.png"), "File not found: " + (dir / "none.png"));
  EXPECT_EQ(LoadError(dir.Path() + "."),
            "File not found: " + dir.Path() + ". (a folder, not a regular file)");
  EXPECT_EQ(LoadError(dir.Write("a.gif", "GIF89a")), "Unsupported image format .gif.");
  EXPECT_EQ(LoadError(dir.Write("zero.fits", "")),
            "zero.fits: The file does not contain a supported FITS header or image data.");
  EXPECT_EQ(LoadError(dir.Write("zero.png", "")).rfind("zero.png: ", 0), 0u);
  EXPECT_EQ(LoadError(dir.Write("zero.xisf", "")), "not an XISF 1.0 file");
}

TEST(ImageLoad, CommonFormatsColourDepthAndScale) {
  TTempDir dir;
  QImage grey(20, 18, QImage::Format_Grayscale8);
  grey.fill(255);
  TTaviRawImage img = Load(SaveImage(dir, "grey.png", grey));
  EXPECT_FALSE(img.IsColour);
  EXPECT_EQ(img.MaxValue, 255);
  EXPECT_DOUBLE_EQ(img.Planes[0][3][3], 65535 * 0.0038910505827516317);  // a hair below 255
  EXPECT_EQ(img.Info, "PNG 20x18, mono, 8 bit");

  QImage deep(20, 18, QImage::Format_Grayscale16);
  deep.fill(Qt::black);
  reinterpret_cast<quint16*>(deep.scanLine(5))[4] = 1001;  // not a multiple of 257
  img = Load(SaveImage(dir, "deep.png", deep));
  EXPECT_EQ(img.MaxValue, 65535);
  EXPECT_EQ(img.Planes[0][5][4], 1001);
  EXPECT_EQ(img.Info, "PNG 20x18, mono, 16 bit");
  img = Load(SaveImage(dir, "deep.tif", deep));
  EXPECT_EQ(img.Planes[0][5][4], 1001);
  EXPECT_EQ(img.Info, "TIF 20x18, mono, 16 bit");

  QImage rgb(20, 18, QImage::Format_RGB888);
  rgb.fill(QColor(90, 90, 90));
  img = Load(SaveImage(dir, "same.png", rgb));
  EXPECT_FALSE(img.IsColour);  // R = G = B everywhere
  rgb.setPixelColor(19, 17, QColor(200, 100, 50));
  img = Load(SaveImage(dir, "rgb.bmp", rgb));
  EXPECT_TRUE(img.IsColour);
  EXPECT_EQ(img.Planes[0][17][19], 200);
  EXPECT_EQ(img.Planes[2][17][19], 50);
  EXPECT_EQ(img.Info, "BMP 20x18, colour, 8 bit");
  img = Load(SaveImage(dir, "shot.JPEG", rgb));  // capitals are accepted
  EXPECT_EQ(img.MaxValue, 255);
  EXPECT_EQ(img.Info, "JPEG 20x18, colour, 8 bit");
}

TEST(ImageLoad, PaletteImagesAreResolvedThroughTheirPalette) {
  TTempDir dir;
  QImage indexed(16, 16, QImage::Format_Indexed8);
  indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 0, 128)});
  indexed.fill(1);
  indexed.setPixel(0, 0, 0);
  const TTaviRawImage img = Load(SaveImage(dir, "pal.png", indexed));
  EXPECT_TRUE(img.IsColour);
  EXPECT_EQ(img.Planes[0][1][1], 255 * 257 * 0.0038910505827516317);
  EXPECT_EQ(img.Planes[2][0][0], 0);
}

TEST(ImageLoad, BayerFitsFollowsTheImageSettings) {
  TSettingsGuard guard;
  TTempDir dir;
  const std::string file =
      dir.Write("b.fits", FitsUInt16File(Gradient(20, 16), {FitsValueCard("BAYERPAT", "'rggb'")}));
  TTaviRawImage img = Load(file);
  EXPECT_TRUE(img.IsColour);
  EXPECT_EQ(img.MaxValue, 65535);
  EXPECT_EQ(img.Info, "FITS: 20 x 16 px, BITPIX=16");
  SetCurrentBayerMode(lbmMono);
  img = Load(file);
  EXPECT_FALSE(img.IsColour);
  EXPECT_EQ(img.Planes[0], Gradient(20, 16));
  SetCurrentBayerMode(lbmAuto);
  SetCurrentDebayerMethod(ldmVNG);
  img = Load(file);
  EXPECT_TRUE(img.IsColour);
  EXPECT_EQ(img.Info, "FITS: 20 x 16 px, BITPIX=16, debayer VNG");
  SetCurrentBayerMode(lbmGBRG);  // forced pattern: (0, 0) is green
  img = Load(file);
  EXPECT_EQ(img.Planes[1][0][0], 1000);
  EXPECT_EQ(img.Planes[2][0][1], 1010);  // and (1, 0) blue
}

TEST(ImageLoad, FitsCubesAndMonoFiles) {
  TTempDir dir;
  TTaviRawImage img = Load(dir.Write("m.fts", FitsUInt16File(Gradient(20, 16))));
  EXPECT_FALSE(img.IsColour);
  EXPECT_TRUE(img.Planes[1].Empty());
  std::vector<double> cube;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 16 * 16; ++i) cube.push_back(k * 10 + 1);
  img = Load(dir.Write("c.fit", FitsFileBytes(FitsImageCards(8, 16, 16, 3), FitsSamples(8, cube))));
  EXPECT_TRUE(img.IsColour);
  EXPECT_EQ(img.Planes[2][4][4], 21);
  EXPECT_EQ(img.MaxValue, 255);
  cube.resize(16 * 16 * 2);  // two planes: mono, first plane only
  img =
      Load(dir.Write("two.fit", FitsFileBytes(FitsImageCards(8, 16, 16, 2), FitsSamples(8, cube))));
  EXPECT_FALSE(img.IsColour);
  // Only three planes are colour: seven give the first as mono, and say so.
  for (int k = 1; k < 7; ++k) cube.insert(cube.end(), 16 * 16, k * 10 + 1);
  img = Load(
      dir.Write("seven.fit", FitsFileBytes(FitsImageCards(8, 16, 16, 7), FitsSamples(8, cube))));
  EXPECT_FALSE(img.IsColour);
  EXPECT_EQ(img.Planes[0][4][4], 1);
  EXPECT_EQ(img.Info, "FITS: 16 x 16 px, BITPIX=8, 7 planes (the first is shown)");
  // A cube of one plane is a plane: with a Bayer pattern it is debayered.
  std::vector<std::string> cards = FitsImageCards(16, 20, 16, 1);
  cards.push_back(FitsValueCard("BAYERPAT", "'RGGB'"));
  std::vector<double> mosaic;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) mosaic.push_back(y % 2 == 0 && x % 2 == 0 ? 900 : 100);
  img = Load(dir.Write("one.fit", FitsFileBytes(cards, FitsSamples(16, mosaic))));
  ASSERT_TRUE(img.IsColour);
  EXPECT_EQ(img.Planes[0][4][4], 900);  // red
  EXPECT_EQ(img.Planes[1][4][4], 100);  // green
}

TEST(ImageLoad, ColourFitsReportTheColourReadersOwnFaults) {
  TTempDir dir;
  std::vector<std::string> cards = FitsImageCards(16, 20, 16);
  cards.push_back(FitsValueCard("BAYERPAT", "'RGGB'"));
  const std::string whole = FitsFileBytes(cards, FitsSamples(16, std::vector<double>(320, 5)));
  // Cut inside the blank padding after END.
  const std::string cut = dir.Write("cut.fits", whole.substr(0, 80 * (cards.size() + 1) + 40));
  EXPECT_EQ(LoadError(cut), "cut.fits: Truncated FITS header padding.");
}

TEST(ImageLoad, XisfIsRecognisedByItsSignature) {
  TSettingsGuard guard;
  TTempDir dir;
  std::vector<uint16_t> v(16 * 16, 500);
  const std::string raw = XisfUInt16(v);
  const std::string xml =
      "<Image geometry=\"16:16:1\" sampleFormat=\"UInt16\" location=\"attachment:@POS@:" +
      std::to_string(raw.size()) + "\"><ColorFilterArray pattern=\"GRBG\"/></Image>";
  const std::string file = dir.Write("really-xisf.fits", XisfFileBytes(xml, raw));
  EXPECT_TRUE(IsXisfFile(file));
  TTaviRawImage img = Load(file);
  EXPECT_TRUE(img.IsColour);
  EXPECT_EQ(img.Info, "XISF 16 x 16, 1 channel(s), CFA GRBG");
  EXPECT_EQ(img.MaxValue, 65535);
  std::vector<std::string> cards;
  ASSERT_TRUE(ReadHeaderCards(file, cards));
  EXPECT_EQ(cards, (std::vector<std::string>{"NAXIS1=16", "NAXIS2=16", "BAYERPAT=GRBG"}));
  TTaviCfaImage cfa;
  std::string error;
  ASSERT_TRUE(LoadCfaPlane(file, cfa, error)) << error;
  EXPECT_EQ(cfa.Pattern, "GRBG");
  SetCurrentBayerMode(lbmMono);
  EXPECT_FALSE(Load(file).IsColour);
}

TEST(ImageLoad, EffectivePatternChoiceAndShift) {
  struct TCase {
    const char* File;
    int X, Y;
    TTaviBayerMode Mode;
    const char* Expected;
  } cases[] = {
      {"rggb", 0, 0, lbmAuto, "RGGB"},  {"RGGB", 1, 0, lbmAuto, "GRBG"},
      {"RGGB", 0, 1, lbmAuto, "GBRG"},  {"RGGB", 1, 1, lbmAuto, "BGGR"},
      {"RGGB", -1, 3, lbmAuto, "BGGR"}, {"XYZW", 0, 0, lbmAuto, ""},
      {"RGGB", 0, 0, lbmMono, ""},      {"", 1, 1, lbmBGGR, "BGGR"},
      {"RGGB", 1, 0, lbmGBRG, "GBRG"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(EffectivePattern(c.File, c.X, c.Y, c.Mode), c.Expected) << c.File << c.X << c.Y;
}

TEST(ImageLoad, CfaPlaneOfFitsWithOffsetsAndFlippedRows) {
  TTempDir dir;
  TTaviCfaImage cfa;
  std::string error;
  // XBAYROFF 1: the first column is green. The pattern describes the picture
  // upright, so flipping bottom-up rows does not move it.
  const std::string file = dir.Write(
      "f.fits", FitsUInt16File(Gradient(4, 4), {FitsValueCard("BAYERPAT", "'RGGB'"),
                                                FitsValueCard("XBAYROFF", "1.0"),
                                                FitsValueCard("ROWORDER", "'BOTTOM-UP'")}));
  ASSERT_TRUE(LoadCfaPlane(file, cfa, error)) << error;
  EXPECT_EQ(cfa.Pattern, "GRBG");
  EXPECT_EQ(cfa.MaxValue, 65535);
  EXPECT_EQ(cfa.Plane[0][0], 1300);  // flipped
  std::vector<double> cube(4 * 4 * 3, 1);
  EXPECT_FALSE(LoadCfaPlane(
      dir.Write("cube.fits", FitsFileBytes(FitsImageCards(8, 4, 4, 3), FitsSamples(8, cube))), cfa,
      error));
  EXPECT_EQ(error, "cube.fits: colour planes");
  cube.resize(4 * 4 * 2);  // two planes: the first, mono whatever BAYERPAT says
  std::vector<std::string> two = FitsImageCards(8, 4, 4, 2);
  two.push_back(FitsValueCard("BAYERPAT", "'RGGB'"));
  ASSERT_TRUE(
      LoadCfaPlane(dir.Write("two.fits", FitsFileBytes(two, FitsSamples(8, cube))), cfa, error))
      << error;
  EXPECT_EQ(cfa.Pattern, "");
  QImage rgb(16, 16, QImage::Format_RGB888);
  rgb.fill(QColor(1, 2, 3));
  EXPECT_FALSE(LoadCfaPlane(SaveImage(dir, "c.png", rgb), cfa, error));
  EXPECT_EQ(error, "c.png: colour image");
  std::string xisf = XisfFileBytes(
      "<Image geometry=\"1:1:3\" sampleFormat=\"UInt8\" location=\"attachment:@POS@:3\"/>", "abc");
  EXPECT_FALSE(LoadCfaPlane(dir.Write("c.xisf", xisf), cfa, error));
  EXPECT_EQ(error, "c.xisf: colour image (3 channels)");
  EXPECT_TRUE(cfa.Plane.Empty());
}

TEST(ImageLoad, HeaderCardsAndExposureOfFits) {
  TTempDir dir;
  const std::string file = dir.Write(
      "h.fits", FitsUInt16File(Gradient(16, 16),
                               {FitsValueCard("OBJECT", "'It''s M 1  ' / name"),
                                FitsValueCard("EXPTIME", "2.5 / s"),
                                FitsCard("COMMENT no value here"), FitsCard("HISTORY =nothing")}));
  std::vector<std::string> cards;
  ASSERT_TRUE(ReadHeaderCards(file, cards));
  ASSERT_EQ(cards.size(), 9u);
  EXPECT_EQ(cards[0], "SIMPLE=T");
  EXPECT_EQ(cards[7], "OBJECT=It's M 1");
  EXPECT_EQ(cards[8], "EXPTIME=2.5");
  EXPECT_EQ(Load(file).Facts.Cards, cards);  // the loader's own reading of the header
  TTaviImageHeader header;
  ASSERT_TRUE(ReadImageHeader(file, header));
  EXPECT_EQ(header.Facts.Exposure, 2.5);
  EXPECT_EQ(header.Width, 16);
  // Fortran exponents, as the FITS reader reads them.
  const std::string fortran =
      dir.Write("d.fits", FitsUInt16File(Gradient(16, 16), {FitsValueCard("EXPTIME", "1.5D1")}));
  EXPECT_EQ(Load(fortran).Facts.Exposure, 15);
  std::string cut = ReadAll(file).substr(0, 2000);
  EXPECT_FALSE(ReadHeaderCards(dir.Write("cut.fits", cut), cards));
  EXPECT_TRUE(cards.empty());
  EXPECT_FALSE(ReadHeaderCards(dir.Write("h.txt", ReadAll(file)), cards));
  EXPECT_FALSE(ReadImageHeader(dir / "h.txt", header));
  EXPECT_TRUE(std::isnan(header.Facts.Exposure));
}

TEST(ImageLoad, ExposureIsThePositiveOfExptimeAndExposure) {
  struct TCase {
    std::vector<std::string> Cards;
    double Expected;
  } cases[] = {
      {{"EXPOSURE=7", "EXPTIME=12.5"}, 12.5},  // EXPTIME wins wherever it stands
      {{"EXPTIME=0", "EXPOSURE=7"}, 7},        // a zero EXPTIME hides nothing
      {{"EXPTIME=0"}, 0},                      // a bias
      {{"EXPTIME=soon", "EXPOSURE=-1"}, -1},
      {{"EXPTIME=soon"}, kNaN},
  };
  for (const TCase& c : cases) {
    const double got = FactsFromCards(c.Cards).Exposure;
    if (std::isnan(c.Expected))
      EXPECT_TRUE(std::isnan(got)) << c.Cards[0];
    else
      EXPECT_EQ(got, c.Expected) << c.Cards[0];
  }
}

// The same frame as FITS, XISF, camera RAW and PNG: the loader fills its facts
// once, the header reading and the raw mosaic give the same ones.
TEST(ImageLoad, EveryFormatCarriesTheFactsItStates) {
  TTempDir dir;
  const TDoubleImage mosaic = Gradient(24, 22);
  TFrameFacts frame;
  frame.Cards = {{"CCD-TEMP", "-10.5"},
                 {"GAIN", "100"},
                 {"OFFSET", "30"},
                 {"XBINNING", "2"},
                 {"FILTER", "'L'"},
                 {"ROWORDER", "'top-down'"},
                 {"DATE-OBS", "'2024-05-06T07:08:09'"}};
  TTaviImageFacts cards;  // what a FITS or XISF header states
  cards.Exposure = 120;
  cards.Temperature = -10.5;
  cards.Gain = 100;
  cards.Offset = 30;
  cards.Binning = 2;
  cards.Camera = "Tavi TestCam";
  cards.Bayer = "RGGB";
  cards.Filter = "L";
  cards.RowOrder = "TOP-DOWN";
  cards.Date = "2024-05-06T07:08:09";
  TTaviImageFacts raw;  // what a DNG states
  raw.Exposure = 120;
  raw.Camera = "Tavi TestCam";
  raw.Bayer = "RGGB";
  QImage grey(24, 22, QImage::Format_Grayscale8);
  grey.fill(9);
  struct TCase {
    std::string File;
    TTaviImageFacts Expected;
    bool HasHeader;
  } cases[] = {
      {dir.Write("f.fits", FitsFrameBytes(mosaic, frame)), cards, true},
      {dir.Write("f.xisf", XisfFrameBytes(mosaic, frame)), cards, true},
      {dir.Write("f.dng", DngFrameBytes(mosaic, frame)), raw, true},
      {SaveImage(dir, "f.png", grey), TTaviImageFacts(), false},
  };
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  auto expectFacts = [&](const TTaviImageFacts& f, const TTaviImageFacts& e,
                         const std::string& what) {
    EXPECT_TRUE(same(f.Exposure, e.Exposure)) << what << " " << f.Exposure;
    EXPECT_TRUE(same(f.Temperature, e.Temperature)) << what << " " << f.Temperature;
    EXPECT_TRUE(same(f.Gain, e.Gain)) << what << " " << f.Gain;
    EXPECT_TRUE(same(f.Offset, e.Offset)) << what << " " << f.Offset;
    EXPECT_EQ(f.Binning, e.Binning) << what;
    EXPECT_EQ(f.Camera, e.Camera) << what;
    EXPECT_EQ(f.Bayer, e.Bayer) << what;
    EXPECT_EQ(f.Filter, e.Filter) << what;
    EXPECT_EQ(f.RowOrder, e.RowOrder) << what;
    EXPECT_EQ(f.Date, e.Date) << what;
  };
  for (const TCase& c : cases) {
    const std::string name = ExtractFileName(c.File);
    if (IsRawFile(c.File) && !LoadLibRaw()) continue;  // the library is loaded at run time
    const TTaviRawImage image = Load(c.File);
    expectFacts(image.Facts, c.Expected, name + " loaded");
    EXPECT_EQ(image.Facts.Cards.empty(), !c.HasHeader || IsRawFile(c.File)) << name;
    TTaviImageHeader header;
    ASSERT_EQ(ReadImageHeader(c.File, header), c.HasHeader) << name;
    if (c.HasHeader) {
      expectFacts(header.Facts, c.Expected, name + " header");
      EXPECT_EQ(header.Facts.Cards, image.Facts.Cards) << name;
      EXPECT_EQ(header.Width, 24) << name;
      EXPECT_EQ(header.Height, 22) << name;
    }
    TTaviCfaImage cfa;
    std::string error;
    ASSERT_TRUE(LoadCfaPlane(c.File, cfa, error)) << error;
    expectFacts(cfa.Facts, c.Expected, name + " mosaic");
    EXPECT_EQ(cfa.Facts.Cards, image.Facts.Cards) << name;
  }
}

TEST(ImageLoad, FileKindTests) {
  EXPECT_TRUE(IsFitsFile("/a/b.FITS"));
  EXPECT_TRUE(IsFitsFile("x.fts"));
  EXPECT_FALSE(IsFitsFile("x.fits.gz"));
  for (const char* ext :
       {".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".dng", ".orf", ".rw2",
        ".raf", ".pef", ".srw", ".rwl", ".3fr", ".erf", ".kdc", ".mos", ".mrw", ".x3f", ".iiq"})
    EXPECT_TRUE(IsRawFile(std::string("photo") + ext)) << ext;
  EXPECT_TRUE(IsRawFile("PHOTO.NEF"));
  EXPECT_FALSE(IsRawFile("photo.tif"));
  EXPECT_FALSE(IsXisfFile("/no/such/file.xisf"));
}

TEST(ImageLoad, ChannelPlane) {
  TTaviRawImage img;
  TDoubleImage plane;
  TTaviChannel used = lcAuto;
  EXPECT_FALSE(ChannelPlane(img, lcAuto, plane, used));
  img.Planes[0] = Gradient(8, 8);
  ASSERT_TRUE(ChannelPlane(img, lcRed, plane, used));
  EXPECT_EQ(used, lcLuminance);  // mono
  img.IsColour = true;
  img.Planes[1] = img.Planes[2] = img.Planes[0];
  ASSERT_TRUE(ChannelPlane(img, lcAuto, plane, used));
  EXPECT_EQ(used, lcRed);                            // identical planes: red
  for (double& v : img.Planes[2].Samples()) v *= 2;  // blue has the largest spread
  ASSERT_TRUE(ChannelPlane(img, lcAuto, plane, used));
  EXPECT_EQ(used, lcBlue);
  ASSERT_TRUE(ChannelPlane(img, lcLuminance, plane, used));
  EXPECT_DOUBLE_EQ(plane[1][1], 0.299 * 1110 + 0.587 * 1110 + 0.114 * 2220);
  ASSERT_TRUE(ChannelPlane(img, lcGreen, plane, used));
  EXPECT_EQ(used, lcGreen);
  EXPECT_EQ(ChannelName(lcBlue), "blue");
  EXPECT_EQ(ChannelName(static_cast<TTaviChannel>(9)), "");
  img.Planes[2] = TDoubleImage();  // a broken colour image is refused, not read past
  EXPECT_FALSE(ChannelPlane(img, lcLuminance, plane, used));
}
