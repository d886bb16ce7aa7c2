/*
 * Checks TTaviJob from its job.ini on disk to the images, settings, results and calibration
 * masters it keeps. FullJob fills a job that several tests save and then load again or read key by
 * key, while other tests write job.ini by hand to see what Load makes of older, damaged or absurd
 * text. Tests that touch the disk do so in a temporary folder of their own and no job is shared
 * between tests, so their order does not matter. The one test that changes the process's current
 * directory puts it back before it checks anything.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "TaviTestSupport.h"
#include "calibration/TaviCalibLib.h"
#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"

namespace {

// Moves a file's last-write time by seconds.
void ShiftFileTime(const std::string& path, double seconds) {
  struct stat st;
  // A failing ASSERT returns from this helper only; the calling test is marked failed but runs on.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The sum is kept in integer nanoseconds because a double has 53 bits and would round a
  // present-day time of about 1.7e18 ns by a hundred or so; only the small shift passes through a
  // double.
  long long ns =
      st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec + static_cast<long long>(seconds * 1e9);
  // The first entry is the access time, which UTIME_OMIT leaves alone, the second the modification
  // time. The split into seconds and remainder holds for times from 1970 on, since a negative
  // remainder is not a valid tv_nsec.
  timespec times[2] = {{0, UTIME_OMIT},
                       {static_cast<time_t>(ns / 1000000000LL), ns % 1000000000LL}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The fractions are sums of powers of two (3.25 = 2 + 1 + 1/4), so they are exact as doubles and
// short as decimals, and a trip through text need not change them.
TTaviFrameQuality SomeQuality() {
  TTaviFrameQuality q;
  q.Valid = true;
  q.Stars = 42;
  q.Hfr = 2.5;
  q.Fwhm = 3.25;
  q.Ecc = 0.125;
  q.Bg = 1000;
  q.Noise = 12.5;
  q.Peak = 65535;
  q.Sat = 0;
  q.Score = 0.75;
  return q;
}

// A job with something in every field that the job file stores.
TTaviJob FullJob(const TTempDir& dir) {
  TTaviJob job;
  job.Folder = dir / "job/";
  job.Name = "Mirror 1";
  job.Created = ParseDateTimeText("2024-05-01 21:07:33");
  job.Module = "TaviRoddier";
  job.SetModule = "TaviRoddier";
  job.Preset = "fast";
  job.State = "done";
  // The two escapes are the UTF-8 bytes of one letter, so the name tests text beyond ASCII. A hex
  // escape runs on as long as hex digits follow; it ends here because r is not one.
  job.Profile.Name = "Newton f\xC3\xBCr 200";
  job.Profile.PixelUm = 3.76;
  job.Profile.TestType = lttSinglePass;
  job.Profile.Channel = "green";
  // The first image sets the source folder to img/, so this file is stored as intra.fits while
  // other/dark.fits keeps its full path. The contents differ in length (4, 5 and 1 bytes) so that
  // stored sizes can be told apart.
  job.AddImage(dir.Write("img/intra.fits", "1234"), {"Side=INTRA", "PairId=3"});
  job.AddImage(dir.Write("img/extra.fits", "12345"), {"Side=EXTRA", "PairId=3", "Note="});
  job.AddImage(dir.Write("other/dark.fits", "1"), {});
  // Never written to disk, so its size and time are unknown and its state becomes missing.
  job.AddImage(dir / "img/gone.fits", {});
  job.Images[0].Use = liuReference;
  job.Images[0].Quality = SomeQuality();
  job.Images[2].Use = liuRejectedManual;
  job.Images[3].Use = liuStacked;
  job.SetSection("Set") = {"Method=multiframe", "Empty="};
  job.SetSection("Registration");  // empty, kept as a section
  job.Result = {"Status=ok", "RmsNm=35.2", "Wft=out/TaviRoddier/map.wft"};
  // Entries 0 and 2 are filled, one inside the job folder and one outside it; the empty ones must
  // leave no key in the file.
  job.Masters = {dir / "job/masters/dark.fits", "", "/lib/flatdark.fits", ""};
  job.CalibInfo = "dark: 10 frames\nflat dark: 5 frames";
  return job;
}

}  // namespace

TEST(Job, SavedAndLoadedIsTheSameJob) {
  TTempDir dir;
  TTaviJob job = FullJob(dir);
  // Gives the images of this side their states before the comparison. The loaded job gets its
  // lisMissing from Load alone, as CheckImages is not called on it here.
  job.CheckImages();
  std::string error;
  ASSERT_TRUE(job.Save(error)) << error;
  TTaviJob back;
  ASSERT_TRUE(back.Load(dir / "job", error)) << error;
  EXPECT_TRUE(back == job);
  EXPECT_EQ(back.Images[1].Settings, job.Images[1].Settings);
  EXPECT_EQ(back.CalibInfo, job.CalibInfo);
  EXPECT_EQ(back.Images[3].State, lisMissing);

  // Saved again, the file is byte for byte the same.
  std::string first = ReadAll(job.JobIniPath());
  // This overwrites the file that job wrote, as both have the same folder, so the first text has
  // to be read before it.
  ASSERT_TRUE(back.Save(error));
  EXPECT_EQ(ReadAll(job.JobIniPath()), first);
}

TEST(Job, JobFileLayout) {
  TTempDir dir;
  TTaviJob job = FullJob(dir);
  std::string error;
  ASSERT_TRUE(job.Save(error));
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(job.JobIniPath()));
  // The set sections come last and by name: Registration stands before Set although FullJob makes
  // Set first.
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Job", "Profile", "Images", "Image1",
                                                      "Image2", "Image3", "Image4", "Calibration",
                                                      "Result", "Set.Registration", "Set.Set"}));
  EXPECT_EQ(ini.SectionKeys("Job"),
            (std::vector<std::string>{"Version", "Name", "Created", "Module", "SetModule", "Preset",
                                      "State"}));
  EXPECT_EQ(ini.ReadString("Job", "Created"), "2024-05-01 21:07:33");
  EXPECT_EQ(ini.ReadString("Images", "SourceDir"), dir / "img/");
  EXPECT_EQ(ini.ReadString("Image1", "File"), "intra.fits");
  EXPECT_EQ(ini.ReadString("Image3", "File"), dir / "other/dark.fits");
  // The job's own keys come first, then the method's settings in their given order. Note has an
  // empty value and still keeps its key.
  EXPECT_EQ(ini.SectionKeys("Image2"),
            (std::vector<std::string>{"File", "Size", "TimeUtc", "Side", "PairId", "Note"}));
  EXPECT_EQ(ini.ReadString("Image2", "Size"), "5");
  EXPECT_EQ(ini.ReadString("Image4", "Size"), "-1");
  EXPECT_EQ(ini.ReadString("Image4", "TimeUtc"), "");
  EXPECT_EQ(ini.ReadString("Image1", "Use"), "reference");
  EXPECT_EQ(ini.ReadString("Image4", "Use"), "stacked");
  EXPECT_FALSE(ini.ValueExists("Image2", "Use"));      // used is left out
  EXPECT_FALSE(ini.ValueExists("Image2", "Quality"));  // not measured
  EXPECT_EQ(ini.ReadString("Image1", "Quality"), QualityToText(SomeQuality()));
  EXPECT_EQ(ini.SectionKeys("Calibration"), (std::vector<std::string>{"Dark", "FlatDark", "Info"}));
  // A line break would end the ini value, so the lines are joined with a bar between blanks and
  // split again on loading.
  EXPECT_EQ(ini.ReadString("Calibration", "Info"), "dark: 10 frames | flat dark: 5 frames");
}

TEST(Job, CreateFolderNumbersJobsOfTheSameMinute) {
  TTempDir dir;
  std::string error;
  TTaviJob a, b, c, blank;
  ASSERT_TRUE(a.CreateFolder(dir.Path(), "M1", error)) << error;
  ASSERT_TRUE(b.CreateFolder(dir.Path(), "M1", error));
  ASSERT_TRUE(c.CreateFolder(dir.Path(), " A/B:C ", error));
  ASSERT_TRUE(blank.CreateFolder(dir.Path(), "   ", error));
  // Without a common minute the second job would get no number, so the test is skipped instead of
  // failing. The names of c and blank are checked without the stamp's value, so a minute that
  // changes later does no harm.
  if (ExtractFileName(ExcludeTrailingSeparator(a.Folder)).substr(0, 11) !=
      ExtractFileName(ExcludeTrailingSeparator(b.Folder)).substr(0, 11))
    GTEST_SKIP() << "the minute changed between the two jobs";
  std::string stamp = ExtractFileName(ExcludeTrailingSeparator(a.Folder)).substr(0, 11);
  EXPECT_EQ(a.Folder, dir / ("Jobs/" + stamp + "-M1/"));
  EXPECT_EQ(b.Folder, dir / ("Jobs/" + stamp + "-M1-2/"));
  // The outer blanks are trimmed, and the slash and colon, which would break a path, become
  // underscores. A name of blanks alone leaves just the 11 characters of the stamp, without a
  // dash.
  EXPECT_EQ(ExtractFileName(ExcludeTrailingSeparator(c.Folder)).substr(11), "-A_B_C");
  EXPECT_EQ(ExtractFileName(ExcludeTrailingSeparator(blank.Folder)).size(), 11u);
  EXPECT_EQ(a.Name, "M1");
  EXPECT_GT(a.Created, 0);
  EXPECT_TRUE(DirectoryExists(a.Folder + "sets"));
  EXPECT_TRUE(DirectoryExists(a.Folder + "out"));
  // CreateFolder makes the folders but writes no job file; that takes a Save.
  EXPECT_FALSE(FileExists(a.JobIniPath()));
  ASSERT_TRUE(a.Save(error));
  TTaviJob reopened;
  ASSERT_TRUE(reopened.Load(a.Folder, error));
  EXPECT_TRUE(reopened == a);

  TTaviJob bad;
  // A plain file stands where the data folder should be, so no folder can be made below it. Folder
  // is set even on failure, as the message quotes it.
  dir.Write("file", "x");
  EXPECT_FALSE(bad.CreateFolder(dir / "file", "X", error));
  EXPECT_EQ(error, "cannot create the job folder " + bad.Folder);
}

TEST(Job, FolderPaths) {
  TTaviJob job;
  EXPECT_EQ(job.JobIniPath(), "");
  job.Folder = "/data/Jobs/j/";
  EXPECT_EQ(job.JobIniPath(), "/data/Jobs/j/job.ini");
  EXPECT_EQ(job.SetsFolder(), "/data/Jobs/j/sets/");
  EXPECT_EQ(job.OutFolder("Tavi:Ronchi"), "/data/Jobs/j/out/Tavi_Ronchi/");
  EXPECT_EQ(job.JobRelativePath("/data/Jobs/j/stack/stack-1.fits"), "stack/stack-1.fits");
  // The folder is compared with its closing separator, so the neighbour jx does not count as lying
  // inside j.
  EXPECT_EQ(job.JobRelativePath("/data/Jobs/jx/a.fits"), "/data/Jobs/jx/a.fits");
  job.Result = {"Wft=out/TaviIF/map.wft", "Abs=/x/p.txt", "=skip"};
  // Keys are found whatever their case. A relative value is resolved against the job folder, an
  // absolute one is returned as it is, and a missing key gives an empty text, not the bare folder.
  EXPECT_EQ(job.ResultPath("wft"), "/data/Jobs/j/out/TaviIF/map.wft");
  EXPECT_EQ(job.ResultPath("Abs"), "/x/p.txt");
  EXPECT_EQ(job.ResultPath("Missing"), "");
}

TEST(Job, ImagesRelativeToTheSourceFolderAndRebased) {
  TTaviJob job;
  job.AddImage("/data/a.fits", {});
  EXPECT_EQ(job.SourceDir, "/data/");
  EXPECT_EQ(job.Images[0].File, "a.fits");
  EXPECT_EQ(job.Images[0].Size, -1);
  EXPECT_EQ(job.Images[0].TimeUtc, 0);
  job.AddImage("/x/b.fits", {});
  // The path is normalised before it is compared with the source folder: /data/sub/../c.fits
  // becomes /data/c.fits and is stored as c.fits.
  job.AddImage("/data/sub/../c.fits", {});
  EXPECT_EQ(job.Images[1].File, "/x/b.fits");
  EXPECT_EQ(job.Images[2].File, "c.fits");
  EXPECT_EQ(job.ImagePath(0), "/data/a.fits");
  // Rebasing changes how the paths are written, not which files they mean: a.fits now needs its
  // full path, b.fits becomes relative, and ImagePath(1) still gives /x/b.fits.
  job.RebaseImages("/x");
  EXPECT_EQ(job.SourceDir, "/x/");
  EXPECT_EQ(job.Images[0].File, "/data/a.fits");
  EXPECT_EQ(job.Images[1].File, "b.fits");
  EXPECT_EQ(job.ImagePath(1), "/x/b.fits");
}

TEST(Job, ImageSettings) {
  TTaviJob job;
  job.AddImage("/d/a.fits", {"=orphan", "noequals", "Side=intra", "side=second"});
  // The first line whose key matches without regard to case wins. Lines without a key or an equals
  // sign are kept in the list but never found, not even by an empty key.
  EXPECT_EQ(job.ImageSetting(0, "SIDE"), "intra");
  EXPECT_EQ(job.ImageSetting(0, ""), "");
  EXPECT_EQ(job.ImageSetting(0, "noequals"), "");
  // An existing setting is replaced in its place and takes the new spelling of the key, a new one
  // is appended, and an empty value for an absent key adds nothing.
  job.SetImageSetting(0, "side", "extra");
  job.SetImageSetting(0, "PairId", "2");
  job.SetImageSetting(0, "Absent", "");
  EXPECT_EQ(job.Images[0].Settings, (std::vector<std::string>{"=orphan", "noequals", "side=extra",
                                                              "side=second", "PairId=2"}));
  // An empty value removes the first match only, so the second line with that key comes to light.
  job.SetImageSetting(0, "SIDE", "");
  EXPECT_EQ(job.ImageSetting(0, "side"), "second");
}

TEST(Job, CheckImagesAllowsTwoAndAHalfSeconds) {
  TTempDir dir;
  TTaviJob job;
  std::string a = dir.Write("a.fits", "aaaa");
  std::string b = dir.Write("b.fits", "bbbb");
  std::string c = dir.Write("c.fits", "cccc");
  std::string d = dir.Write("d.fits", "dddd");
  for (const std::string& f : {a, b, c, d}) {
    // Stored times are whole seconds; start the files on one.
    timespec times[2] = {{0, UTIME_OMIT}, {1714597653, 0}};
    // The time has to be set before AddImage, which records the file's size and time for later
    // checks.
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    job.AddImage(f, {});
  }
  job.AddImage(dir / "missing.fits", {});
  EXPECT_EQ(job.CheckImages(), 1);
  // 2 s lies within the tolerance of 2.5 s and 3 s beyond it, so a stays ok and b counts as
  // changed.
  ShiftFileTime(a, 2);
  ShiftFileTime(b, 3);
  // One byte longer than recorded; writing it also gives it a new time, so it differs in both.
  dir.Write("c.fits", "ccccc");
  job.Images[3].Size = -1;  // unknown size and time: fine whenever the file exists
  job.Images[3].TimeUtc = 0;
  ShiftFileTime(d, 100);
  // The result counts the images that are not ok: b and c changed, and the missing one.
  EXPECT_EQ(job.CheckImages(), 3);
  std::vector<TTaviImageState> states;
  for (const TTaviJobImage& img : job.Images) states.push_back(img.State);
  EXPECT_EQ(states,
            (std::vector<TTaviImageState>{lisOk, lisChanged, lisChanged, lisOk, lisMissing}));
}

TEST(Job, FindImageFolderNeedsEveryRelativeImage) {
  TTempDir dir;
  TTaviJob job;
  job.AddImage(dir / "old/a.fits", {});
  job.AddImage(dir / "old/sub/b.fits", {});
  job.AddImage("/nowhere/abs.fits", {});
  dir.Write("new/a.fits", "a");
  int missing = 0;
  // b.fits is stored as sub/b.fits and is not yet below the new folder, so the search fails with
  // one missing and must leave SourceDir as it was.
  EXPECT_FALSE(job.FindImageFolder(dir / "new", missing));
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(job.SourceDir, dir / "old/");
  dir.Write("new/sub/b.fits", "b");
  EXPECT_TRUE(job.FindImageFolder(dir / "new", missing));  // only the absolute one is missing
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(job.SourceDir, dir / "new/");
  EXPECT_EQ(job.Images[1].State, lisOk);  // added while missing: nothing to compare
  EXPECT_EQ(job.Images[2].State, lisMissing);
}

TEST(Job, MethodSettingsUnderTheJobsOwnKeysNeverOverwriteThem) {
  TTempDir dir;
  TTaviJob job;
  job.Folder = dir.Path();
  // These settings share the image's section with the job's own keys. All but Gain are dropped, so
  // the size stays the 3 bytes of the file instead of 9 and the quality stays unmeasured.
  job.AddImage(dir.Write("a.fits", "abc"), {"Quality=high", "Time=5", "Use=1", "Size=9", "Gain=2"});
  job.Images[0].Use = liuRejectedManual;
  std::string error;
  ASSERT_TRUE(job.Save(error));
  TTaviJob back;
  ASSERT_TRUE(back.Load(dir.Path(), error));
  ASSERT_EQ(back.Images.size(), 1u);
  EXPECT_EQ(back.Images[0].Settings, (std::vector<std::string>{"Gain=2"}));
  EXPECT_EQ(back.Images[0].Use, liuRejectedManual);
  EXPECT_EQ(back.Images[0].Size, 3);
  EXPECT_FALSE(back.Images[0].Quality.Valid);
}

TEST(Job, DamagedJobFilesLoadWithDefaults) {
  struct TCase {
    std::string text;
    size_t images;
  };
  const std::string longLine(2 * 1024 * 1024, 'x');
  // Only the image sections that exist become images, up to the count.
  const TCase cases[] = {
      {"[Images]\nCount=-3\n[Image1]\nFile=a.fits\n", 0},
      {"", 0},
      {"[Job]\nName=only\n", 0},
      {"[Images]\nCount=100000\n[Image1]\nFile=a.fits\n[Image3]\nFile=c.fits\n", 2},
      {"[Images]\nCount=3\n[Image3]\nFile=c.fits\n[Image01]\nFile=x\n[Image2]\nFile=b\n", 2},
      {"[Images]\nCount=1\n[Image1]\nFile=" + longLine +
           "\nSize=1e3\nTimeUtc=yesterday\n"
           "Use=lost\nQuality=;;=;Stars=x\n[Profile]\nDiameterMm=2,5\nTestType=\n",
       1},
  };
  // Examples of the expected numbers: a count of 100000 with sections 1 and 3 gives 2 images
  // without filling the gaps, and with a count of 3 the section Image01 is not taken for Image1,
  // so again 2 remain.
  for (const TCase& c : cases) {
    TTempDir dir;
    dir.Write("job.ini", c.text);
    TTaviJob job;
    std::string error;
    ASSERT_TRUE(job.Load(dir.Path(), error));
    EXPECT_EQ(job.Images.size(), c.images) << c.text.substr(0, 60);
    // Images follow the number of their section, not its place in the file: c.fits comes second
    // even where Image3 is written before Image2.
    if (c.images == 2) {
      EXPECT_EQ(job.Images[1].File, "c.fits");
    }
    EXPECT_EQ(job.State, "new");
    EXPECT_EQ(job.Created, 0);
    EXPECT_EQ(job.Profile, DefaultProfile());
    if (c.images == 1) {
      EXPECT_EQ(job.Images[0].File.size(), longLine.size());
      // Text that is no plain number falls back to the value for unknown: 1e3 gives -1 and
      // yesterday gives 0. The unknown use lost becomes used.
      EXPECT_EQ(job.Images[0].Size, -1);
      EXPECT_EQ(job.Images[0].TimeUtc, 0);
      EXPECT_EQ(job.Images[0].Use, liuUsed);
      EXPECT_TRUE(job.Images[0].Quality.Valid);
      // A name of 2 MiB is longer than a file system accepts; the failed lookup has to end as
      // missing, not as an error of Load.
      EXPECT_EQ(job.Images[0].State, lisMissing);
    }
  }
}

TEST(Job, HostileJobFilesAreRefusedAndLineBreaksNeverStored) {
  // 105 bytes that once asked for 50 million empty images (10 GB).
  const std::string absurd =
      "[Job]\nName=hostile\nState=new\n[Images]\nSourceDir=/tmp\nCount=2147483647\n"
      "[Image50000000]\nFile=a.fits\nSize=1\n";
  ASSERT_EQ(absurd.size(), 105u);
  // The counts are the largest 32-bit integer, one above the limit, a number too large for 64
  // bits, and no number at all. The message quotes the text as written, so nothing may be wrapped
  // or cut on the way.
  for (const std::string& count : {std::string("2147483647"), std::string("100001"),
                                   std::string("99999999999999999999"), std::string("many")}) {
    TTempDir dir;
    std::string text = absurd;
    text.replace(text.find("2147483647"), 10, count);
    dir.Write("job.ini", text);
    TTaviJob job;
    std::string error;
    EXPECT_FALSE(job.Load(dir.Path(), error)) << count;
    EXPECT_EQ(error, "job.ini in " + dir.Path() + ": an image count of " + count +
                         " is not plausible (a job holds at most 100000)");
    EXPECT_TRUE(job.Images.empty());
  }
  // Within the limit only the sections that exist count; one beyond the count is not read.
  TTempDir dir;
  // A count of exactly 100000 is accepted. Image50000000 lies beyond it and is passed over, which
  // leaves Image7 as the single image.
  std::string text = absurd;
  text.replace(text.find("2147483647"), 10, "100000");
  dir.Write("job.ini", text + "[Image7]\nFile=b.fits\n");
  TTaviJob job;
  std::string error;
  ASSERT_TRUE(job.Load(dir.Path(), error)) << error;
  ASSERT_EQ(job.Images.size(), 1u);
  EXPECT_EQ(job.Images[0].File, "b.fits");

  // A name with a line break is refused, not stored with a blank in its place.
  EXPECT_EQ(job.AddImage(dir / "a\nb.fits", {}), -1);
  EXPECT_EQ(job.AddImage(dir / "c\r.fits", {}), -1);
  // Index 1 follows the one loaded image, so the two refused names took no place in the list.
  EXPECT_EQ(job.AddImage(dir / "d.fits", {}), 1);
  ASSERT_TRUE(job.Save(error)) << error;
  EXPECT_EQ(ReadAll(job.JobIniPath()).find("a b.fits"), std::string::npos);
  // Loading into a job that already has images replaces them: 2 afterwards, not 4.
  ASSERT_TRUE(job.Load(dir.Path(), error)) << error;
  EXPECT_EQ(job.Images.size(), 2u);
}

TEST(Job, RelativeMastersOfOlderJobFilesAreResolvedOnReading) {
  TTempDir dir;
  const std::string inJob = dir.Write("job/masters/master-flat-1.fits", "x");
  const std::string elsewhere = dir.Write("data/Masters/master-dark-2.fits", "x");
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.Path());
  dir.Write("job/job.ini",
            "[Calibration]\nFlat=masters/master-flat-1.fits\nDark=data/Masters/master-dark-2.fits\n"
            "Bias=gone/master-bias-3.fits\n");
  TTaviJob job;
  std::string error;
  // The outcome is held back until the directory is restored, because a failing ASSERT leaves the
  // test at once and later tests would start in a deleted folder.
  const bool loaded = job.Load(dir / "job", error);
  std::filesystem::current_path(here);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(job.Masters[lckFlat], inJob);      // beside the job
  EXPECT_EQ(job.Masters[lckDark], elsewhere);  // as the older program meant it
  // Found in neither place, so the path is taken as relative to the job folder.
  EXPECT_EQ(job.Masters[lckBias], dir / "job/gone/master-bias-3.fits");
}

TEST(Job, StoredSetSectionsWithoutSetModuleBelongToTheModule) {
  TTempDir dir;
  // The prefix of set sections is matched in either case. Set.Images belongs to the module and is
  // separate from the job's own Images section, despite the same key Count.
  dir.Write("job.ini",
            "[Job]\nModule=TaviRonchi\n[set.Images]\nCount=2\n[Set.Image1]\nFile=x\n"
            "[Calibration]\nInfo=a | b |  c\n");
  TTaviJob job;
  std::string error;
  ASSERT_TRUE(job.Load(dir.Path(), error));
  EXPECT_EQ(job.SetModule, "TaviRonchi");
  EXPECT_EQ(job.SetSection("IMAGES"), (std::vector<std::string>{"Count=2"}));
  EXPECT_EQ(job.SetSections.size(), 2u);
  // The text is split at a bar with one blank on each side, so the second blank before c belongs
  // to the line and stays.
  EXPECT_EQ(job.CalibInfo, "a\nb\n c");
}

TEST(Job, SaveAndLoadFailures) {
  TTempDir dir;
  TTaviJob job;
  std::string error;
  EXPECT_FALSE(job.Save(error));
  EXPECT_EQ(error, "the job has no folder");
  EXPECT_FALSE(job.Load(dir / "empty", error));
  EXPECT_EQ(error, "no job.ini in " + dir / "empty/");

  job = FullJob(dir);
  ASSERT_TRUE(job.Save(error));
  std::string before = ReadAll(job.JobIniPath());
  // A folder in the way of the temporary file makes the write fail, even for root.
  ASSERT_TRUE(ForceDirectories(job.JobIniPath() + ".tmp/x"));
  // The new name would show in the file if the failed Save had touched it. The old text survives
  // because the new one goes to the temporary file first.
  job.Name = "changed";
  EXPECT_FALSE(job.Save(error));
  EXPECT_NE(error.find("job.ini"), std::string::npos) << error;
  EXPECT_EQ(ReadAll(job.JobIniPath()), before);
}
