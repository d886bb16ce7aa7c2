/*
 * Follows a set file on its way back into a job. ReadSet turns the file into a profile, images and
 * stored sections; ProfileAfterTakeOver and MergeKeptImages settle what the open job keeps against
 * it; TakeOverSet shows the combined effect on a page, including the saved job. Many tests first
 * write a set with WriteJobSet and then read it, so the two directions are held to the same keys.
 * What a set cannot express, such as rejected images, masters or results, must come from the job.
 */
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "jobs/TaviSetAdapters.h"
#include "jobs/TaviSetProfiles.h"
#include "modules/TaviModules.h"

namespace {

// The job page as a take-over sees it.
class TFakePage : public TTaviTakeOverContext {
 public:
  // Null stands for a page without an open job.
  TTaviJob* Job = nullptr;
  std::vector<std::string> Lines;
  int Refreshes = 0;
  TTaviJob* OpenJob() override { return Job; }
  void Log(const std::string& line) override { Lines.push_back(line); }
  void JobChanged() override { ++Refreshes; }
};

// The values differ from the defaults, such as conic -1, 550 nm, pixel size 0 and channel auto, so
// a key lost on the way shows up as a default.
TTaviProfile Optics(TTaviTestType type) {
  TTaviProfile p;
  p.Name = "Mirror";
  p.DiameterMm = 250;
  p.FocalMm = 1200;
  // Zero leaves the radius to be derived as twice the focal length, here 2400.
  p.RocMm = 0;
  p.ConicTarget = -0.9;
  p.ObstructionRatio = 0.2;
  p.WavelengthNm = 632.8;
  p.TestType = type;
  p.PixelUm = 4.5;
  p.Channel = "green";
  p.RotationDeg = 45;
  return p;
}

TTaviJob JobWithImages(const TTempDir& dir, const TTaviProfile& profile, int n) {
  TTaviJob job;
  job.Folder = dir / "job/";
  job.Name = "J";
  job.Profile = profile;
  for (int i = 0; i < n; ++i)
    job.AddImage(dir.Write("img/f" + std::to_string(i) + ".fits", "x"),
                 {"Side=" + std::string(i % 2 ? "extra" : "intra"), "PairId=1", "Exposure=0.5"});
  return job;
}

// Compares images by resolved path, because File may be relative to a source folder that differs
// between two jobs.
std::vector<std::string> ImagePaths(const TTaviJob& job) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < job.Images.size(); ++i)
    paths.push_back(job.ImagePath(static_cast<int>(i)));
  return paths;
}

}  // namespace

