// FITS reader: sample decoding and scaling, the tolerant and strict headers,
// colour layouts, and every refusal, on files written byte by byte.

#include <cmath>

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviError.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviImageLoad.h"

namespace {

using TCards = std::vector<std::string>;

// Takes the first list by value, so a shared base list stays as it was for the next case. The
// extra cards follow the existing ones, which keeps the mandatory cards at the front.
TCards With(TCards cards, const TCards& more) {
  cards.insert(cards.end(), more.begin(), more.end());
  return cards;
}

// Returns the text of the refusal, or an empty string when the read succeeds, so one comparison
// covers both outcomes. Only TTaviError is caught; an exception of another type fails the test. A
// refused file must also leave the plane empty, with no half-decoded rows in it.
std::string ErrorOfPlane(const std::string& file) {
  TDoubleImage plane;
  TFitsHeader h;
  try {
    ReadFitsPlane(file, plane, h);
  } catch (const TTaviError& e) {
    EXPECT_TRUE(plane.Empty());
    return e.what();
  }
  return "";
}

// The colour counterpart of ErrorOfPlane. The layout is a parameter because several refusals arise
// only when a layout is forced on a file that does not fit it. Red stands for the three planes in
// the emptiness check.
std::string ErrorOfColour(const std::string& file, int layout = kFitsLayoutAuto) {
  TFitsRGBImage rgb;
  TFitsHeader h;
  TFitsColorInfo info;
  TFitsColorOptions options;
  options.Layout = layout;
  try {
    ReadFitsColour(file, options, rgb, h, info);
  } catch (const TTaviError& e) {
    EXPECT_TRUE(rgb.Red.Empty());
    return e.what();
  }
  return "";
}

}  // namespace

// Each case writes a 3 x 1 image and compares exactly, without a tolerance, so any rounding added
// in decoding would fail.
TEST(FitsReader, DecodesEveryBitPixWithAndWithoutScaling) {
  TTempDir dir;
  struct TCase {
    int BitPix;
    std::vector<double> Stored;
    const char* BScale;
    const char* BZero;
    std::vector<double> Expected;
  };
  // The expected value is BZERO + BSCALE * stored: with 2.0 and 10, stored -5, 0, 3 give 0, 10,
  // 16. With 1 and 32768 the signed 16-bit range becomes 0..65535. The 3e30 is expected as a float
  // because 32-bit storage has already rounded it, while 1.0 / 3 must come back unchanged from 64
  // bits.
  const std::vector<TCase> cases = {
      {8, {0, 7, 255}, nullptr, nullptr, {0, 7, 255}},
      {16, {-32768, 0, 32767}, "1", "32768", {0, 32768, 65535}},
      {16, {-5, 0, 3}, "2.0", "10", {0, 10, 16}},
      {32, {-2000000000, 1, 2000000000}, nullptr, nullptr, {-2000000000, 1, 2000000000}},
      {-32, {-1.5, 0.25, 3e30}, "1", "0", {-1.5, 0.25, static_cast<float>(3e30)}},
      {-64, {-1e300, 1.0 / 3, 42}, nullptr, nullptr, {-1e300, 1.0 / 3, 42}},
      {16, {100, 200, 300}, nullptr, "1.5D2", {250, 350, 450}},  // Fortran exponent
  };
  for (const TCase& c : cases) {
    TCards cards = FitsImageCards(c.BitPix, 3, 1);
    // A null pointer leaves the card out, which tests the defaults of scale 1 and zero 0. In the
    // last case only BZERO is present: 1.5D2 is 150, so stored 100 becomes 250.
    if (c.BScale) cards.push_back(FitsValueCard("BSCALE", c.BScale));
    if (c.BZero) cards.push_back(FitsValueCard("BZERO", c.BZero));
    const std::string file =
        dir.Write("a.fits", FitsFileBytes(cards, FitsSamples(c.BitPix, c.Stored)));
    TDoubleImage plane;
    TFitsHeader h;
    ASSERT_TRUE(ReadFitsPlane(file, plane, h)) << c.BitPix;
    ASSERT_EQ(plane.Width(), 3);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(plane[0][x], c.Expected[x]) << c.BitPix << " " << x;
  }
}

