/*
 * Pins down what WriteSet puts into the set file of each module and when it refuses to write. A
 * job is checked against the rules of the module first; then the set is put together from the
 * stored copy of an earlier set, the profile, the used images and the calibration masters, where
 * current job data wins over stored keys. Most tests go through WrittenSet and look at the file as
 * loaded again. WriteJobSet adds the fixed place in the job's folder, and a failed write has to
 * leave the previous set there untouched.
 */
#include <functional>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "imaging/TaviFitsWriter.h"
#include "jobs/TaviSetAdapters.h"
#include "jobs/TaviSetProfiles.h"
#include "modules/TaviModules.h"

namespace {

// A job in dir with n existing images, a profile every module accepts but Foucault.
TTaviJob JobWithImages(const TTempDir& dir, int n) {
  TTaviJob job;
  job.Folder = dir / "job/";
  // A Roddier set is refused without a pixel size.
  job.Profile.PixelUm = 3.8;
  for (int i = 0; i < n; ++i)
    job.AddImage(dir.Write("img/f" + std::to_string(i) + ".fits", "x"), {});
  return job;
}

TTaviIniFile WrittenSet(const TTaviJob& job, TTaviModuleId module, const std::string& path) {
  std::string error;
  // A failed write is recorded but does not stop the test, because ASSERT cannot be used in a
  // function that returns a value. The checks on the returned set then run all the same.
  EXPECT_TRUE(WriteSet(job, module, path, error)) << error;
  TTaviIniFile ini;
  ini.LoadFile(path);
  return ini;
}

}  // namespace

TEST(SetWrite, ChecksInOrderWithTheirMessages) {
  struct TCase {
    TTaviModuleId module;
    // Applied to a fresh job with two images, so a case changes just what its rule is about.
    std::function<void(TTaviJob&)> change;
    std::string message;
  };
  const TCase cases[] = {
      {lmTaviCapture, [](TTaviJob&) {}, "TaviCapture (capture) has no set file"},
      {lmIF, [](TTaviJob& j) { j.Profile.DiameterMm = 0; }, "profile: diameter must be positive"},
      {lmRonchi, [](TTaviJob& j) { j.Profile.TestType = lttCoc; },
       "the Ronchi test of the module is at the focus (single pass or autocollimation), not at the "
       "centre of curvature"},
      {lmFoucault, [](TTaviJob&) {},
       "the Foucault test of the module is at the centre of curvature"},
      {lmRoddier, [](TTaviJob& j) { j.Profile.TestType = lttCoc; },
       "the Roddier test of the module is a star test at the focus (single pass or "
       "autocollimation), "
       "not at the centre of curvature"},
      {lmRoddier, [](TTaviJob& j) { j.Profile.PixelUm = 0; },
       "the Roddier test needs the camera pixel size of the profile"},
      {lmRonchi, [](TTaviJob& j) { j.Images.resize(9, j.Images[0]); },
       "the Ronchi test takes at most 8 images (the job uses 9)"},
      {lmSH, [](TTaviJob& j) { j.Images.resize(201, j.Images[0]); },
       "the Shack-Hartmann test takes at most 200 images (the job uses 201)"},
      {lmFoucault,
       [](TTaviJob& j) {
         // Without this the job would already break the rule on the test type, and the limit would
         // not be the only fault.
         j.Profile.TestType = lttCoc;
         j.Images.resize(41, j.Images[0]);
       },
       "the Foucault test takes at most 40 images (the job uses 41)"},
      {lmRoddier, [](TTaviJob& j) { j.Images.resize(1); },
       "the Roddier test needs an INTRA and an EXTRA image"},
      {lmRoddier, [](TTaviJob& j) { j.Images[1].Use = liuRejectedQuality; },
       "the Roddier test needs an INTRA and an EXTRA image"},
      {lmIF, [](TTaviJob& j) { j.Images.resize(500, j.Images[0]); }, ""},  // no limit
      {lmRonchi,
       [](TTaviJob& j) {
         j.Images.resize(12, j.Images[0]);
         // Three rejected images and one stacked leave 12 - 4 = 8, exactly the Ronchi limit, which
         // shows that the limit counts used images only.
         for (int i = 0; i < 4; ++i) j.Images[i].Use = i == 3 ? liuStacked : liuRejectedManual;
       },
       ""},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    TTaviJob job = JobWithImages(dir, 2);
    c.change(job);
    std::string path = dir / ("sets/job" + ModuleDef(c.module).SetExt);
    std::string error;
    // An empty message stands for a job that is accepted. The file may exist in just those cases,
    // so a refusal leaves nothing behind.
    EXPECT_EQ(WriteSet(job, c.module, path, error), c.message.empty()) << c.message;
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(FileExists(path), c.message.empty()) << c.message;
  }
}