TEST(SetRead, WrittenAndReadBackGivesTheProfileAndImagesOfEveryModule) {
  struct TCase {
    TTaviModuleId module;
    TTaviTestType type;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*expect)(TTaviProfile&);  // what the module's keys make of Optics(type)
  };
  const TCase cases[] = {
      {lmRonchi, lttSinglePass,
       [](TTaviProfile& p) {
         // A value the set does not carry comes back as the default, not as the one the writer
         // had.
         p.ConicTarget = -1;
         p.PixelUm = 0;  // neither is a Ronchi key
         p.RotationDeg = 0;
       }},
      {lmIF, lttAutocollimation,
       [](TTaviProfile& p) {
         // This set stores the radius itself, so the derived 2 * 1200 returns as an explicit
         // value.
         p.RocMm = 2400;
         p.PixelUm = 0;
       }},
      // The tests at the centre of curvature carry the mirror (here another
      // name than the set's) and its turn on the stand.
      {lmSH, lttCoc,
       [](TTaviProfile& p) {
         p.RocMm = 2400;  // FocalMm 1200 comes back as half the radius
         p.MirrorName = "Mirror";
       }},
      {lmSH, lttAutocollimation, [](TTaviProfile& p) { p.MirrorName = "Mirror"; }},
      {lmFoucault, lttCoc,
       [](TTaviProfile& p) {
         p.RocMm = 2400;
         p.PixelUm = 0;
         p.MirrorName = "Mirror";
       }},
      {lmRoddier, lttAutocollimation,
       [](TTaviProfile& p) {
         // A Roddier set has no key for the conic, the channel or the rotation, so these three
         // fall back to their defaults.
         p.ConicTarget = -1;
         p.Channel = "auto";
         p.RotationDeg = 0;
       }},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    TTaviJob job = JobWithImages(dir, Optics(c.type), 3);
    std::string path, error;
    ASSERT_TRUE(WriteJobSet(job, c.module, path, error)) << error;
    TTaviJob back;
    // A folder other than the writer's shows that ReadSet keeps the job's own Folder and takes
    // SourceDir from where the set lies.
    back.Folder = dir / "other/";
    ASSERT_TRUE(ReadSet(back, path, error)) << error;
    TTaviProfile expected = Optics(c.type);
    // The interferogram set carries a title. For the others the name falls back to the file name
    // without its extension, and WriteJobSet names the file job.
    expected.Name = c.module == lmIF ? "Mirror" : "job";
    c.expect(expected);
    EXPECT_EQ(back.Profile, expected) << ModuleDef(c.module).Name;
    EXPECT_EQ(back.Name, expected.Name);
    EXPECT_EQ(back.Module, ModuleDef(c.module).Name);
    EXPECT_EQ(back.SetModule, back.Module);
    EXPECT_EQ(back.Folder, dir / "other/");
    EXPECT_EQ(back.SourceDir, dir / "job/sets/");
    EXPECT_EQ(ImagePaths(back), ImagePaths(job)) << ModuleDef(c.module).Name;
    for (size_t i = 0; i < job.Images.size(); ++i) {
      // This also covers the channel that a Ronchi set writes into each image section: it has to
      // move into the profile and must not stay behind as an image setting.
      EXPECT_EQ(back.Images[i].Settings, job.Images[i].Settings) << ModuleDef(c.module).Name;
      EXPECT_EQ(back.Images[i].State, lisOk);
    }
  }
}

TEST(SetRead, RonchiChannelIsTheProfilesWhenEveryImageHasIt) {
  struct TCase {
    std::string channels[3];
    std::string profileChannel;
    bool imagesKeepIt;
  };
  // In the first case the three spellings count as the same channel, so it moves to the profile
  // and the images lose the key. In the second, one differing image makes the profile auto and
  // each image keeps its own. In the third no image names a channel, which also gives auto.
  const TCase cases[] = {
      {{"red", "RED", " red"}, "red", false},
      {{"red", "green", "red"}, "auto", true},
      {{"", "", ""}, "auto", false},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    std::string text = "[Set]\nCount=3\n";
    for (int k = 0; k < 3; ++k) {
      text += "[Image" + std::to_string(k + 1) + "]\nFile=f.fits\n";
      if (!c.channels[k].empty()) text += "Channel=" + c.channels[k] + "\n";
    }
    std::string path = dir.Write("x.ronchiset", text);
    TTaviJob job;
    std::string error;
    ASSERT_TRUE(ReadSet(job, path, error));
    EXPECT_EQ(job.Profile.Channel, c.profileChannel);
    // Index 1 is the section Image2, so the middle entry of the case is the one compared.
    EXPECT_EQ(job.ImageSetting(1, "Channel"), c.imagesKeepIt ? c.channels[1] : "");
  }
}