TEST(FitsReader, BlankSamplesBecomeUndefinedAfterScaling) {
  TTempDir dir;
  const TCards cards = With(FitsImageCards(16, 3, 1),
                            {FitsValueCard("BZERO", "32768"), FitsValueCard("BLANK", "0")});
  const std::string file =
      dir.Write("b.fits", FitsFileBytes(cards, FitsSamples(16, {0, 1, -32768})));
  TDoubleImage plane;
  TFitsHeader h;
  ReadFitsPlane(file, plane, h);
  EXPECT_TRUE(h.HasBlank);
  EXPECT_TRUE(std::isnan(plane[0][0]));  // stored 0 is value 32768, the BLANK
  EXPECT_EQ(plane[0][1], 32769);
  // The physical value here is 0, the same number as the BLANK card, yet the sample is valid.
  // BLANK is given in stored units, so comparing it with scaled values unchanged would lose this
  // pixel and keep the undefined one.
  EXPECT_EQ(plane[0][2], 0);
}

TEST(FitsReader, RowsSpanningSeveralChunksArriveInOrder) {
  // 8 KiB rows: 128 rows per 1 MiB chunk, so 300 rows take three chunks.
  TTempDir dir;
  const int w = 1024, h = 300;
  std::vector<double> stored;
  // Each value encodes its own position: x stays below 10000, so no two samples are equal and a
  // row put in the wrong place shows up at once.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) stored.push_back(y * 10000.0 + x);
  const std::string file =
      dir.Write("tall.fits", FitsFileBytes(FitsImageCards(-64, w, h), FitsSamples(-64, stored)));
  TDoubleImage plane;
  TFitsHeader hd;
  ReadFitsPlane(file, plane, hd);
  // Rows 127 and 128, and 255 and 256, lie on either side of the chunk boundaries. Row 299 ends
  // the last, partly filled chunk of 300 - 256 = 44 rows.
  for (int y : {0, 127, 128, 255, 256, 299})
    for (int x : {0, 1023}) EXPECT_EQ(plane[y][x], y * 10000.0 + x);
}

TEST(FitsReader, HeaderFactsAndSummary) {
  TTempDir dir;
  // EXPOSURE stands before EXPTIME on purpose, so that a reader taking the first exposure card it
  // meets would give 3 instead of 12.5.
  const TCards cards =
      With(FitsImageCards(16, 2, 2),
           {FitsValueCard("EXPOSURE", "3.0"), FitsValueCard("EXPTIME", "12.5"),
            FitsValueCard("OBJECT", "'M 42 ''Orion'''"), FitsValueCard("FILTER", "'Ha      '"),
            FitsValueCard("DATE-OBS", "'2024-01-02T03:04:05'"),
            FitsValueCard("BAYERPAT", "' rggb '"), FitsValueCard("XBINNING", "2 / binned"),
            FitsValueCard("XPIXSZ", "3.76"), FitsValueCard("ROWORDER", "'bottom-up'")});
  const std::string file = dir.Write("h.fits", FitsFileBytes(cards, FitsSamples(16, {1, 2, 3, 4})));
  TDoubleImage plane;
  TFitsHeader h;
  ReadFitsPlane(file, plane, h);
  // Inside a FITS string two quotes in a row stand for one, so the doubled quotes do not end the
  // value.
  EXPECT_EQ(h.ObjectName, "M 42 'Orion'");
  // The pattern is stored as ' rggb ' and must arrive trimmed and in upper case. For XBINNING
  // below, the text after the slash is a card comment and not part of the number.
  EXPECT_EQ(h.BayerPat, "RGGB");
  EXPECT_EQ(h.XBinning, 2);
  EXPECT_EQ(h.XPixSize, 3.76);
  EXPECT_EQ(h.RowOrder, "BOTTOM-UP");
  // The file holds the rows 1 2 and 3 4. With BOTTOM-UP its first row is the bottom of the
  // picture, so 3 4 comes out on top and the 2 lands at row 1, column 1.
  EXPECT_EQ(plane[0][0], 3);  // rows flipped
  EXPECT_EQ(plane[1][1], 2);
  EXPECT_EQ(FitsHeaderSummary(h),
            "FITS: 2 x 2 px, BITPIX=16, OBJECT=M 42 'Orion', FILTER=Ha, "
            "DATE-OBS=2024-01-02T03:04:05, ROWORDER=BOTTOM-UP (rows flipped)");
  // The cards the file was read with, for the image's facts.
  const TFitsSource source(file);
  // The five mandatory cards take indexes 0 to 4, so the added ones start at 5. The values are
  // kept with quotes and padding removed, in file order.
  ASSERT_EQ(source.Cards.size(), cards.size());
  EXPECT_EQ(source.Cards[5], "EXPOSURE=3.0");
  EXPECT_EQ(source.Cards[7], "OBJECT=M 42 'Orion'");
  EXPECT_EQ(FactsFromCards(source.Cards).Exposure, 12.5);  // EXPTIME wins wherever it stands
  TTaviImageHeader header;
  EXPECT_FALSE(ReadImageHeader(dir.Write("h.png", ReadAll(file)), header));  // not a FITS name
}

