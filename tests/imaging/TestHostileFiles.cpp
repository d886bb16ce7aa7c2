// Hostile and damaged files, made small by the test: each is refused with its
// own message by one of the readers' limits (header depth and element count,
// item size, memory budget, regular files only) instead of costing far more
// than its size, blocking or loading invented pixels.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "imaging/TaviCameraRaw.h"
#include "imaging/TaviImageLoad.h"
#include "imaging/TaviXisf.h"
#include "jobs/TaviJob.h"
#include "results/TaviWftMap.h"

namespace {

const std::string kGeometry = "geometry=\"360:1:1\" sampleFormat=\"UInt16\" ";

std::string Zeros16(int count) { return XisfUInt16(std::vector<uint16_t>(count, 0)); }

// A readable image followed by more header: what the readers must refuse is
// the header alone.
std::string ImageThen(const std::string& moreXml) {
  const std::string raw = Zeros16(360);
  return XisfFileBytes("<Image " + kGeometry + "location=\"attachment:@POS@:720\"/>" + moreXml,
                       raw);
}

std::string Nested(int levels) {
  std::string xml;
  for (int i = 0; i < levels; ++i) xml += "<a>";
  for (int i = 0; i < levels; ++i) xml += "</a>";
  return xml;
}

std::string Wide(int elements) {
  std::string xml;
  for (int i = 0; i < elements; ++i) xml += "<a/>";
  return xml;
}

// 720 bytes of samples declared with an item size far above the block.
std::string HugeItemSize() {
  const std::string block = ZlibCompress(Zeros16(360));
  return XisfFileBytes("<Image " + kGeometry +
                           "location=\"attachment:@POS@:" + std::to_string(block.size()) +
                           "\" compression=\"zlib+sh:720:4000000000000000000\"/>",
                       block);
}

// A few kilobytes that declare 4000 x 4000 samples: 16 MB of bytes and
// 128 MB of planes once decompressed.
std::string ZlibBomb() {
  const std::string block = ZlibCompress(std::string(4000 * 4000, '\0'));
  return XisfFileBytes(
      "<Image geometry=\"4000:4000:1\" sampleFormat=\"UInt8\" "
      "location=\"attachment:@POS@:" +
          std::to_string(block.size()) + "\" compression=\"zlib:16000000\"/>",
      block);
}

struct THostile {
  const char* Name;
  // Makes the file in the folder; returns its path and the expected error.
  std::function<std::pair<std::string, std::string>(const TTempDir&)> Make;
  int64_t MemoryBudget = kMachineMemory;
};

std::pair<std::string, std::string> Written(const TTempDir& dir, const std::string& name,
                                            const std::string& bytes, const std::string& error) {
  return {dir.Write(name, bytes), error};
}

std::string LoadError(const std::string& file, int64_t budget = kMachineMemory) {
  TTaviLoadOptions options;
  options.MemoryBudget = budget;
  TTaviRawImage image;
  std::string error;
  EXPECT_FALSE(LoadRawImage(file, options, image, error)) << file;
  EXPECT_TRUE(image.Planes[0].Empty());
  return error;
}

}  // namespace

TEST(HostileFiles, AreRefusedByTheReadersLimits) {
  const std::vector<THostile> cases = {
      {"100000 nested elements",
       [](const TTempDir& d) {
         return Written(d, "nested.xisf", ImageThen(Nested(100000)),
                        "the XISF header is nested too deeply (more than 100 levels)");
       }},
      {"200000 sibling elements",
       [](const TTempDir& d) {
         return Written(d, "wide.xisf", ImageThen(Wide(200000)),
                        "the XISF header has too many elements (more than 100000)");
       }},
      {"item size above the block",
       [](const TTempDir& d) {
         return Written(d, "item.xisf", HugeItemSize(), "bad compression item size");
       }},
      {"zlib bomb under a 64 MB budget",
       [](const TTempDir& d) {
         return Written(d, "bomb.xisf", ZlibBomb(), "bomb.xisf: not enough memory for this image");
       },
       int64_t(64) << 20},
      {"empty .xisf",
       [](const TTempDir& d) { return Written(d, "e.xisf", "", "not an XISF 1.0 file"); }},
      {"7-byte .xisf",
       [](const TTempDir& d) { return Written(d, "s.xisf", "XISF010", "not an XISF 1.0 file"); }},
      {"FIFO",
       [](const TTempDir& d) {
         const std::string path = d / "pipe.fits";
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return std::pair{path, "File not found: " + path + " (a FIFO, not a regular file)"};
       }},
      {"folder",
       [](const TTempDir& d) {
         const std::string path = d / "dir.xisf";
         ForceDirectories(path);
         return std::pair{path, "File not found: " + path + " (a folder, not a regular file)"};
       }},
  };
  for (const THostile& c : cases) {
    TTempDir dir;
    const auto [file, expected] = c.Make(dir);
    EXPECT_EQ(LoadError(file, c.MemoryBudget), expected) << c.Name;
  }
}