TEST(SetRead, OptionsPathKeysAndImagesOutsideTheFolder) {
  TTempDir dir;
  // Puts the special cases into one set: a section Image7 beyond Count=3, relative and absolute
  // files, path keys with and without a value, numbers that do not parse, options no profile knows
  // and an empty section.
  std::string path = dir.Write(
      "sets/my.shset",
      "[SHSet]\nVersion=3\n[Images]\nCount=3\nSort=name\n[Image1]\nFile=../up/a.fits\nGain=2\n"
      "[Image2]\nFile=/abs/b.fits\n[Image3]\nFile=c.fits\n[Image7]\nFile=stale.fits\n"
      "[Dark]\nFile=dark.fits\nDark2=../d2.fits\nFlat1=\nCalFile=cal/c.fits\nDarkX=x.fits\n"
      "[System]\nDiameterMm=abc\nFocalMm=1,5\nLenslets=30\n[Empty]\n");
  TTaviJob job;
  // Fills the job beforehand to see what reading replaces: name and creation time stay, while the
  // masters and the four images go.
  job.Name = "kept";
  job.Created = 45000;
  job.Masters[0] = "/m/dark.fits";
  job.Images.resize(4);
  std::string error;
  ASSERT_TRUE(ReadSet(job, path, error));
  EXPECT_EQ(job.Name, "kept");
  EXPECT_EQ(job.Created, 45000);
  EXPECT_FALSE(job.HasMasters());
  // Neither abc nor 1,5 is accepted as a number, so the defaults 200 and 1000 apply; the decimal
  // comma is not cut down to 1.
  EXPECT_EQ(job.Profile.DiameterMm, 200);
  EXPECT_EQ(job.Profile.FocalMm, 1000);
  EXPECT_EQ(job.Profile.Name, "my");
  // Relative files are resolved against the folder of the set, dir/sets, so ../up/a.fits becomes
  // dir/up/a.fits.
  EXPECT_EQ(ImagePaths(job),
            (std::vector<std::string>{dir / "up/a.fits", "/abs/b.fits", dir / "sets/c.fits"}));
  EXPECT_EQ(job.Images[0].File, dir / "up/a.fits");  // outside the set's folder: absolute
  EXPECT_EQ(job.Images[2].File, "c.fits");
  EXPECT_EQ(job.CheckImages(), 3);  // a set naming files that do not exist
  EXPECT_EQ(job.SetSection("SHSet"), (std::vector<std::string>{"Version=3"}));
  // Count is left out of the stored section because it follows from the images and is written
  // anew.
  EXPECT_EQ(job.SetSection("Images"), (std::vector<std::string>{"Sort=name"}));
  // Path keys are stored as absolute paths, so they still point to the same files when the set is
  // written into another folder. An empty path stays empty, and DarkX is no path key, so its value
  // is left as it was.
  EXPECT_EQ(
      job.SetSection("Dark"),
      (std::vector<std::string>{"File=" + dir / "sets/dark.fits", "Dark2=" + dir / "d2.fits",
                                "Flat1=", "CalFile=" + dir / "sets/cal/c.fits", "DarkX=x.fits"}));
  // Profile keys are taken out of the stored section even when their value could not be read.
  EXPECT_EQ(job.SetSection("System"), (std::vector<std::string>{"Lenslets=30"}));
  EXPECT_TRUE(job.SetSections.count("Empty"));
  EXPECT_FALSE(job.SetSections.count("Image7"));
  EXPECT_FALSE(job.SetSections.count("Sensor"));  // only profile keys, never written
}

TEST(SetRead, RefusedSetsLeaveTheJobAlone) {
  TTempDir dir;
  TTaviJob job;
  job.Name = "mine";
  job.AddImage("/x/a.fits", {});
  std::string error;
  EXPECT_FALSE(ReadSet(job, dir / "none.ifset", error));
  EXPECT_EQ(error, "set not found: " + dir / "none.ifset");
  // The content looks like a set, but the extension decides, and an unknown one is refused before
  // the job is touched.
  EXPECT_FALSE(ReadSet(job, dir.Write("x.fits", "[Set]\n"), error));
  EXPECT_EQ(error, "unknown set: x.fits");
  EXPECT_EQ(job.Images.size(), 1u);

  // A huge count adds no empty images; an empty set gives a job without images.
  ASSERT_TRUE(ReadSet(job, dir.Write("big.IFSET", "[Images]\nCount=2147483647\n[Image1]\nFile=a\n"),
                      error));
  // Images come from the sections present and not from the count, so 2147483647 yields the single
  // Image1. The upper-case extension is accepted too.
  EXPECT_EQ(job.Images.size(), 1u);
  ASSERT_TRUE(ReadSet(job, dir.Write("empty.roddierset", ""), error));
  EXPECT_TRUE(job.Images.empty());
  EXPECT_EQ(job.Module, "TaviRoddier");
}