TEST(FitsReader, ExposureFallsBackToExposureCard) {
  TTempDir dir;
  // An EXPTIME of 0 is present but carries no exposure, so its mere presence must not hide the
  // EXPOSURE card.
  const TCards cards = With(FitsImageCards(8, 1, 1),
                            {FitsValueCard("EXPTIME", "0"), FitsValueCard("EXPOSURE", "7")});
  TTaviImageHeader header;
  ASSERT_TRUE(
      ReadImageHeader(dir.Write("e.fit", FitsFileBytes(cards, std::string(1, '\0'))), header));
  EXPECT_EQ(header.Facts.Exposure, 7);
}

TEST(FitsReader, MaxValueFromBitPixAndScaling) {
  // The full scale is the largest stored integer, scaled: 32767 + 32768 = 65535. A BSCALE of 0
  // counts as 1. Floating-point formats have no fixed full scale and give 0, and so does a result
  // that is not positive, as 32767 - 40000 = -7233.
  struct TCase {
    int BitPix;
    double BScale, BZero, Expected;
  } cases[] = {{8, 1, 0, 255},        {16, 1, 32768, 65535},    {16, 1, 0, 32767},
               {16, 0, 32768, 65535}, {32, 1, 0, 2147483647.0}, {-32, 1, 0, 0},
               {-64, 1, 0, 0},        {16, 1, -40000, 0}};
  for (const TCase& c : cases) {
    TFitsHeader h;
    h.BitPix = c.BitPix;
    h.BScale = c.BScale;
    h.BZero = c.BZero;
    EXPECT_EQ(FitsMaxValue(h), c.Expected) << c.BitPix << " " << c.BZero;
  }
}

TEST(FitsReader, TolerantReaderRefusals) {
  TTempDir dir;
  const std::string data2x2 = FitsSamples(16, {1, 2, 3, 4});
  // The header is filled with spaces to a whole 2880-byte block, so the absent END card is the
  // only thing wrong with it.
  std::string noEnd;
  for (const std::string& c : FitsImageCards(16, 2, 2)) noEnd += c;
  noEnd.resize(2880, ' ');
  // The order of the checks matters for huge.fits: its data are far too short as well, but the
  // size must be refused first, before memory is taken for 10^10 pixels. In short.fits the header
  // asks for 100 * 100 * 2 = 20000 bytes, more than four samples padded to one block can supply.
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Message;
  } cases[] = {
      {"empty.fits", "", "The file does not contain a supported FITS header or image data."},
      {"noend.fits", noEnd + data2x2,
       "The file does not contain a supported FITS header or image data."},
      {"bitpix64.fits", FitsFileBytes(FitsImageCards(64, 1, 1), std::string(8, '\0')),
       "The file does not contain a supported FITS header or image data."},
      {"naxis1.fits",
       FitsFileBytes({FitsValueCard("SIMPLE", "T"), FitsValueCard("BITPIX", "16"),
                      FitsValueCard("NAXIS", "1"), FitsValueCard("NAXIS1", "4"),
                      FitsValueCard("NAXIS2", "1")},
                     data2x2),
       "The FITS file does not contain a 2D image (NAXIS < 2)."},
      {"huge.fits", FitsFileBytes(FitsImageCards(16, 100000, 100000), data2x2),
       "The FITS image is too large for this application."},
      {"short.fits", FitsFileBytes(FitsImageCards(16, 100, 100), data2x2),
       "Unexpected end of FITS data."},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ErrorOfPlane(dir.Write(c.Name, c.Bytes)), c.Message) << c.Name;
  // What the system says comes first when the file cannot be opened at all.
  EXPECT_EQ(ErrorOfPlane(dir / "missing.fits"), "cannot read the file: No such file or directory");
  // A directory exists but cannot be read as a file; it must be reported with the system's reason
  // and not as an unsupported header.
  EXPECT_EQ(ErrorOfPlane(dir.Path()), "cannot read the file: Is a directory");
}