TEST(SetWrite, OnlyUsedImagesAreWrittenWithTheirSettings) {
  TTempDir dir;
  TTaviJob job = JobWithImages(dir, 10);
  job.Images[1].Use = liuRejectedQuality;
  job.Images[4].Use = liuRejectedManual;
  job.Images[5].Use = liuRejectedManual;
  job.Images[7].Use = liuStacked;
  // A reference image counts as used and is written, unlike the rejected and stacked ones.
  job.Images[8].Use = liuReference;
  // Entries without a key or without an equals sign are skipped, and a File among the settings
  // cannot replace the image's own path. A key with an empty value is kept.
  job.Images[0].Settings = {"Gain=2", "=orphan", "noequals", "File=/evil.fits", "Empty="};
  TTaviIniFile ini = WrittenSet(job, lmRonchi, dir / "s.ronchiset");
  // Of ten images, 1, 4, 5 and 7 are left out; 0, 2, 3, 6, 8 and 9 remain and are numbered without
  // gaps, so Image6 is f9.
  EXPECT_EQ(ini.ReadInteger("Set", "Count", 0), 6);
  EXPECT_EQ(ini.ReadString("Image1", "File"), dir / "img/f0.fits");
  EXPECT_EQ(ini.SectionKeys("Image1"),
            (std::vector<std::string>{"File", "Gain", "Empty", "Channel"}));
  EXPECT_EQ(ini.ReadString("Image2", "File"), dir / "img/f2.fits");
  EXPECT_EQ(ini.ReadString("Image6", "File"), dir / "img/f9.fits");
  EXPECT_FALSE(ini.SectionExists("Image7"));
}

