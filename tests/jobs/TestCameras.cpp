// Cameras of a synchronized sequence: the header cards, the camera list, one
// camera only, INTRA / EXTRA pairs by frame number, the choices offered.

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "jobs/TaviCameras.h"

namespace {

// A job of images "cam:frame:use" (empty cam = no camera settings).
TTaviJob JobOf(const std::vector<std::tuple<std::string, std::string, TTaviImageUse>>& images) {
  TTaviJob job;
  job.SourceDir = "/data/";
  for (const auto& [cam, frame, use] : images) {
    // Each image starts with a setting that has nothing to do with cameras, so a test can see that
    // tagging and pairing leave others alone.
    std::vector<std::string> settings = {"Focus=1"};
    if (!cam.empty()) settings.push_back("CamId=" + cam);
    if (!frame.empty()) settings.push_back("McSeq=" + frame);
    // The paths are only names; no such files are written. That is enough for functions that work
    // on the settings, but TagCameraSettings reads headers and gets real files in its own test.
    int i = job.AddImage("/data/f" + std::to_string(job.Images.size()) + ".fits", settings);
    job.Images[static_cast<size_t>(i)].Use = use;
  }
  return job;
}

std::vector<TTaviImageUse> Uses(const TTaviJob& job) {
  std::vector<TTaviImageUse> uses;
  for (const TTaviJobImage& img : job.Images) uses.push_back(img.Use);
  return uses;
}

std::vector<std::string> Settings(const TTaviJob& job, const char* key) {
  // An image without the key gives an empty string, so the list keeps one entry per image and
  // positions can be compared.
  std::vector<std::string> values;
  for (size_t i = 0; i < job.Images.size(); ++i)
    values.push_back(job.ImageSetting(static_cast<int>(i), key));
  return values;
}

}  // namespace

TEST(Cameras, CardsGiveTheCameraAndFrame) {
  struct TCase {
    std::vector<std::string> cards;
    bool ok;
    const char* camera;
    int frame;
  };
  // Blanks around the values are dropped and key names match in any case, so " 007 " is frame 7.
  // Frames count from 1: zero, a negative number, text or a missing card refuse the whole pair, as
  // does a blank camera name.
  const TCase cases[] = {
      {{"SIMPLE=T", "CAMID=CamA", "MCSEQ=12"}, true, "CamA", 12},
      {{"CAMID=  Cam B ", "MCSEQ= 007 "}, true, "Cam B", 7},
      {{"camid=x", "mcseq=1"}, true, "x", 1},
      {{"CAMID=CamA", "MCSEQ=0"}, false, "", 0},
      {{"CAMID=CamA", "MCSEQ=abc"}, false, "", 0},
      {{"CAMID=CamA", "MCSEQ=-3"}, false, "", 0},
      {{"CAMID=CamA"}, false, "", 0},
      {{"CAMID=  ", "MCSEQ=4"}, false, "", 0},
      {{}, false, "", 0},
  };
  for (const TCase& c : cases) {
    // The start values differ from all expected ones. A refusal must therefore clear both outputs
    // to "" and 0 and not leave old values standing.
    std::string camera = "before";
    int frame = -1;
    EXPECT_EQ(CameraFromCards(c.cards, camera, frame), c.ok);
    EXPECT_EQ(camera, c.camera);
    EXPECT_EQ(frame, c.frame);
  }
}