TEST(FitsReader, StrictReaderRefusals) {
  TTempDir dir;
  const std::string px = FitsSamples(16, {1, 2, 3, 4, 5, 6});
  // The cases below build their headers from this list by index: 0 SIMPLE, 1 BITPIX, 2 NAXIS, 3
  // NAXIS1, 4 NAXIS2. A change in the order of FitsImageCards would make them test something else.
  const TCards base = FitsImageCards(16, 2, 3);
  std::string truncatedPadding = FitsFileBytes(base, "");
  // Five cards and END take 480 bytes; 100 bytes of padding follow, so the file stops at 580,
  // inside the first 2880-byte block but after a complete header.
  truncatedPadding.resize(base.size() * 80 + 80 + 100);
  std::string noEnd;
  for (const std::string& c : base) noEnd += c;
  // Most rows spoil one thing in an otherwise readable file. "large" asks for 20000 * 10000 * 3
  // samples and must be refused for its size before its short data are noticed. "short" uses 40 x
  // 40 because its 3200 bytes exceed one 2880-byte block, so padding cannot make up the missing
  // samples.
  struct TCase {
    const char* Name;
    std::string Bytes;
    int Layout;
    const char* Message;
  } cases[] = {
      {"noend", noEnd, 0, "Unexpected end of FITS header."},
      {"padding", truncatedPadding, 0, "Truncated FITS header padding."},
      {"notsimple",
       FitsFileBytes(With({FitsValueCard("SIMPLE", "F")}, {base.begin() + 1, base.end()}), px), 0,
       "Only an uncompressed primary FITS image is supported."},
      {"quote", FitsFileBytes(With(base, {FitsValueCard("OBJECT", "'open")}), px), 0,
       "Unterminated FITS string."},
      {"int", FitsFileBytes(With(base, {FitsValueCard("XBAYROFF", "one")}), px), 0,
       "Invalid FITS integer: XBAYROFF"},
      {"num", FitsFileBytes(With(base, {FitsValueCard("BZERO", "'x'")}), px), 0,
       "Invalid FITS number: BZERO"},
      {"mandatory", FitsFileBytes({base[0], base[1], base[2], base[3]}, px), 0,
       "Missing mandatory FITS image keywords."},
      {"naxis4",
       FitsFileBytes({base[0], base[1], FitsValueCard("NAXIS", "4"), base[3], base[4]}, px), 0,
       "Color API supports only NAXIS=2 or NAXIS=3."},
      {"naxis3",
       FitsFileBytes({base[0], base[1], FitsValueCard("NAXIS", "3"), base[3], base[4]}, px), 0,
       "Invalid NAXIS3."},
      {"dims", FitsFileBytes(FitsImageCards(16, 0, 3), px), 0, "Invalid FITS dimensions."},
      {"bitpix", FitsFileBytes(FitsImageCards(12, 2, 3), px), 0, "Unsupported FITS BITPIX."},
      {"planar", FitsFileBytes(FitsImageCards(16, 2, 3), px), kFitsLayoutPlanarRgb,
       "Planar RGB requires NAXIS3 >= 3."},
      {"interleaved", FitsFileBytes(FitsImageCards(16, 2, 3, 3), px), kFitsLayoutInterleavedRgb,
       "Interleaved RGB requires NAXIS1=3."},
      {"bayer3", FitsFileBytes(FitsImageCards(16, 2, 3, 2), px), kFitsLayoutBayer,
       "Bayer requires a single image plane."},
      {"nopattern", FitsFileBytes(base, px), kFitsLayoutBayer,
       "Missing or unsupported Bayer pattern."},
      {"tiny",
       FitsFileBytes(With(FitsImageCards(16, 1, 3), {FitsValueCard("BAYERPAT", "'RGGB'")}), px), 0,
       "Bayer image must be at least 2x2 pixels."},
      {"layout", FitsFileBytes(base, px), 7, "Invalid FITS color layout."},
      {"large", FitsFileBytes(FitsImageCards(16, 20000, 10000, 3), px), 0,
       "The FITS color image is too large for this application."},
      {"short", FitsFileBytes(FitsImageCards(16, 40, 40), px), 0, "Unexpected end of FITS data."},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ErrorOfColour(dir.Write(std::string(c.Name) + ".fits", c.Bytes), c.Layout), c.Message)
        << c.Name;
}