TEST(SetWrite, VersionKeysAndProfileKeysOfEachModule) {
  TTempDir dir;
  TTaviJob job = JobWithImages(dir, 2);
  job.Profile.Name = "M";
  job.Profile.DiameterMm = 250;
  job.Profile.FocalMm = 1000;
  job.Profile.ObstructionRatio = 0.2;
  job.Profile.Channel = "Red";

  TTaviIniFile r = WrittenSet(job, lmRonchi, dir / "a.ronchiset");
  // Comparing the whole text also fixes the order of sections and keys and the blank lines. The
  // ratio 0.2 is written as 20 percent, the channel in lower case, and the default autocollimation
  // as a double pass.
  EXPECT_EQ(r.Text(),
            "[Set]\nVersion=1\nCount=2\n\n"
            "[Instrument]\nApertureMm=250\nFocalLengthMm=1000\nObstructionPct=20\n"
            "WavelengthNm=550\nDoublePass=1\n\n"
            "[Image1]\nFile=" +
                dir / "img/f0.fits" +
                "\nChannel=red\n\n"
                "[Image2]\nFile=" +
                dir / "img/f1.fits" + "\nChannel=red\n\n");

  TTaviIniFile i = WrittenSet(job, lmIF, dir / "a.ifset");
  EXPECT_EQ(i.ReadString("IFSet", "Version"), "1");
  EXPECT_EQ(i.ReadString("Optics", "Title"), "M");
  // The profile has no radius of its own, so twice the focal length is written: 2 * 1000.
  EXPECT_EQ(i.ReadString("Optics", "RocMm"), "2000");
  EXPECT_EQ(i.ReadString("Optics", "TestType"), "autocollimation");
  EXPECT_EQ(i.ReadString("Options", "Channel"), "red");
  EXPECT_EQ(i.ReadString("Images", "Count"), "2");

  job.Profile.TestType = lttCoc;
  TTaviIniFile s = WrittenSet(job, lmSH, dir / "a.shset");
  EXPECT_EQ(s.ReadString("SHSet", "Version"), "1");
  EXPECT_EQ(s.ReadString("Sensor", "PixelUm"), "3.8");
  EXPECT_EQ(s.ReadString("System", "FocalMm"), "2000");  // the radius of curvature at the centre
  EXPECT_EQ(s.ReadString("System", "TestMode"), "2");
  EXPECT_EQ(s.ReadString("System", "ObstructionPct"), "20");
  // Here the channel is a number, with 2 for red, where the Ronchi and interferogram sets use the
  // word.
  EXPECT_EQ(s.ReadString("Options", "Channel"), "2");

  TTaviIniFile f = WrittenSet(job, lmFoucault, dir / "a.foucaultset");
  EXPECT_EQ(f.ReadString("FoucaultSet", "Version"), "1");
  EXPECT_EQ(f.ReadString("Mirror", "RocMm"), "2000");
  // The Foucault set wants the obstruction as a length: 0.2 * 250 = 50 mm.
  EXPECT_EQ(f.ReadString("Mirror", "ObstructionMm"), "50");
  EXPECT_EQ(f.ReadString("Images", "Channel"), "2");

  // The centre of curvature set above would be refused by the Roddier checks.
  job.Profile.TestType = lttSinglePass;
  TTaviIniFile d = WrittenSet(job, lmRoddier, dir / "a.roddierset");
  EXPECT_EQ(d.ReadString("Set", "Format"), "TaviRoddierSet");
  EXPECT_EQ(d.ReadString("Set", "Version"), "1");
  EXPECT_EQ(d.ReadString("Instrument", "PixelSizeUm"), "3.8");
  EXPECT_EQ(d.ReadString("Instrument", "Autocollimation"), "0");
  // The images name no sides and form no pairs, so no method is derived.
  EXPECT_FALSE(d.ValueExists("Set", "Method"));
  EXPECT_FALSE(d.ValueExists("Image1", "Channel"));
}

TEST(SetWrite, StoredCopyComesFirstAndOnlyForItsModule) {
  TTempDir dir;
  TTaviJob job = JobWithImages(dir, 8);
  // Five of the eight images stay in use: 1, 3, 5, 6 and 7. The fifth section therefore has to
  // name f7.
  for (int i : {0, 2, 4}) job.Images[i].Use = liuRejectedManual;
  // The spelling differs from the module's name in case only and must still match.
  job.SetModule = "taviRonchi";
  // The stored count and aperture are out of date on purpose; the current values have to replace
  // them while Mode and Grating stay.
  job.SetSection("Set") = {"Version=0", "Mode=grating", "Count=12"};
  job.SetSection("Instrument") = {"ApertureMm=999", "Grating=100"};
  for (int k = 1; k <= 12; ++k)
    job.SetSection("Image" + std::to_string(k)) = {"File=/old/" + std::to_string(k) + ".fits",
                                                   "Old=1"};

  TTaviIniFile ini = WrittenSet(job, lmRonchi, dir / "a.ronchiset");
  EXPECT_EQ(ini.ReadString("Set", "Version"), "1");  // below 1 is raised
  EXPECT_EQ(ini.ReadString("Set", "Mode"), "grating");
  EXPECT_EQ(ini.ReadString("Set", "Count"), "5");
  EXPECT_EQ(ini.ReadString("Instrument", "ApertureMm"), "200");
  EXPECT_EQ(ini.ReadString("Instrument", "Grating"), "100");
  EXPECT_EQ(ini.ReadString("Image5", "File"), dir / "img/f7.fits");
  // A written image section replaces the stored one as a whole, so none of its old keys is mixed
  // in.
  EXPECT_FALSE(ini.ValueExists("Image5", "Old"));
  // Stored sections 6 to 8 are removed, as they would name images the job no longer uses, while
  // those from 9 on stay as they were.
  for (int k : {6, 7, 8}) EXPECT_FALSE(ini.SectionExists("Image" + std::to_string(k))) << k;
  for (int k : {9, 12}) EXPECT_EQ(ini.ReadString("Image" + std::to_string(k), "Old"), "1") << k;

  // The stored copy belongs to the Ronchi module, so nothing of it may appear in another module's
  // set.
  TTaviIniFile other = WrittenSet(job, lmIF, dir / "a.ifset");
  EXPECT_FALSE(other.SectionExists("Set"));
  EXPECT_FALSE(other.SectionExists("Image9"));
}