TEST(Cameras, ImagesAreTaggedOnceFromTheirHeaders) {
  TTempDir dir;
  TDoubleImage plane(8, 8);
  // Writes a real small FITS file with the given cards. Calling it again with the same name
  // overwrites the file, which the second half of the test uses to change headers.
  auto fits = [&](const std::string& name, std::vector<std::string> extra) {
    return dir.Write(name, FitsUInt16File(plane, extra));
  };
  TTaviJob job;
  // FITS puts text in quotes and may pad it with blanks; the padding must not become part of the
  // camera name.
  job.AddImage(fits("a.fits", {FitsValueCard("CAMID", "'CamA    '"), FitsValueCard("MCSEQ", "12")}),
               {"Focus=3"});
  job.AddImage(fits("b.fits", {FitsValueCard("CAMID", "'CamB'"), FitsValueCard("MCSEQ", "0")}), {});
  job.AddImage(fits("c.fits", {FitsValueCard("CAMID", "'CamB'"), FitsValueCard("MCSEQ", "'abc'")}),
               {});
  job.AddImage(fits("d.fits", {FitsValueCard("CAMID", "'CamB'"), FitsValueCard("MCSEQ", "'007'")}),
               {});
  job.AddImage(fits("e.fits", {}), {});
  job.AddImage(dir.Write("f.png", "not an image"), {});
  job.AddImage(dir / "missing.fits", {});
  std::string camera;
  int frame = 0;
  EXPECT_TRUE(ReadCameraCards(dir / "a.fits", camera, frame));
  EXPECT_EQ(camera, "CamA");
  EXPECT_EQ(frame, 12);

  // Only a.fits and d.fits are tagged. b has frame 0, c a frame that is no number, e no camera
  // cards, f is no FITS file and the last one does not exist. None of these stops the loop or
  // leaves half a tag.
  EXPECT_EQ(TagCameraSettings(job), 2);
  EXPECT_EQ(job.Images[0].Settings,
            (std::vector<std::string>{"Focus=3", "CamId=CamA", "McSeq=12"}));
  // The frame is stored as a number, so '007' becomes 7 and matches a 7 from another camera.
  EXPECT_EQ(job.ImageSetting(3, "McSeq"), "7");
  for (int i : {1, 2, 4, 5, 6})
    EXPECT_TRUE(job.Images[static_cast<size_t>(i)].Settings.empty()) << i;
  // Tagged images are not read again; the others are, and a fixed header counts then.
  fits("b.fits", {FitsValueCard("CAMID", "'CamB'"), FitsValueCard("MCSEQ", "5")});
  fits("a.fits", {FitsValueCard("CAMID", "'Other'"), FitsValueCard("MCSEQ", "1")});
  // The one new tag is b.fits, whose frame is now valid. a.fits keeps CamA although its header now
  // says Other, because an image that has a tag is skipped.
  EXPECT_EQ(TagCameraSettings(job), 1);
  EXPECT_EQ(job.ImageSetting(0, "CamId"), "CamA");
  EXPECT_EQ(job.ImageSetting(1, "McSeq"), "5");
  EXPECT_EQ(TagCameraSettings(job), 0);
}

TEST(Cameras, IdsAreSortedAndTakenOnceWithoutRegardToCase) {
  TTaviJob job = JobOf({{"camB", "1", liuUsed},
                        {"", "", liuUsed},
                        {"cama", "1", liuUsed},
                        {"CamA", "2", liuUsed},
                        {"CAMB", "2", liuUsed},
                        {"Alpha", "1", liuUsed}});
  // The first spelling met is kept: "cama" comes before "CamA" in the job, and "camB" before
  // "CAMB". Sorting ignores case as well; by plain character codes "camB" would stand before
  // "cama".
  EXPECT_EQ(CameraIds(job), (std::vector<std::string>{"Alpha", "cama", "camB"}));
  EXPECT_TRUE(CameraIds(JobOf({{"", "", liuUsed}})).empty());
}

TEST(Cameras, UseOnlyOneCameraThenAll) {
  TTaviJob job = JobOf({{"A", "1", liuUsed},
                        {"A", "2", liuRejectedManual},
                        {"A", "3", liuRejectedQuality},
                        {"a", "4", liuStacked},
                        {"B", "1", liuUsed},
                        {"B", "2", liuReference},
                        {"B", "3", liuRejectedQuality},
                        {"", "", liuUsed},
                        {"", "", liuRejectedManual}});
  // The 4 counts the images of camera A, with "a" taken as the same camera, and not the changes,
  // of which there are three. Rejections for quality stay, and images without a camera are left
  // alone.
  EXPECT_EQ(UseOnlyCamera(job, "A"), 4);
  EXPECT_EQ(Uses(job), (std::vector<TTaviImageUse>{
                           liuUsed, liuUsed, liuRejectedQuality, liuStacked, liuRejectedManual,
                           liuRejectedManual, liuRejectedQuality, liuUsed, liuRejectedManual}));
  // An empty name takes back the manual rejections, but only for images that have a camera; the
  // last image has none and stays rejected. The former reference of B returns as merely used,
  // since its old role is not remembered.
  EXPECT_EQ(UseOnlyCamera(job, ""), 0);
  EXPECT_EQ(Uses(job),
            (std::vector<TTaviImageUse>{liuUsed, liuUsed, liuRejectedQuality, liuStacked, liuUsed,
                                        liuUsed, liuRejectedQuality, liuUsed, liuRejectedManual}));
  EXPECT_EQ(UseOnlyCamera(job, "none"), 0);
}