TEST(FitsReader, FirstCardOtherThanSimpleIsForTheTolerantReaderOnly) {
  TTempDir dir;
  TCards cards = FitsImageCards(16, 2, 1);
  // Only the first card differs from a valid file, so the two results below show the readers
  // disagreeing on this point alone.
  cards[0] = FitsValueCard("XTENSION", "'IMAGE   '");
  const std::string file = dir.Write("x.fits", FitsFileBytes(cards, FitsSamples(16, {5, 6})));
  EXPECT_EQ(ErrorOfPlane(file), "");
  EXPECT_EQ(ErrorOfColour(file), "Only an uncompressed primary FITS image is supported.");
}

TEST(FitsReader, ColourLayouts) {
  TTempDir dir;
  // Three planes of 3 x 2: plane k holds 100 k + index.
  std::vector<double> cube;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 6; ++i) cube.push_back(100 * k + i);
  const std::string file =
      dir.Write("cube.fits", FitsFileBytes(FitsImageCards(16, 3, 2, 3), FitsSamples(16, cube)));
  TFitsRGBImage rgb;
  TFitsHeader h;
  TFitsColorInfo info;
  ReadFitsColour(file, TFitsColorOptions(), rgb, h, info);
  EXPECT_EQ(info.Layout, kFitsLayoutPlanarRgb);  // NAXIS1 = 3 is still planar by default
  ASSERT_EQ(rgb.Red.Width(), 3);
  EXPECT_EQ(rgb.Green[1][2], 105);
  EXPECT_EQ(rgb.Blue[0][0], 200);

  // The same file is read again with its axes in other roles: NAXIS1 is the channel, NAXIS2 the
  // width and NAXIS3 the height. Channel c of pixel x in row y is sample c + 3 * x of file plane
  // y, so Blue[0][1] is 2 + 3 = 5 and Red[2][1] is 200 + 3.
  TFitsColorOptions interleaved;
  interleaved.Layout = kFitsLayoutInterleavedRgb;
  ReadFitsColour(file, interleaved, rgb, h, info);
  // NAXIS1 = 3 samples per pixel, 2 pixels per row, 3 rows.
  ASSERT_EQ(rgb.Red.Width(), 2);
  ASSERT_EQ(rgb.Red.Height(), 3);
  EXPECT_EQ(rgb.Red[0][0], 0);
  EXPECT_EQ(rgb.Green[0][0], 1);
  EXPECT_EQ(rgb.Blue[0][1], 5);
  EXPECT_EQ(rgb.Red[2][1], 200 + 3);

  TFitsColorOptions mono;
  // Mono takes the first plane of the cube and gives it to the channels alike; Red[1][0] is index
  // 3 of plane 0.
  mono.Layout = kFitsLayoutMono;
  ReadFitsColour(file, mono, rgb, h, info);
  EXPECT_EQ(rgb.Red, rgb.Blue);
  EXPECT_EQ(rgb.Red[1][0], 3);
}

TEST(FitsReader, BayerLayoutUsesPatternAndCombinedOffsets) {
  TTempDir dir;
  // 4 x 2 RGGB mosaic; with XBAYROFF = 1 the top-left pixel is green.
  const std::vector<double> m = {10, 20, 30, 40, 50, 60, 70, 80};
  // An X offset of 1 shifts RGGB by one column, so the rows read G R G R and B G B G. The checks
  // look at sites where the mosaic itself holds that colour, which must keep their samples
  // whatever interpolation fills the rest.
  const TCards cards = With(FitsImageCards(16, 4, 2),
                            {FitsValueCard("BAYERPAT", "'RGGB'"), FitsValueCard("XBAYROFF", "1")});
  const std::string file = dir.Write("bayer.fits", FitsFileBytes(cards, FitsSamples(16, m)));
  TFitsRGBImage rgb;
  TFitsHeader h;
  TFitsColorInfo info;
  ReadFitsColour(file, TFitsColorOptions(), rgb, h, info);
  EXPECT_EQ(info.Layout, kFitsLayoutBayer);
  EXPECT_EQ(info.XBayerOffset, 1);
  EXPECT_EQ(rgb.Green[0][0], 10);  // G at (0, 0)
  EXPECT_EQ(rgb.Red[0][1], 20);    // R at (1, 0)
  EXPECT_EQ(rgb.Blue[1][0], 50);   // B at (0, 1)
  TFitsColorOptions flip;
  flip.XOffset = 1;  // xor with the file's offset: back to RGGB
  ReadFitsColour(file, flip, rgb, h, info);
  EXPECT_EQ(info.XBayerOffset, 0);
  EXPECT_EQ(rgb.Red[0][0], 10);
}