TEST(SetWrite, RoddierPairsAndMultiframe) {
  TTempDir dir;
  TTaviJob job = JobWithImages(dir, 6);
  job.Profile.TestType = lttSinglePass;
  // Pair 3 is complete despite the mixed case, 4 has only one side, 5 is complete, and x is no
  // number.
  const std::vector<std::vector<std::string>> settings = {
      {"Side=INTRA", "PairId=3"}, {"Side=Extra", "PairId=3"}, {"Side=intra", "PairId=4"},
      {"Side=intra", "PairId=5"}, {"Side=extra", "PairId=5"}, {"Side=extra", "PairId=x"}};
  for (size_t i = 0; i < settings.size(); ++i) job.Images[i].Settings = settings[i];
  TTaviIniFile ini = WrittenSet(job, lmRoddier, dir / "a.roddierset");
  EXPECT_EQ(ini.ReadString("Image1", "PairId"), "3");
  EXPECT_EQ(ini.ReadString("Image2", "PairId"), "3");
  EXPECT_FALSE(ini.ValueExists("Image3", "PairId"));  // a lone INTRA
  // An image without a partner loses its pair number but keeps its side.
  EXPECT_EQ(ini.ReadString("Image3", "Side"), "intra");
  EXPECT_EQ(ini.ReadString("Image5", "PairId"), "5");
  EXPECT_FALSE(ini.ValueExists("Image6", "PairId"));
  // Two complete pairs, 3 and 5, make the set a multiframe one.
  EXPECT_EQ(ini.ReadString("Set", "Method"), "multiframe");

  job.SetModule = "TaviRoddier";
  job.SetSection("Set") = {"Method=single"};
  // A method stored for this module goes before the derived one.
  EXPECT_EQ(WrittenSet(job, lmRoddier, dir / "b.roddierset").ReadString("Set", "Method"), "single");
  job.Images[4].Use = liuRejectedManual;  // one complete pair left
  job.SetSection("Set") = {"Method= "};
  // With one pair there is no multiframe to derive, and the stored blank is written back as it
  // stands.
  EXPECT_EQ(WrittenSet(job, lmRoddier, dir / "c.roddierset").ReadString("Set", "Method"), " ");
}

