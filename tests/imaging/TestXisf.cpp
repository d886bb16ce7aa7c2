// XISF reader: data locations and encodings, compression with sub-blocks and
// shuffling, sample formats and storage, keywords, and every refusal, on
// files written byte by byte and on zstd blocks of the zstd tools.

#include <QByteArray>

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviError.h"
#include "imaging/TaviXisf.h"

namespace {

// Six different values, so that swapped rows, columns or samples are noticed. 400 and 500 need
// both bytes, and 60000 would turn negative if read as signed. As UInt16 they take 12 bytes, the
// size that many of the refusal cases declare.
const std::vector<uint16_t> kSix = {1, 2, 3, 400, 500, 60000};  // 3 x 2, one channel

// The attributes go in as they are, so callers write the quotes and the spaces between them. The
// children are either elements or, for inline data, the encoded text itself.
std::string Image(const std::string& attributes, const std::string& children = "") {
  return "<Image " + attributes + ">" + children + "</Image>";
}

// The position of the block depends on the length of the header that states it, so the mark @POS@
// holds its place until XisfFileBytes puts the file together.
std::string Attachment(size_t size) {
  return "location=\"attachment:@POS@:" + std::to_string(size) + "\"";
}

TXisfImage Read(const std::string& file) {
  TXisfImage x;
  std::string error;
  EXPECT_TRUE(ReadXisf(file, x, error)) << error;
  return x;
}

// A refused file must also leave no planes behind, even when the fault shows up late, as with
// damaged compressed data. Otherwise a caller could go on with half an image.
std::string ErrorOf(const std::string& file) {
  TXisfImage x;
  std::string error;
  EXPECT_FALSE(ReadXisf(file, x, error));
  EXPECT_TRUE(x.Planes.empty());
  return error;
}

void ExpectSix(const TXisfImage& x) {
  ASSERT_EQ(x.Planes.size(), 1u);
  ASSERT_EQ(x.Planes[0].Width(), 3);
  ASSERT_EQ(x.Planes[0].Height(), 2);
  // Index i runs along the rows of 3: i = 4 is row 1, column 1, which must hold 500.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(x.Planes[0][i / 3][i % 3], kSix[i]) << i;
}

// The bytes are parted by spaces, as in "01 00 02 00", so the reader must cope with gaps between
// the pairs.
std::string Hex(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toHex(' ').toStdString();
}

std::string Base64(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

}  // namespace

TEST(Xisf, AttachmentInlineAndEmbeddedDataGiveTheSameImage) {
  TTempDir dir;
  const std::string raw = XisfUInt16(kSix);
  const std::string geometry = "geometry=\"3:2:1\" sampleFormat=\"UInt16\" ";
  ExpectSix(
      Read(dir.Write("a.xisf", XisfFileBytes(Image(geometry + Attachment(raw.size())), raw))));
  // The line breaks, the spaces and the trailing z are not hex digits. The reader has to pass over
  // them and still arrive at the same 12 bytes.
  ExpectSix(Read(dir.Write("h.xisf", XisfFileBytes(Image(geometry + "location=\"inline:hex\"",
                                                         "\n" + Hex(raw) + "z\n")))));
  ExpectSix(Read(dir.Write(
      "b.xisf", XisfFileBytes(Image(geometry + "location=\"inline:base64\"", Base64(raw))))));
  // Embedded data sits in a <Data> child that names its own encoding, whereas inline data has the
  // encoding in the location attribute.
  ExpectSix(Read(dir.Write(
      "e.xisf", XisfFileBytes(Image(geometry + "location=\"embedded\"",
                                    "<Data encoding=\"base64\">\n" + Base64(raw) + "\n</Data>")))));
}

TEST(Xisf, CompressedBlocksWithSubblocksAndShuffling) {
  TTempDir dir;
  std::vector<uint16_t> values;
  // The values go up to 511 * 7 = 3577, so the high byte varies too and a wrong unshuffle cannot
  // go unnoticed. The whole image has 64 * 8 * 2 = 1024 bytes.
  for (int i = 0; i < 64 * 8; ++i) values.push_back(static_cast<uint16_t>(i * 7));
  const std::string raw = XisfUInt16(values);
  const std::string geometry = "geometry=\"64:8:1\" sampleFormat=\"UInt16\" ";
  const std::string size = std::to_string(raw.size());
  // Compression is the attribute text: codec, optional +sh, unpacked size and, with shuffling, the
  // item size. Subblocks lists pairs of packed and unpacked size, parted by colons; when empty,
  // the attribute is left out.
  struct TCase {
    const char* Name;
    std::string Block;
    std::string Compression;
    std::string Subblocks;
  };
  // The parts are unequal, 300 and 724 bytes, and each is a zlib stream of its own. The cut falls
  // after sample 149, in the middle of a row, so the reader must join the parts before it splits
  // the data into rows.
  const std::string half1 = raw.substr(0, 300), half2 = raw.substr(300);
  const std::string z1 = ZlibCompress(half1), z2 = ZlibCompress(half2);
  // Shuffling comes before compression, so the reader has to unpack first and then put the bytes
  // back in order. The capitals in "ZLIB+sh" check that the case of the codec name does not
  // matter.
  const std::vector<TCase> cases = {
      {"zlib", ZlibCompress(raw), "zlib:" + size, ""},
      {"lz4", Lz4Compress(raw), "lz4:" + size, ""},
      {"lz4hc+sh", Lz4Compress(XisfShuffle(raw, 2), true), "lz4hc+sh:" + size + ":2", ""},
      {"zlib+sh", ZlibCompress(XisfShuffle(raw, 2)), "ZLIB+sh:" + size + ":2", ""},
      {"zstd", ZstdCompress(raw), "zstd:" + size, ""},
      {"zstd+sh", ZstdCompress(XisfShuffle(raw, 2)), "zstd+sh:" + size + ":2", ""},
      {"sub", z1 + z2, "zlib:" + size,
       std::to_string(z1.size()) + ",300:" + std::to_string(z2.size()) + "," +
           std::to_string(half2.size())},
  };
  for (const TCase& c : cases) {
    std::string attrs =
        geometry + "compression=\"" + c.Compression + "\" " + Attachment(c.Block.size());
    if (!c.Subblocks.empty()) attrs += " subblocks=\"" + c.Subblocks + "\"";
    const TXisfImage x = Read(dir.Write("c.xisf", XisfFileBytes(Image(attrs), c.Block)));
    ASSERT_EQ(x.Planes.size(), 1u) << c.Name;
    // The attribute is reported as the file writes it, capitals and sizes included.
    EXPECT_EQ(x.Compression, c.Compression);
    // The first two samples, both sides of the first row break and the last sample. With
    // sub-blocks, 511 lies in the second part and the others in the first.
    for (int i : {0, 1, 63, 64, 511}) EXPECT_EQ(x.Planes[0][i / 64][i % 64], values[i]) << c.Name;
  }
  // An embedded block carries its compression on <Data>.
  const TXisfImage e = Read(dir.Write(
      "e.xisf",
      XisfFileBytes(Image(geometry + "location=\"embedded\"",
                          "<Data compression=\"lz4+sh:" + size + ":2\" encoding=\"base64\">" +
                              Base64(Lz4Compress(XisfShuffle(raw, 2))) + "</Data>"))));
  EXPECT_EQ(e.Compression, "lz4+sh:" + size + ":2");
  EXPECT_EQ(e.Planes[0][7][63], values[511]);
}

// Blocks that the zstd tools wrote, not this program's helpers (made by
// tests/data/xisf/make_zstd.py): a frame with a checksum and no content size,
// and shuffled Float32 in two sub-blocks of one frame each.
TEST(Xisf, ReadsTheBlocksOfTheZstdTools) {
  const std::string folder = SourceDir() + "tests/data/xisf/";
  const TXisfImage rgb = Read(folder + "zstd-rgb16.xisf");
  ASSERT_EQ(rgb.Planes.size(), 3u);
  // 18432 is the unpacked size: 64 * 48 pixels * 3 channels * 2 bytes.
  EXPECT_EQ(rgb.Compression, "zstd:18432");
  int wrong = 0;
  // Channel, row and column each add their own share, so a swap of any two shows. The largest
  // possible sum is 40000 + 14100 + 441 + 10 = 54551, so the modulo never wraps. Mismatches are
  // counted, which gives one message instead of up to 9216.
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        wrong += rgb.Planes[c][y][x] != (20000 * c + 300 * y + 7 * x + (x * y) % 11) % 65536;
  EXPECT_EQ(wrong, 0);
  const TXisfImage f = Read(folder + "zstd-sh-float32.xisf");
  ASSERT_EQ(f.Planes.size(), 1u);
  EXPECT_EQ(f.MaxValue, 1);
  // The remainder runs from 0 to 96, so the samples span 0 to 1. The cast matters: the file holds
  // Float32, and a quotient such as 31 / 96 kept in double would never equal the stored value. The
  // count continues from the first image, where it had to be 0.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      wrong += f.Planes[0][y][x] != static_cast<float>(((31 * x + 17 * y) % 97) / 96.0);
  EXPECT_EQ(wrong, 0);
}

TEST(Xisf, SampleFormatsStorageAndByteOrder) {
  TTempDir dir;
  // Two channels of 2 x 1, stored interleaved: (c0, c1) per pixel.
  const std::string inter = XisfUInt16({1, 2, 3, 4});
  // The pixels are (1, 2) and (3, 4), so channel 0 must become 1, 3 and channel 1 must become 2,
  // 4.
  TXisfImage x = Read(dir.Write(
      "n.xisf",
      XisfFileBytes(Image("geometry=\"2:1:2\" sampleFormat=\"UInt16\" pixelStorage=\"normal\" " +
                          Attachment(inter.size())),
                    inter)));
  EXPECT_EQ(x.Planes[0][0][1], 3);
  EXPECT_EQ(x.Planes[1][0][0], 2);
  // The same eight bytes without the attribute: now channel 0 is 1, 2 and channel 1 is 3, 4.
  x = Read(dir.Write("p.xisf", XisfFileBytes(Image("geometry=\"2:1:2\" sampleFormat=\"UInt16\" " +
                                                   Attachment(inter.size())),
                                             inter)));
  EXPECT_EQ(x.Planes[0][0][1], 2);  // planar without pixelStorage
  EXPECT_EQ(x.Planes[1][0][0], 3);
  const std::string big = std::string("\x01\x02\xff\xfe", 4);
  x = Read(dir.Write("big.xisf", XisfFileBytes(Image("geometry=\"2:1:1\" sampleFormat=\"UInt16\" "
                                                     "byteOrder=\"big\" " +
                                                     Attachment(4)),
                                               big)));
  // The bytes 01 02 give 258 when the high byte comes first; read the other way round they would
  // give 513.
  EXPECT_EQ(x.Planes[0][0][0], 0x0102);
  EXPECT_EQ(x.Planes[0][0][1], 0xfffe);

  // Integer formats take their highest value as MaxValue, float formats the upper bound. That
  // stays 0 when there are no bounds or when the upper one lies below the lower, as in "0:-3".
  // Samples are not clipped to the bounds: -2.25 with "0:1" comes back unchanged. The explicit
  // lengths keep the zero bytes of the Float64 value 1, which would otherwise end the string at
  // once.
  struct TCase {
    const char* Format;
    const char* Bounds;
    std::string Bytes;
    double Sample, MaxValue;
  } cases[] = {
      {"UInt8", nullptr, std::string("\xc8", 1), 200, 255},
      {"UInt16", nullptr, XisfUInt16({65535}), 65535, 65535},
      {"UInt32", nullptr, std::string("\xff\xff\xff\xff", 4), 4294967295.0, 4294967295.0},
      {"Float32", nullptr, XisfFloat32({0.5f}), 0.5, 0},
      {"Float32", "0:1", XisfFloat32({-2.25f}), -2.25, 1},
      {"Float32", "0:-3", XisfFloat32({1}), 1, 0},
      {"Float64", "0:65535", std::string("\0\0\0\0\0\0\xf0\x3f", 8), 1, 65535},
  };
  for (const TCase& c : cases) {
    std::string attrs = "geometry=\"1:1:1\" sampleFormat=\"" + std::string(c.Format) + "\" ";
    // A null Bounds leaves the attribute out altogether, which is a different case from bounds
    // that make no sense.
    if (c.Bounds) attrs += "bounds=\"" + std::string(c.Bounds) + "\" ";
    x = Read(
        dir.Write("f.xisf", XisfFileBytes(Image(attrs + Attachment(c.Bytes.size())), c.Bytes)));
    EXPECT_EQ(x.Planes[0][0][0], c.Sample) << c.Format;
    EXPECT_EQ(x.MaxValue, c.MaxValue) << c.Format << (c.Bounds ? c.Bounds : "");
  }
}

TEST(Xisf, KeywordsAndColourFilterPattern) {
  TTempDir dir;
  const std::string raw = XisfUInt16(kSix);
  // The second value has padding, outer quotes and doubled inner quotes, as FITS strings do, and
  // must come out as M 31 'A'. The two Bayer patterns differ so that the test can tell which one
  // was used.
  const std::string children =
      "<FITSKeyword name=\"exptime\" value=\"30.5\" comment=\"s\"/>"
      "<FITSKeyword name=\"OBJECT\" value=\"' M 31 ''A'' '\"/>"
      "<FITSKeyword name=\"BAYERPAT\" value=\"'BGGR'\"/>"
      "<ColorFilterArray pattern=\"rggb\" width=\"2\" height=\"2\"/>";
  TXisfImage x;
  std::string error;
  const std::string file = dir.Write(
      "k.xisf",
      XisfFileBytes(Image("geometry=\"3:2:1\" sampleFormat=\"UInt16\" colorSpace=\"Gray\" " +
                              Attachment(raw.size()),
                          children),
                    raw));
  ASSERT_TRUE(ReadXisfHeader(file, x, error)) << error;
  // Reading the header fills in the description but decodes no samples, although the file has a
  // complete data block.
  EXPECT_TRUE(x.Planes.empty());
  // Names are turned to capitals, quotes and padding are removed, and the comment "s" is dropped.
  EXPECT_EQ(x.Keywords,
            (std::vector<std::string>{"EXPTIME=30.5", "OBJECT=M 31 'A'", "BAYERPAT=BGGR"}));
  EXPECT_EQ(x.CfaPattern, "RGGB");  // the ColorFilterArray wins over BAYERPAT
  EXPECT_EQ(x.ColorSpace, "Gray");
  const std::string noCfa = dir.Write(
      "b.xisf",
      XisfFileBytes(Image("geometry=\"3:2:1\" sampleFormat=\"UInt16\" " + Attachment(raw.size()),
                          "<FITSKeyword name=\"BAYERPAT\" value=\"'gbrg'\"/>"),
                    raw));
  // x still holds RGGB from the first file, so this also shows that a new read replaces the
  // pattern. Without a ColorFilterArray, BAYERPAT is used and written in capitals.
  ASSERT_TRUE(ReadXisfHeader(noCfa, x, error));
  EXPECT_EQ(x.CfaPattern, "GBRG");
}

TEST(Xisf, Refusals) {
  TTempDir dir;
  const std::string raw = XisfUInt16(kSix);
  const std::string ok = "sampleFormat=\"UInt16\" geometry=\"3:2:1\" ";
  // Well-formed streams that hold 11 bytes, one fewer than the image needs. They unpack without
  // trouble, so just the comparison with the declared size can refuse them.
  const std::string lz4 = Lz4Compress(raw.substr(0, 11));
  const std::string zs = ZstdCompress(raw.substr(0, 11));
  std::string badLength = XisfFileBytes(Image(ok + Attachment(raw.size())), raw);
  // The header length follows the 8-byte signature, low byte first. Three bytes of 0xff make it at
  // least 16777215, far beyond the end of this file.
  badLength[8] = '\xff';
  badLength[9] = '\xff';
  badLength[10] = '\xff';
  // Builds a whole file around one Image element, so that a case differs from a good file in
  // little more than the fault it is named after.
  auto file = [&](const std::string& attrs, const std::string& block = "",
                  const std::string& children = "") {
    return XisfFileBytes(Image(attrs, children), block);
  };
  const std::string z = ZlibCompress(raw);
  // Message is compared in full, so a change of wording in the reader needs a change here. The
  // geometry and format cases have no data location at all, which works because those attributes
  // are checked before the data is looked for. In "differs" the sub-block unpacks to its stated 12
  // bytes, but the attribute promises 20. The two ratio cases claim 2000000000 bytes from a block
  // of 6.
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Message;
  } cases[] = {
      {"sig", "XISF0200" + std::string(100, ' '), "not an XISF 1.0 file"},
      {"short", "XISF", "not an XISF 1.0 file"},
      {"length", badLength, "damaged XISF header"},
      {"noimage", XisfFileBytes("<Metadata/>"), "the XISF file has no image"},
      {"2d", file("geometry=\"100:80\" sampleFormat=\"UInt8\""),
       "image geometry \"100:80\" not supported (2D images only)"},
      {"4d", file("geometry=\"100:80:1:1\" sampleFormat=\"UInt8\""),
       "images with more than 2 dimensions are not supported"},
      {"zero", file("geometry=\"0:80:1\" sampleFormat=\"UInt8\""), "bad image geometry"},
      {"text", file("geometry=\"a:80:1\" sampleFormat=\"UInt8\""), "bad image geometry"},
      {"large", file("geometry=\"100000:100000:1\" sampleFormat=\"UInt8\""),
       "image too large (100000 x 100000 x 1)"},
      {"format", file("geometry=\"3:2:1\" sampleFormat=\"Int16\""),
       "unsupported sample format \"Int16\""},
      {"outside", file(ok + "location=\"attachment:@POS@:99999\"", raw),
       "data block outside the file"},
      {"negative", file(ok + "location=\"attachment:-5:12\"", raw), "data block outside the file"},
      {"location", file(ok + "location=\"url(http://x)\""),
       "unsupported data location \"url(http://x)\""},
      {"embedded", file(ok + "location=\"embedded\""), "embedded data without <Data>"},
      {"comp", file(ok + "compression=\"zlib\" " + Attachment(z.size()), z),
       "bad compression \"zlib\""},
      {"compsize", file(ok + "compression=\"zlib:-1\" " + Attachment(z.size()), z),
       "bad compression size"},
      {"codec", file(ok + "compression=\"bzip2+sh:12:2\" " + Attachment(z.size()), z),
       "unsupported XISF compression \"bzip2\" (zlib, lz4, lz4hc and zstd are read)"},
      {"subblocks", file(ok + "compression=\"zlib:12\" subblocks=\"5\" " + Attachment(z.size()), z),
       "bad subblocks"},
      {"subsizes",
       file(ok + "compression=\"zlib:12\" subblocks=\"9999,12\" " + Attachment(z.size()), z),
       "bad subblock sizes"},
      {"lz4short", file(ok + "compression=\"lz4:12\" " + Attachment(lz4.size()), lz4),
       "LZ4 data damaged"},  // decodes to 11 of the 12 bytes declared
      {"lz4bad", file(ok + "compression=\"lz4:12\" " + Attachment(4), "\xff\xff\xff\xff"),
       "LZ4 data damaged"},
      {"zlibbad", file(ok + "compression=\"zlib:12\" " + Attachment(6), "abcdef"),
       "zlib data damaged"},
      {"zstdshort", file(ok + "compression=\"zstd:12\" " + Attachment(zs.size()), zs),
       "zstd data damaged"},  // one frame of 11 bytes
      {"zstdlong", file(ok + "compression=\"zstd:10\" " + Attachment(zs.size()), zs),
       "zstd data damaged"},
      {"zstdbad", file(ok + "compression=\"zstd:12\" " + Attachment(6), "abcdef"),
       "zstd data damaged"},
      {"zstdratio", file(ok + "compression=\"zstd:2000000000\" " + Attachment(6), "abcdef"),
       "zstd data damaged"},
      {"ratio", file(ok + "compression=\"zlib:2000000000\" " + Attachment(6), "abcdef"),
       "zlib data damaged"},
      {"differs",
       file(ok + "compression=\"zlib:20\" subblocks=\"" + std::to_string(z.size()) + ",12\" " +
                Attachment(z.size()),
            z),
       "decompressed size differs"},
      {"tooshort", file(ok + Attachment(10), raw.substr(0, 10)), "XISF data block too short"},
  };
  // Each case overwrites the same file, so the name printed after a mismatch is what tells them
  // apart.
  for (const TCase& c : cases)
    EXPECT_EQ(ErrorOf(dir.Write("x.xisf", c.Bytes)), c.Message) << c.Name;
  // This path was never written. The words after the colon are the system's own text for a missing
  // file.
  EXPECT_EQ(ErrorOf(dir / "missing.xisf"), "cannot read the file: No such file or directory");
}

TEST(Xisf, MalformedXmlRaisesTheXmlReadersError) {
  TTempDir dir;
  // The Image tag has no closing bracket, so the header is not well-formed XML, while the
  // signature and the length before it are in order.
  std::string bytes = XisfFileBytes("<Image geometry=\"3:2:1\"", "");
  const std::string file = dir.Write("m.xisf", bytes);
  TXisfImage x;
  std::string error;
  // Broken XML arrives as an exception and not as a false result, so the helper ErrorOf cannot be
  // used here. Any normal return, true or false, reaches FAIL.
  try {
    (void)ReadXisf(file, x, error);
    FAIL() << "no XML error";
  } catch (const TTaviError& e) {
    // Just the beginning is compared, since the line number and the parser's words that follow are
    // not the point of the test.
    EXPECT_EQ(std::string(e.what()).rfind("XML error in the XISF header at line ", 0), 0u)
        << e.what();
  }
}