TEST(SetRead, PathKeys) {
  // Case does not matter, and a master key needs a number of at least 1, with a leading zero
  // allowed. Profile in the second list ends in the letters of file and still is no path key, so a
  // plain suffix test would be wrong.
  for (const char* key : {"File", "calfile", "ImageFile", "Flat2", "FLATDARK1", "dark10", "Bias01"})
    EXPECT_TRUE(IsPathKey(key)) << key;
  for (const char* key : {"Dark", "Dark0", "Dark-1", "Flat1x", "Darks1", "Bias 1", "Profile", ""})
    EXPECT_FALSE(IsPathKey(key)) << key;
  EXPECT_EQ(ResolveSetPath("/s/sets", "a/../b.fits"), "/s/sets/b.fits");
  EXPECT_EQ(ResolveSetPath("/s/sets", "/abs.fits"), "/abs.fits");
  // A Windows path counts as absolute and must not be joined to the folder.
  EXPECT_EQ(ResolveSetPath("/s/sets", "C:\\win.fits"), "C:\\win.fits");
  // An empty value stays empty; joined to the folder, it would turn into the folder's own path.
  EXPECT_EQ(ResolveSetPath("/s/sets", ""), "");
}

TEST(SetRead, ProfileAfterTakeOver) {
  // SH at the centre of curvature: the set's radius 2000 is the job's effective one.
  TTaviProfile set = DefaultProfile();
  set.Name = "set";
  set.TestType = lttCoc;
  set.RocMm = 2000;
  set.FocalMm = 1000;
  TTaviProfile old = DefaultProfile();
  old.Name = "job";
  old.PixelUm = 2.4;
  TTaviProfile r = ProfileAfterTakeOver(set, lmSH, old);
  EXPECT_EQ(r.Name, "job");
  EXPECT_EQ(r.FocalMm, 1000);
  EXPECT_EQ(r.RocMm, 0);
  // The job's effective radius is now 2 * 999 = 1998, which no longer matches 2000, so both values
  // of the set are taken.
  old.FocalMm = 999;
  r = ProfileAfterTakeOver(set, lmSH, old);
  EXPECT_EQ(r.FocalMm, 1000);
  EXPECT_EQ(r.RocMm, 2000);

  old = DefaultProfile();
  old.Name = "";
  old.RocMm = 2010;
  old.ConicTarget = -1.1;
  old.PixelUm = 5;
  old.Channel = "blue";
  set = DefaultProfile();
  set.Name = "fromset";
  // The difference of 0.0005 is 5e-7 of the length, so the tolerance has to be relative to pass
  // it.
  set.FocalMm = 1000.0005;  // within the 1e-6 tolerance
  r = ProfileAfterTakeOver(set, lmRonchi, old);
  EXPECT_EQ(r.Name, "fromset");
  // A Ronchi set carries the focal length but no radius. As the focal length is unchanged, the
  // job's measured 2010 still holds.
  EXPECT_EQ(r.RocMm, 2010);
  EXPECT_EQ(r.ConicTarget, -1.1);
  EXPECT_EQ(r.PixelUm, 5);
  r = ProfileAfterTakeOver(set, lmRoddier, old);
  // A Roddier set knows no channel, so the job's blue stays, but it does have a pixel size, so the
  // set's 0 replaces the job's 5.
  EXPECT_EQ(r.Channel, "blue");
  EXPECT_EQ(r.PixelUm, 0);
  set.FocalMm = 1001;
  // With another focal length the old radius no longer belongs to the mirror and falls back to 0.
  EXPECT_EQ(ProfileAfterTakeOver(set, lmRonchi, old).RocMm, 0);
  EXPECT_EQ(ProfileAfterTakeOver(set, lmIF, old).PixelUm, 5);
  EXPECT_EQ(ProfileAfterTakeOver(set, lmIF, old).ConicTarget, -1);
}