TEST(SetWrite, CalibrationMasters) {
  TTempDir dir;
  TTaviJob job = JobWithImages(dir, 2);
  job.Profile.TestType = lttSinglePass;
  job.Masters = {"", dir / "job/masters/flat.fits", dir / "lib/flatdark.fits", ""};
  job.SetModule = "TaviIF";
  // The old section is switched off and names a dark and a bias the job does not have, so
  // leftovers would show.
  job.SetSection("Dark") = {"Enabled=0", "File=/old/dark.fits", "Bias1=/old/bias.fits"};
  TTaviIniFile ifs = WrittenSet(job, lmIF, dir / "job/sets/job.ifset");
  // The empty File stays as a key, but the stored Bias1 disappears because the job has no such
  // master.
  EXPECT_EQ(ifs.SectionKeys("Dark"),
            (std::vector<std::string>{"Enabled", "File", "Flat1", "FlatDark1"}));
  EXPECT_EQ(ifs.ReadString("Dark", "Enabled"), "1");
  EXPECT_EQ(ifs.ReadString("Dark", "File"), "");
  // The flat and its dark are written relative to the folder of the set: from dir/job/sets,
  // dir/lib/flatdark.fits is two levels up.
  EXPECT_EQ(ifs.ReadString("Dark", "Flat1"), "../masters/flat.fits");
  EXPECT_EQ(ifs.ReadString("Dark", "FlatDark1"), "../../lib/flatdark.fits");

  // Masters go into the Roddier set as the job holds them, so this relative path is not rewritten
  // and the absolute bias below stays absolute.
  job.Masters[0] = "masters/dark.fits";
  job.Masters[3] = dir / "bias.fits";
  TTaviIniFile rod = WrittenSet(job, lmRoddier, dir / "job/sets/job.roddierset");
  EXPECT_EQ(rod.SectionKeys("Calibration"),
            (std::vector<std::string>{"Dark1", "Flat1", "FlatDark1", "Bias1", "Frames"}));
  EXPECT_EQ(rod.ReadString("Calibration", "Dark1"), "masters/dark.fits");
  EXPECT_EQ(rod.ReadString("Calibration", "Bias1"), dir / "bias.fits");
  EXPECT_EQ(rod.ReadString("Calibration", "Frames"), "4");
  EXPECT_EQ(rod.ReadString("Registration", "PhotometricCalibration"), "1");
  // The stored Dark section came from the interferogram module and is not carried into this set.
  EXPECT_FALSE(rod.SectionExists("Dark"));

  job.Masters = {};
  EXPECT_FALSE(WrittenSet(job, lmRonchi, dir / "x.ronchiset").SectionExists("Dark"));
}

// A stack made of calibrated frames says so (CALSTAT): the module is told per
// image, and a set whose images are all calibrated asks for no calibration.
TEST(SetWrite, ImagesCalibratedAlreadyAreNotCalibratedByTheModule) {
  TTempDir dir;
  TTaviJob job;
  job.Folder = dir / "job/";
  job.Profile.PixelUm = 3.8;
  job.Profile.TestType = lttSinglePass;
  const std::vector<std::string> calibrated = {FitsCardText("CALSTAT", "DF")};
  const TDoubleImage plane(8, 8, 1.0);
  job.AddImage(dir.Write("job/stack/stack-1.fits", FitsFloatBytes(plane, calibrated)),
               {"Side=intra"});
  job.AddImage(dir.Write("img/raw.fits", FitsFloatBytes(plane, {})), {"Side=extra"});
  job.AddImage(dir.Write("job/stack/stack-2.fits", FitsFloatBytes(plane, calibrated)),
               {"Side=extra"});
  job.Masters = {dir / "lib/dark.fits", dir / "job/masters/flat.fits", "", ""};

  // The raw image still needs the masters; the stacks are marked.
  TTaviIniFile ifs = WrittenSet(job, lmIF, dir / "job/sets/job.ifset");
  // One raw image among the three is enough to keep the calibration on.
  EXPECT_EQ(ifs.ReadString("Dark", "Enabled"), "1");
  // The dark keeps the absolute path of the job, unlike the flat keys of the same section.
  EXPECT_EQ(ifs.ReadString("Dark", "File"), dir / "lib/dark.fits");
  EXPECT_EQ(ifs.ReadString("Image1", "Calibrated"), "1");
  EXPECT_FALSE(ifs.ValueExists("Image2", "Calibrated"));
  EXPECT_EQ(ifs.ReadString("Image3", "Calibrated"), "1");

  // With the raw image rejected, both images left are calibrated, and applying the masters would
  // correct them twice.
  job.Images[1].Use = liuRejectedManual;
  ifs = WrittenSet(job, lmIF, dir / "job/sets/job.ifset");
  // The section remains with an explicit Enabled=0, but the master paths are gone even though the
  // job still has them.
  EXPECT_EQ(ifs.SectionKeys("Dark"), std::vector<std::string>{"Enabled"});
  EXPECT_EQ(ifs.ReadString("Dark", "Enabled"), "0");
  const std::string rodPath = dir / "job/sets/job.roddierset";
  TTaviIniFile rod = WrittenSet(job, lmRoddier, rodPath);
  EXPECT_FALSE(rod.SectionExists("Calibration"));
  EXPECT_EQ(rod.ReadString("Registration", "PhotometricCalibration"), "0");
  // The sections close up after the rejection, so Image2 is now the second stack.
  EXPECT_EQ(rod.ReadString("Image2", "Calibrated"), "1");

  // Read back, the mark is the file's, not a setting of the image.
  TTaviJob back;
  std::string error;
  ASSERT_TRUE(ReadSet(back, rodPath, error)) << error;
  ASSERT_EQ(back.Images.size(), 2u);
  // The mark is derived from the image file at each write. Kept as a setting, it could outlive a
  // change of the file.
  EXPECT_EQ(back.Images[1].Settings, std::vector<std::string>{"Side=extra"});
}