TEST(Cameras, PairsFramesOfTheSameNumber) {
  TTaviJob job = JobOf({{"A", "1", liuUsed},
                        {"A", "2", liuUsed},
                        {"A", "3", liuUsed},
                        {"b", "2", liuRejectedManual},
                        {"b", "3", liuUsed},
                        {"b", "4", liuUsed},
                        {"C", "2", liuUsed},
                        {"", "", liuUsed}});
  // Written in lower case on purpose: the module name is compared without regard to case, as are
  // the cameras "B" and "b" below.
  job.SetModule = "taviroddier";
  job.SetSection("Set") = {"Method=single", "Other=1"};
  int pairs = -1, unpaired = -1;
  std::string error;
  ASSERT_TRUE(PairByMcSeq(job, "A", "B", pairs, unpaired, error)) << error;
  // A has the frames 1, 2, 3 and B has 2, 3, 4. Frames 2 and 3 are in both, which gives two pairs;
  // A's 1 and B's 4 remain. C's frame 2 is not counted, as C takes no part.
  EXPECT_EQ(pairs, 2);
  EXPECT_EQ(unpaired, 2);
  EXPECT_EQ(error, "");
  // The shared frame number serves as the pair's id. Images without a partner still get their side
  // below, but no id.
  EXPECT_EQ(Settings(job, "PairId"),
            (std::vector<std::string>{"", "2", "3", "2", "3", "", "", ""}));
  EXPECT_EQ(Settings(job, "Side"), (std::vector<std::string>{"intra", "intra", "intra", "extra",
                                                             "extra", "extra", "", ""}));
  // Choosing the two cameras also sets the uses: the manually rejected frame of b is used again, C
  // is rejected, and the image without a camera is not touched.
  EXPECT_EQ(Uses(job), (std::vector<TTaviImageUse>{liuUsed, liuUsed, liuUsed, liuUsed, liuUsed,
                                                   liuUsed, liuRejectedManual, liuUsed}));
  EXPECT_EQ(job.SetSections["Set"], (std::vector<std::string>{"Method=multiframe", "Other=1"}));
  EXPECT_EQ(job.ImageSetting(0, "Focus"), "1");  // other settings stay
}

TEST(Cameras, PairingRulesForTheMethod) {
  // One pair only: the Method stays; an empty Method stays empty; another
  // module's set is not touched.
  struct TCase {
    const char* setModule;
    const char* method;
    std::vector<std::string> extraFrames;
    const char* methodAfter;
  };
  // The Method changes only when the set is TaviRoddier's, a Method is given and there is more
  // than one pair. Each of the first three rows breaks one of these conditions; the last meets
  // them all.
  const TCase cases[] = {
      {"TaviRoddier", "single", {"2"}, "single"},
      {"TaviRoddier", "", {"1", "2"}, ""},
      {"TaviIF", "single", {"1", "2"}, "single"},
      {"TaviRoddier", "single", {"1", "2"}, "multiframe"},
  };
  for (const TCase& c : cases) {
    std::vector<std::tuple<std::string, std::string, TTaviImageUse>> images = {{"A", "1", liuUsed},
                                                                               {"A", "2", liuUsed}};
    for (const std::string& f : c.extraFrames) images.push_back({"B", f, liuUsed});
    TTaviJob job = JobOf(images);
    job.SetModule = c.setModule;
    job.SetSection("Set") = {std::string("Method=") + c.method};
    int pairs = 0, unpaired = 0;
    std::string error;
    EXPECT_TRUE(PairByMcSeq(job, "A", "B", pairs, unpaired, error));
    EXPECT_EQ(LineListValue(job.SetSections["Set"], "Method"), c.methodAfter) << c.setModule;
  }
}