TEST(SetRead, MergeKeepsRejectedAndStackedImages) {
  TTaviJob job;
  job.AddImage("/d/a.fits", {});
  job.AddImage("/d/b.fits", {});
  job.AddImage("/d/new.fits", {});
  // The same file a second time, with settings of its own: only one of the two may take over the
  // old image's data.
  job.AddImage("/d/a.fits", {"second=1"});
  TTaviJobImages old(5);
  std::vector<std::string> oldPaths = {"/d/b.fits", "/d/gone.fits", "/d/rej.fits", "/d/a.fits",
                                       "/d/st.fits"};
  old[0].Use = liuReference;
  old[0].Quality.Valid = true;
  old[1].Use = liuUsed;  // not in the set: dropped
  old[2].Use = liuRejectedQuality;
  old[3].Use = liuRejectedManual;  // in the set again: the set's use
  old[3].Quality.Valid = true;
  old[4].Use = liuStacked;
  old[4].File = "st.fits";
  // The return value counts the images carried over although the set does not name them, here the
  // rejected and the stacked one.
  EXPECT_EQ(MergeKeptImages(job, old, oldPaths), 2);
  ASSERT_EQ(job.Images.size(), 6u);
  std::vector<std::string> files;
  for (const TTaviJobImage& img : job.Images) files.push_back(img.File);
  // The old order leads: b, rej, a, st. Images that match no old entry follow in the order of the
  // set, so new.fits and the second a.fits come last.
  EXPECT_EQ(files, (std::vector<std::string>{"b.fits", "/d/rej.fits", "a.fits", "/d/st.fits",
                                             "new.fits", "a.fits"}));
  EXPECT_EQ(job.Images[0].Use, liuReference);
  EXPECT_TRUE(job.Images[0].Quality.Valid);
  EXPECT_EQ(job.Images[1].Use, liuRejectedQuality);
  // Being in the set overrules the earlier rejection, while the measured quality is kept.
  EXPECT_EQ(job.Images[2].Use, liuUsed);
  EXPECT_TRUE(job.Images[2].Quality.Valid);
  EXPECT_EQ(job.Images[3].Use, liuStacked);
  EXPECT_EQ(job.Images[5].Settings, (std::vector<std::string>{"second=1"}));
}