// A series of frames of one size is read into the memory of the frame
// before: the same values as into fresh planes, any other size read right,
// and nothing left of a frame that fails.
TEST(FitsReader, FramesOfASeriesAreReadIntoThePlanesBefore) {
  TTempDir dir;
  // Writes a frame and returns its path with the plane it should decode to. The values are whole
  // numbers that fit 16 bits, at most 3000 + 19 + 4900 = 7919 here, so the comparison can be
  // exact. The bases differ, so pixels left from an earlier frame would be noticed.
  auto frame = [&](const std::string& name, int w, int h, double base,
                   const std::vector<std::string>& extra = {}) {
    TDoubleImage p(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p[y][x] = base + x + 100 * y;
    return std::make_pair(dir.Write(name, FitsUInt16File(p, extra)), p);
  };
  const auto [first, firstPlane] = frame("a.fits", 40, 30, 1000);
  const auto [second, secondPlane] = frame("b.fits", 40, 30, 2000);
  const auto [other, otherPlane] = frame("c.fits", 20, 50, 3000);
  TTaviRawImage image;
  std::string error;
  ASSERT_TRUE(LoadRawImage(first, image, error)) << error;
  // Kept only to compare addresses, never to read through: a later load may free or replace this
  // memory.
  const double* memory = image.Planes[0].Data();
  ASSERT_TRUE(LoadRawImage(second, image, error)) << error;
  EXPECT_EQ(image.Planes[0].Data(), memory);
  EXPECT_EQ(image.Planes[0], secondPlane);
  // The other frame has 1000 pixels instead of 1200 and another shape. Only its values are
  // checked, since memory need not be kept when the size changes.
  ASSERT_TRUE(LoadRawImage(other, image, error)) << error;
  EXPECT_EQ(image.Planes[0], otherPlane);
  // Colour planes likewise, through the colour reader (a Bayer mosaic).
  const auto [bayer, bayerPlane] =
      frame("d.fits", 40, 30, 500, {FitsValueCard("BAYERPAT", "'RGGB'")});
  ASSERT_TRUE(LoadRawImage(bayer, image, error)) << error;
  ASSERT_TRUE(image.IsColour);
  // A reference loaded into an image that held nothing before. The lambda uses EXPECT_TRUE because
  // the ASSERT macros return without a value and cannot stand in a function that returns one.
  const TTaviRawImage fresh = [&] {
    TTaviRawImage f;
    EXPECT_TRUE(LoadRawImage(bayer, f, error));
    return f;
  }();
  // The address is taken after the first colour load, as the image held a mono frame before it;
  // the second load of the same size is the one that must reuse the planes.
  const double* red = image.Planes[0].Data();
  ASSERT_TRUE(LoadRawImage(bayer, image, error)) << error;
  EXPECT_EQ(image.Planes[0].Data(), red);
  EXPECT_EQ(image.Planes, fresh.Planes);
  // The readers themselves: planes of the size serve (a fresh plane could
  // not share the memory of one still held).
  TDoubleImage plane(40, 30);
  const double* held = plane.Data();
  TFitsHeader header;
  ASSERT_TRUE(ReadFitsPlane(first, plane, header));
  EXPECT_EQ(plane.Data(), held);
  EXPECT_EQ(plane, firstPlane);
  TFitsRGBImage rgb{TDoubleImage(40, 30), TDoubleImage(40, 30), TDoubleImage(40, 30)};
  const double* green = rgb.Green.Data();
  TFitsColorInfo info;
  ASSERT_TRUE(ReadFitsColour(bayer, TFitsColorOptions(), rgb, header, info));
  EXPECT_EQ(rgb.Green.Data(), green);
  EXPECT_EQ(rgb.Green, fresh.Planes[1]);
  // A truncated frame fails and leaves nothing.
  std::string bytes = FitsUInt16File(secondPlane);
  // The pixels take 40 * 30 * 2 = 2400 bytes, less than one 2880-byte block, so cutting the last
  // block removes all of them and leaves the header whole.
  const std::string cut = dir.Write("cut.fits", bytes.substr(0, bytes.size() - 2880));
  EXPECT_FALSE(LoadRawImage(cut, image, error));
  EXPECT_TRUE(image.Planes[0].Empty());
  // The plane is filled again first, so finding it empty afterwards proves that the failed read
  // cleared it. The reader itself throws, where LoadRawImage above returns false.
  plane = firstPlane;
  EXPECT_THROW(ReadFitsPlane(cut, plane, header), TTaviError);
  EXPECT_TRUE(plane.Empty());
}