TEST(Cameras, PairingRefusals) {
  int pairs = 0, unpaired = 0;
  std::string error;
  TTaviJob job = JobOf({{"A", "1", liuUsed}, {"B", "5", liuUsed}, {"C", "1", liuUsed}});
  // Serves twice: to show that an early refusal changed nothing, and to start the last case
  // afresh.
  const TTaviJob before = job;
  for (auto [intra, extra] : {std::pair{"A", "a"}, std::pair{"", "B"}, std::pair{"A", ""}}) {
    EXPECT_FALSE(PairByMcSeq(job, intra, extra, pairs, unpaired, error));
    EXPECT_EQ(error, "choose two different cameras for INTRA and EXTRA");
  }
  // The INTRA camera is looked up before anything is written, so this refusal leaves the job equal
  // to the copy.
  EXPECT_FALSE(PairByMcSeq(job, "X", "B", pairs, unpaired, error));
  EXPECT_EQ(error, "no image of the camera X");
  EXPECT_EQ(job, before);

  // The EXTRA camera has no image: the INTRA choice and its sides stay.
  EXPECT_FALSE(PairByMcSeq(job, "A", "Y", pairs, unpaired, error));
  EXPECT_EQ(error, "no image of the camera Y");
  EXPECT_EQ(Uses(job), (std::vector<TTaviImageUse>{liuUsed, liuRejectedManual, liuRejectedManual}));
  EXPECT_EQ(job.ImageSetting(0, "Side"), "intra");

  // No frame number in common: B is used as EXTRA, C stays rejected.
  job = before;
  // A has only frame 1 and B only frame 5. C does have a frame 1, but it was not chosen and cannot
  // serve as the partner.
  EXPECT_FALSE(PairByMcSeq(job, "A", "B", pairs, unpaired, error));
  EXPECT_EQ(error, "no frame of A has a partner of the same MCSEQ in B");
  EXPECT_EQ(pairs, 0);
  // Both counts are set although the call fails: no pairs, and one image left over on each side.
  EXPECT_EQ(unpaired, 2);
  EXPECT_EQ(Uses(job), (std::vector<TTaviImageUse>{liuUsed, liuUsed, liuRejectedManual}));
  EXPECT_EQ(Settings(job, "Side"), (std::vector<std::string>{"intra", "extra", ""}));
}

TEST(Cameras, ChoicesAndPrompt) {
  std::vector<TTaviCameraChoice> two = CameraChoices({"A", "B"});
  // The number in front tells how many cameras the choice uses: 2 for a pair, 1 for a single
  // camera, 0 for all. A pair is offered in both directions, because which camera is INTRA makes a
  // difference.
  EXPECT_EQ(
      two, (std::vector<TTaviCameraChoice>{{2, "A", "B", "TaviRoddier pairs: INTRA = A, EXTRA = B"},
                                           {2, "B", "A", "TaviRoddier pairs: INTRA = B, EXTRA = A"},
                                           {1, "A", "", "Only the camera A"},
                                           {1, "B", "", "Only the camera B"},
                                           {0, "", "", "All cameras"}}));
  // One camera cannot form a pair, so only the single choice and "All cameras" remain.
  EXPECT_EQ(CameraChoices({"A"}), (std::vector<TTaviCameraChoice>{{1, "A", "", "Only the camera A"},
                                                                  {0, "", "", "All cameras"}}));
  // Three cameras give 3 x 2 = 6 ordered pairs, 3 single choices and one for all, 10 in total.
  EXPECT_EQ(CameraChoices({"A", "B", "C"}).size(), 6u + 3u + 1u);
  EXPECT_EQ(CameraChoicePrompt({"A", "B"}),
            "2 camera(s): A, B. Frames with the same MCSEQ were exposed at the same moment.");
}