TEST(SetWrite, JobSetPathAndFailedWritesKeepTheOldSet) {
  TTempDir dir;
  TTaviJob job = JobWithImages(dir, 2);
  std::string path, error;
  TTaviJob noFolder = job;
  noFolder.Folder.clear();
  EXPECT_FALSE(WriteJobSet(noFolder, lmIF, path, error));
  EXPECT_EQ(error, "the job has no folder");
  EXPECT_EQ(path, "");

  ASSERT_TRUE(WriteJobSet(job, lmIF, path, error)) << error;
  EXPECT_EQ(path, dir / "job/sets/job.ifset");
  std::string before = ReadAll(path);
  // A folder with something in it at the temporary name blocks the write. That the old set
  // survives depends on writing there first and replacing the set only afterwards.
  ASSERT_TRUE(ForceDirectories(path + ".tmp/x"));
  // Changes the job, so a set that was written after all would differ from the text kept above.
  job.Profile.DiameterMm = 300;
  EXPECT_FALSE(WriteJobSet(job, lmIF, path, error));
  EXPECT_FALSE(error.empty());
  // The path from the successful call is cleared, so a caller cannot go on with a set that was not
  // written.
  EXPECT_EQ(path, "");
  EXPECT_EQ(ReadAll(dir / "job/sets/job.ifset"), before);
  // A refused write leaves it too.
  job.Profile.DiameterMm = -1;
  // This time the profile check refuses the job, as a diameter must be positive.
  EXPECT_FALSE(WriteJobSet(job, lmIF, path, error));
  EXPECT_EQ(ReadAll(dir / "job/sets/job.ifset"), before);
}

TEST(SetWrite, ProfileKeys) {
  // Section and key are compared without regard to case.
  EXPECT_TRUE(IsProfileKey(lmRonchi, "instrument", "DOUBLEPASS"));
  // The same key can belong to one module's profile and be a plain option in another's, so the
  // module has to be part of the question. Keys that are no profile keys are kept in the job's
  // stored sections.
  EXPECT_FALSE(IsProfileKey(lmRonchi, "Instrument", "PixelSizeUm"));
  EXPECT_TRUE(IsProfileKey(lmRoddier, "Instrument", "PixelSizeUm"));
  EXPECT_TRUE(IsProfileKey(lmIF, "Options", "Channel"));
  EXPECT_TRUE(IsProfileKey(lmSH, "Options", "Channel"));
  EXPECT_TRUE(IsProfileKey(lmFoucault, "Images", "Channel"));
  // The count comes from the list of images and not from the profile.
  EXPECT_FALSE(IsProfileKey(lmFoucault, "Images", "Count"));
  EXPECT_FALSE(IsProfileKey(lmRonchi, "Options", "Channel"));
  // The capture module has no set, so it has no profile keys either.
  EXPECT_FALSE(IsProfileKey(lmTaviCapture, "Instrument", "ApertureMm"));
}