TEST(HostileFiles, TheSameBombFitsALargerBudgetAndLoads) {
  TTempDir dir;
  const std::string block = ZlibCompress(std::string(64 * 64, '\7'));
  const std::string file =
      dir.Write("small.xisf",
                XisfFileBytes("<Image geometry=\"64:64:1\" sampleFormat=\"UInt8\" "
                              "location=\"attachment:@POS@:" +
                                  std::to_string(block.size()) + "\" compression=\"zlib:4096\"/>",
                              block));
  TXisfImage x;
  std::string error;
  EXPECT_THROW((void)ReadXisf(file, x, error, 64 * 64 * 9 - 1), std::bad_alloc);
  ASSERT_TRUE(ReadXisf(file, x, error, 64 * 64 * 9)) << error;
  EXPECT_EQ(x.Planes[0][63][63], 7);
}

TEST(HostileFiles, UnreadableFilesSayWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TTempDir dir;
  const std::string fits = dir.Write("locked.fits", FitsUInt16File(TDoubleImage(16, 16)));
  const std::string xisf = dir.Write("locked.xisf", ImageThen(""));
  for (const std::string& file : {fits, xisf}) {
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    EXPECT_EQ(LoadError(file), ExtractFileName(file) + ": cannot read the file: Permission denied");
  }
}

TEST(HostileFiles, MapsAndJobFilesRefuseAFifo) {
  TTempDir dir;
  const std::string map = dir / "m.wft";
  const std::string job = dir / "job/";
  ForceDirectories(job);
  const std::string ini = job + "job.ini";
  ASSERT_EQ(::mkfifo(map.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
  TTaviWftData data;
  std::string error;
  EXPECT_FALSE(ReadWftMap(map, 0, 0, data, error));
  EXPECT_EQ(error, "file not found (a FIFO, not a regular file)");
  TTaviJob j;
  EXPECT_FALSE(j.Load(job, error));
  EXPECT_EQ(error, "no job.ini in " + job + " (a FIFO, not a regular file)");
  // A FIFO linked as an image is no image of the job.
  j.AddImage(map, {});
  EXPECT_EQ(j.CheckImages(), 1);
  EXPECT_EQ(j.Images[0].State, lisMissing);
}

TEST(HostileFiles, HeaderOnlyCameraRawFilesAreRefusedQuietly) {
  TAVI_FIXTURE(dng, "raw/exiftool_DNG.dng");
  if (!LoadLibRaw()) GTEST_SKIP() << LibRawStatusText();
  const std::string dir = ExtractFilePath(dng);
  struct TCase {
    const char* Name;
    const char* Size;  // the declared pixels
  };
  for (const TCase& c :
       {TCase{"exiftool_DNG.dng", "3474 x 2314"}, TCase{"exiftool_Nikon.nef", "3039 x 2014"},
        TCase{"exiftool_Panasonic.rw2", "3664 x 2754"}}) {
    const std::string file = dir + c.Name;
    testing::internal::CaptureStderr();
    const std::string error = LoadError(file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.Name;
    EXPECT_EQ(error.rfind(std::string("LibRaw: the file is too small for its ") + c.Size, 0), 0u)
        << c.Name << ": " << error;
    TTaviCameraRaw info;
    EXPECT_TRUE(CameraRawInfo(file, info)) << c.Name;  // the metadata is real
    EXPECT_FALSE(info.Camera.empty()) << c.Name;
  }
  // A real file cut short is refused as before, LibRaw's words in the text.
  TAVI_FIXTURE(real, "raw/tinydng_colorchart.dng");
  TTempDir tmp;
  const std::string cut = tmp.Write("cut.dng", ReadAll(real).substr(0, 2000000));
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadError(cut), "LibRaw unpack: Input/output error (unexpected end of file)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