TEST(SetRead, TakeOverKeepsWhatTheSetCannotCarry) {
  TTempDir dir;
  TTaviJob job = JobWithImages(dir, Optics(lttAutocollimation), 4);
  job.Folder = dir / "job/";
  job.Module = "TaviIF";
  // Images 1 and 2 stay out of the set, so the job's images 0 and 3 become its sections Image1 and
  // Image2.
  job.Images[1].Use = liuRejectedManual;
  job.Images[2].Use = liuStacked;
  job.Images[3].Use = liuReference;
  job.Images[3].Quality.Valid = true;
  job.Masters = {"", dir / "m/flat.fits", "", ""};
  job.CalibInfo = "flat: 3\nframes";
  std::string path, error;
  ASSERT_TRUE(WriteJobSet(job, lmIF, path, error));
  // The module saves its set with options the analyser does not know.
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(path));
  ini.WriteString("Options", "Unwrap", "quality-guided");
  ini.WriteString("Mask", "Radius", "0.98");
  ini.WriteString("Optics", "WavelengthNm", "546.1");
  ini.WriteString("Image2", "Fringes", "12");
  ASSERT_TRUE(ini.SaveFile(path, error));

  TFakePage page;
  // Without an open job the take-over ends silently, with no line in the log.
  EXPECT_FALSE(TakeOverSet(page, path));  // no open job
  EXPECT_TRUE(page.Lines.empty());
  page.Job = &job;
  ASSERT_TRUE(TakeOverSet(page, path));
  EXPECT_EQ(page.Lines, (std::vector<std::string>{
                            "2 rejected / stacked image(s) of the job kept (they are not in a set)",
                            "set taken over from " + path}));
  EXPECT_EQ(page.Refreshes, 1);
  EXPECT_EQ(job.Name, "J");
  EXPECT_EQ(job.Profile.Name, "Mirror");
  EXPECT_EQ(job.Profile.WavelengthNm, 546.1);
  // This set has no pixel size, so the value comes from the job's old profile.
  EXPECT_EQ(job.Profile.PixelUm, 4.5);
  EXPECT_EQ(job.SourceDir, dir / "img/");
  ASSERT_EQ(job.Images.size(), 4u);
  EXPECT_EQ(job.Images[0].File, "f0.fits");
  EXPECT_EQ(job.Images[1].Use, liuRejectedManual);
  EXPECT_EQ(job.Images[1].File, "f1.fits");
  EXPECT_EQ(job.Images[2].Use, liuStacked);
  EXPECT_EQ(job.Images[3].Use, liuReference);
  EXPECT_TRUE(job.Images[3].Quality.Valid);
  // The edit was made in section Image2, which is the job's image 3 once the kept images are back
  // in their places.
  EXPECT_EQ(job.ImageSetting(3, "Fringes"), "12");
  // ReadSet drops the masters of the job it fills, so the take-over has to carry them across.
  EXPECT_EQ(job.Masters[1], dir / "m/flat.fits");
  EXPECT_EQ(job.CalibInfo, "flat: 3\nframes");
  TTaviJob saved;
  // The take-over also saves the job: loaded from its folder, it must equal the one in memory.
  ASSERT_TRUE(saved.Load(job.Folder, error));
  EXPECT_TRUE(saved == job);

  // The unknown options survive the next write of the set.
  ASSERT_TRUE(WriteJobSet(job, lmIF, path, error));
  TTaviIniFile again;
  ASSERT_TRUE(again.LoadFile(path));
  EXPECT_EQ(again.ReadString("Options", "Unwrap"), "quality-guided");
  EXPECT_EQ(again.ReadString("Mask", "Radius"), "0.98");
  EXPECT_EQ(again.ReadString("Optics", "WavelengthNm"), "546.1");
  EXPECT_EQ(again.ReadString("Image2", "Fringes"), "12");
  EXPECT_EQ(again.ReadString("Images", "Count"), "2");
}

TEST(SetRead, TakeOverOfAMissingSetChangesNothing) {
  TTempDir dir;
  TTaviJob job = JobWithImages(dir, Optics(lttCoc), 2);
  TTaviJob before = job;
  TFakePage page;
  page.Job = &job;
  EXPECT_FALSE(TakeOverSet(page, dir / "job/sets/job.shset"));
  EXPECT_EQ(page.Lines, (std::vector<std::string>{"set not taken over: set not found: " +
                                                  dir / "job/sets/job.shset"}));
  // A page that was refreshed anyway would suggest a change that did not happen.
  EXPECT_EQ(page.Refreshes, 0);
  EXPECT_TRUE(job == before);
}

TEST(SetRead, TakeOverKeepsTheResultOfAnEvaluatedJob) {
  TTempDir dir;
  TTaviJob job = JobWithImages(dir, Optics(lttAutocollimation), 2);
  job.State = "done";
  job.Preset = "quick";
  // State, preset and result have no place in a set and would be lost if the job were simply
  // replaced by what was read.
  job.Result = {"Module=TaviIF", "RmsNm=31.4", "Wft=out/TaviIF/map.wft"};
  std::string path, error;
  ASSERT_TRUE(WriteJobSet(job, lmIF, path, error));
  TFakePage page;
  page.Job = &job;
  ASSERT_TRUE(TakeOverSet(page, path));
  TTaviJob saved;
  ASSERT_TRUE(saved.Load(job.Folder, error));
  // Checks the open job and the saved one, since either could lose the result without the other.
  for (const TTaviJob* j : {&job, &saved}) {
    EXPECT_EQ(j->State, "done");
    EXPECT_EQ(j->Preset, "quick");
    EXPECT_EQ(j->Result,
              (std::vector<std::string>{"Module=TaviIF", "RmsNm=31.4", "Wft=out/TaviIF/map.wft"}));
  }
}
