// Job stacking: the planes of job images, the groups, the stack of a group
// written into the job's stack folder (alignment, skipped frames, file
// numbering, cards), the failures, and the stack put back into the job.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "TaviSynthFrames.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsWriter.h"
#include "imaging/TaviImageLoad.h"
#include "jobs/TaviJobImageLoad.h"
#include "jobs/TaviJobStack.h"

namespace {

// Size of the synthetic frames. The tests also use it for the frame of another size (kW - 10) and
// for the middle pixel of the coverage map.
constexpr int kW = 240, kH = 180;

// The skip test states its limits as fractions of this amplitude, so they move along when it
// changes.
TSynthStar StarModel() {
  TSynthStar m;
  m.Amplitude = 8000;
  m.Fwhm = 3;
  return m;
}

// The reference catalogue and its frames, each shifted by (dx, dy).
std::vector<TSynthStar> Catalogue(uint32_t seed = 11) {
  // The default seed gives the same stars on every call, so frames built from separate calls still
  // register on each other; another seed gives a field that does not match.
  return SynthRandomStars(kW, kH, 70, 20, StarModel(), seed);
}

// Works on a copy, so one catalogue serves many frames. A star at x lands at x + dx, and noise 0
// gives the ideal field to compare a stack with.
TDoubleImage ShiftedField(const std::vector<TSynthStar>& catalogue, double dx, double dy,
                          double noise, uint32_t seed) {
  std::vector<TSynthStar> stars = catalogue;
  for (TSynthStar& s : stars) {
    s.X += dx;
    s.Y += dy;
  }
  return RenderSynthStars(kW, kH, 500, noise, stars, seed);
}

// A defocused star: a bright ring with a dark centre.
TDoubleImage Donut(double cx, double cy, uint32_t seed) {
  TDoubleImage img(kW, kH, 300.0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double r = std::hypot(x - cx, y - cy);
      // The profile is a Gaussian across the ring: 3000 above the background at radius 30, about
      // 1820 at 34, and practically nothing at the centre, where the exponent is about -28.
      img[y][x] += 3000 * std::exp(-0.5 * std::pow((r - 30) / 4, 2));
    }
  // Noise is added on every call, so the image used as truth has some too; limits on the
  // difference must leave room for it.
  AddSynthNoise(img, 5, seed);
  return img;
}

std::string WriteFrame(const TTempDir& dir, const std::string& name, const TDoubleImage& plane) {
  std::string path = dir / name, error;
  EXPECT_TRUE(WriteFitsFloat(path, plane, {}, error)) << error;
  return path;
}

// A job with its own folder inside a temporary directory. Dir is declared before Job so that it
// exists when the constructor makes the job's folder in it.
struct TJobFixture {
  TTempDir Dir;
  TTaviJob Job;

  // A constructor cannot use the ASSERT macros, which return from the function, so a failure here
  // is recorded and the test runs on.
  TJobFixture() {
    std::string error;
    EXPECT_TRUE(Job.CreateFolder(Dir.Path(), "stack", error)) << error;
  }
  // Returns the image's index in the job, counted from 0, as groups use it. Messages and the
  // STACKREF card count from 1.
  int Add(const std::string& name, const TDoubleImage& plane,
          const std::vector<std::string>& settings = {}) {
    return Job.AddImage(WriteFrame(Dir, name, plane), settings);
  }
  // Takes the bytes as they are, which lets a test add a file that is no image at all.
  int AddBytes(const std::string& name, const std::string& bytes) {
    return Job.AddImage(Dir.Write(name, bytes), {});
  }
  TTaviIndexList All() const {
    TTaviIndexList all;
    for (size_t i = 0; i < Job.Images.size(); ++i) all.push_back(static_cast<int32_t>(i));
    return all;
  }
  // Relies on Job.Folder ending with a separator. The folder need not exist: a successful stack
  // creates it, a refused group does not.
  std::string StackFolder() const { return Job.Folder + "stack/"; }
};

// Default options and no progress callback. The job is const, so stacking leaves the uses of its
// images alone; AddStackToJob is the step that changes them.
bool Stack(const TJobFixture& f, const TTaviIndexList& group, TTaviStackAlign align, bool defocused,
           TTaviGroupStack& out, std::string& error) {
  return StackGroup(f.Job, group, DefaultStackOptions(), align, defocused, out, error);
}

// The largest difference from the truth inside the frame's middle.
double WorstInside(const TDoubleImage& plane, const TDoubleImage& truth, int margin) {
  // The margin leaves out the border that shifted frames do not all cover. A NaN difference is
  // passed over, because std::max keeps its first argument when the comparison is false. The truth
  // must be at least as large as the plane.
  double worst = 0;
  for (int y = margin; y < plane.Height() - margin; ++y)
    for (int x = margin; x < plane.Width() - margin; ++x)
      worst = std::max(worst, std::fabs(plane[y][x] - truth[y][x]));
  return worst;
}

// The first card of that name wins. The text for a missing card differs from every value the tests
// expect, so a failure shows that the card is absent.
std::string StackCardValue(const std::vector<std::string>& cards, const std::string& key) {
  for (const std::string& c : cards)
    if (NameOfLine(c) == key) return Trim(ValueOfLine(c));
  return "(missing)";
}

}  // namespace

// Image 2 joins image 0 although its settings are swapped and in other letter case. Images
// rejected by quality or already in a stack (3 and 5) stay out, while a reference (4) counts like
// a used one. Groups come in the order of their first image.
TEST(BuildStackGroups, GroupsBySettingsWhateverTheirOrderAndCase) {
  TTaviJob job;
  job.AddImage("/x/a.fits", {"Side=intra", "Pair=1"});
  job.AddImage("/x/b.fits", {"Side=extra", "Pair=1"});
  job.AddImage("/x/c.fits", {"pair=1", "side=INTRA"});
  job.AddImage("/x/d.fits", {"Side=intra", "Pair=1"});
  job.AddImage("/x/e.fits", {"Side=extra", "Pair=1"});
  job.AddImage("/x/f.fits", {"Side=intra", "Pair=1"});
  job.Images[3].Use = liuRejectedQuality;
  job.Images[4].Use = liuReference;
  job.Images[5].Use = liuStacked;
  const TTaviIndexLists groups = BuildStackGroups(job);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], TTaviIndexList({0, 2}));
  EXPECT_EQ(groups[1], TTaviIndexList({1, 4}));
}

// Job indices here: 0 to 3 are intra frames, 4 is an extra frame, 5 is this job's stack and 6 a
// stack from elsewhere.
TEST(PlanStackGroups, AGroupWithItsStackIsPlannedFromTheStacksFramesAndTheNewOnes) {
  TJobFixture f;
  const TDoubleImage plane(16, 12, 5.0);
  for (int k = 0; k < 4; ++k) f.Add(Format("i%d.fits", k), plane, {"Side=intra"});
  f.Add("e.fits", plane, {"Side=extra"});
  // STACKREF counts from 1, so 2 means index 1, the reference expected in the plan below. STACKN 3
  // agrees with the three frames marked as stacked.
  const std::string stack =
      FitsFloatBytes(plane, {FitsCardInt("STACKN", 3), FitsCardInt("STACKREF", 2)});
  ASSERT_TRUE(ForceDirectories(f.StackFolder()));
  ASSERT_TRUE(WriteFileBytes(f.StackFolder() + "stack-1.fits", stack));
  f.Job.AddImage(f.StackFolder() + "stack-1.fits", {"Side=intra"});
  // A stack of another job is a frame here: its frames are not in this job.
  f.Job.AddImage(f.Dir.Write("other/stack/stack-1.fits", stack), {"Side=extra"});
  for (int i : {0, 1, 2}) f.Job.Images[static_cast<size_t>(i)].Use = liuStacked;

  std::vector<TTaviStackPlan> plans = PlanStackGroups(f.Job);
  ASSERT_EQ(plans.size(), 2u);
  // The stacked frames 0 to 2 come back through the stack at 5 and are joined by 3, the one new
  // image. The stack itself is listed apart, so it is not averaged in with its own frames.
  EXPECT_EQ(plans[0].Frames, TTaviIndexList({0, 1, 2, 3}));
  EXPECT_EQ(plans[0].Stacks, TTaviIndexList({5}));
  EXPECT_EQ(plans[0].NewImages, 1);
  EXPECT_EQ(plans[0].Reference, 1);  // the earlier stack's
  EXPECT_FALSE(StackedAlready(plans[0]));
  EXPECT_EQ(plans[1].Frames, TTaviIndexList({4, 6}));
  EXPECT_TRUE(plans[1].Stacks.empty());

  // Nothing new beside the stack; the group now comes after the other, whose image 5 is first.
  f.Job.Images[3].Use = liuRejectedManual;
  // With 0 to 2 stacked and 3 rejected, the first intra image still in use is the stack at 5. The
  // extra group starts at 4 and so takes place 0.
  plans = PlanStackGroups(f.Job);
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[1].Frames, TTaviIndexList({0, 1, 2}));
  EXPECT_TRUE(StackedAlready(plans[1]));
  EXPECT_EQ(StackedAlreadyText(f.Job, plans[1]), "stacked already (stack-1): no new images");
}

TEST(StackGroup, SkipsUnreadableOtherSizeAndUnregisteredFramesWithNotes) {
  TJobFixture f;
  const std::vector<TSynthStar> cat = Catalogue();
  // The entries for k = 2, 4 and 6 are placeholders, since those frames are replaced by bad ones.
  // The others have fractions of a pixel, so moving by whole pixels would not align them exactly.
  const double shifts[8][2] = {{0, 0}, {3.4, -2.1}, {0, 0}, {-4.2, 1.7},
                               {0, 0}, {2.5, 3.5},  {0, 0}, {-1.25, -3.75}};
  for (int k = 0; k < 8; ++k) {
    const std::string name = Format("f%d.fits", k + 1);
    if (k == 2)
      f.AddBytes(name, "SIMPLE  = not a FITS file");
    else if (k == 4)
      f.Add(name, TDoubleImage(kW - 10, kH, 500.0));
    else if (k == 6)
      f.Add(name, ShiftedField(Catalogue(99), 0, 0, 10, 70));  // another star field
    else
      f.Add(name, ShiftedField(cat, shifts[k][0], shifts[k][1], 10, 50 + k));
  }
  // A reference that is not the first frame shows that the mark decides the grid, not the order.
  // Frame 1 has no shift, so a stack on its grid would miss the truth below.
  f.Job.Images[1].Use = liuReference;  // frame 2, shifted by (3.4, -2.1)
  TTaviGroupStack g;
  std::string error;
  std::vector<std::string> progress;
  bool otherThread = false;
  const std::thread::id caller = std::this_thread::get_id();
  ASSERT_TRUE(StackGroup(f.Job, f.All(), DefaultStackOptions(), lsaAuto, false, g, error,
                         [&](const std::string& line) {
                           progress.push_back(line);
                           // Accumulates with |=, so a single call from another thread is
                           // remembered to the end.
                           otherThread |= std::this_thread::get_id() != caller;
                         }))
      << error;
  EXPECT_FALSE(otherThread);  // a page shows the lines: only the caller's thread may
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), "loading the reference image 2");
  EXPECT_EQ(progress.back(), "writing stack-1.fits");
  // The call asked for lsaAuto; the result holds the method that was actually chosen.
  EXPECT_EQ(g.Align, lsaStars);
  EXPECT_EQ(g.Frames, 5);
  EXPECT_EQ(g.Skipped, 3);
  // Indices count from 0 and leave out 2, 4 and 6, which the notes name as #3, #5 and #7.
  EXPECT_EQ(g.Indices, TTaviIndexList({0, 1, 3, 5, 7}));
  EXPECT_EQ(g.FileName, f.StackFolder() + "stack-1.fits");
  const std::string notes =
      " #3 unreadable (f3.fits: The file does not contain a supported FITS header or image "
      "data.); #5 other size; #7 not registered (";
  // Only the start and the notes are compared, because the share of rejected values between them
  // depends on the noise.
  EXPECT_EQ(g.Message.rfind("5 of 8 images, median, alignment stars, rejected ", 0), 0u)
      << g.Message;
  EXPECT_NE(g.Message.find(" % of the values" + notes), std::string::npos) << g.Message;
  EXPECT_EQ(g.Message.back(), ';');

  // The stack lies on the reference's grid: it matches the noise-free
  // reference field, which an unaligned stack would not.
  TTaviRawImage stack;
  ASSERT_TRUE(LoadRawImage(g.FileName, stack, error)) << error;
  const TDoubleImage truth = ShiftedField(cat, 3.4, -2.1, 0, 0);
  // The limit is 0.06 * 8000 = 480. Frame 4 lies farthest from the reference, 7.6 pixels in x
  // (-4.2 - 3.4), so a margin of 12 keeps to pixels that all five frames cover.
  EXPECT_LT(WorstInside(stack.Planes[0], truth, 12), 0.06 * StarModel().Amplitude);
  // The control: a field left at shift 0 is off by more than 0.3 * 8000 = 2400 somewhere, so the
  // limit above can tell an aligned stack from an unaligned one.
  EXPECT_GT(WorstInside(ShiftedField(cat, 0, 0, 0, 0), truth, 12), 0.3 * StarModel().Amplitude);

  std::vector<std::string> cards;
  ASSERT_TRUE(ReadHeaderCards(g.FileName, cards));
  EXPECT_EQ(StackCardValue(cards, "STACKN"), "5");
  EXPECT_EQ(StackCardValue(cards, "STACKMTH"), "median");
  EXPECT_EQ(StackCardValue(cards, "STACKALN"), "stars");
  EXPECT_EQ(StackCardValue(cards, "STACKREF"), "2");
  EXPECT_EQ(StackCardValue(cards, "STACKTRL"), "0");
  TTaviRawImage coverage;
  ASSERT_TRUE(LoadRawImage(f.StackFolder() + "stack-1-coverage.fits", coverage, error)) << error;
  // The coverage map counts the frames behind each pixel; all five that were kept reach the
  // middle.
  EXPECT_EQ(coverage.Planes[0][kH / 2][kW / 2], 5);
  EXPECT_TRUE(FileExists(f.StackFolder() + "stack-1-rejected.fits"));
}

TEST(StackGroup, TakesTheNextFreeStackNumber) {
  TJobFixture f;
  // Flat frames have no stars to register on, so automatic alignment must settle on none instead
  // of failing.
  f.Add("a.fits", TDoubleImage(32, 24, 10.0));
  f.Add("b.fits", TDoubleImage(32, 24, 12.0));
  ASSERT_TRUE(ForceDirectories(f.StackFolder()));
  for (const char* name : {"stack-1.fits", "stack-2.fits"}) {
    std::string error;
    ASSERT_TRUE(WriteFitsFloat(f.StackFolder() + name, TDoubleImage(4, 4, 1.0), {}, error));
  }
  TTaviGroupStack g;
  std::string error;
  ASSERT_TRUE(Stack(f, f.All(), lsaAuto, false, g, error)) << error;
  EXPECT_EQ(g.FileName, f.StackFolder() + "stack-3.fits");
  EXPECT_TRUE(FileExists(f.StackFolder() + "stack-3-rejected.fits"));
  EXPECT_TRUE(FileExists(f.StackFolder() + "stack-3-coverage.fits"));
  EXPECT_EQ(g.Align, lsaNone);  // no stars, not defocused
  // The default method follows the number of frames: mean for 2 here, median for 5 and sigma
  // clipping for 6 in other tests.
  EXPECT_EQ(g.Message, "2 of 2 images, mean, alignment none, rejected 0.00 % of the values");
  // The older stacks are untouched.
  EXPECT_EQ(FileSizeOf(f.StackFolder() + "stack-2.fits"), 2 * 2880);
}

TEST(StackGroup, DefocusedFramesAreAlignedByCentroidOnlyInARoddierJob) {
  TJobFixture f;
  // The truth ring sits at the first centre: no image is marked as the reference, so the first
  // frame of the group sets the grid.
  const double centres[4][2] = {{120, 90}, {126.5, 86.25}, {113.75, 94.5}, {122, 97}};
  for (int k = 0; k < 4; ++k)
    f.Add(Format("d%d.fits", k + 1), Donut(centres[k][0], centres[k][1], 30 + k));
  const TDoubleImage truth = Donut(120, 90, 0);
  // Both rounds share one job folder, so the second stack gets a new number. That is why the file
  // is read back through g.FileName and not by a fixed name.
  for (bool roddier : {true, false}) {
    SCOPED_TRACE(roddier ? "Roddier" : "Ronchi");
    f.Job.Module = roddier ? "TaviRoddier" : "TaviRonchi";
    ASSERT_EQ(JobHasDefocusedStars(f.Job), roddier);
    TTaviGroupStack g;
    std::string error;
    ASSERT_TRUE(Stack(f, f.All(), lsaAuto, JobHasDefocusedStars(f.Job), g, error)) << error;
    EXPECT_EQ(g.Align, roddier ? lsaCentroid : lsaNone);
    EXPECT_NE(g.Message.find(roddier ? "alignment centroid" : "alignment none"), std::string::npos);
    TTaviRawImage stack;
    ASSERT_TRUE(LoadRawImage(g.FileName, stack, error)) << error;
    // The ring's flank changes by up to about 455 per pixel (3000 / 4 * exp(-0.5)), so the limit
    // of 200 allows a misalignment of less than half a pixel. The margin of 20 exceeds the largest
    // shift, 7 pixels.
    const double worst = WorstInside(stack.Planes[0], truth, 20);
    if (roddier)
      EXPECT_LT(worst, 200);  // the rings lie on each other
    else
      EXPECT_GT(worst, 1000);
  }
}

TEST(StackGroup, GroupsThatCannotBeStackedFailAndWriteNothing) {
  TJobFixture f;
  const int good = f.Add("good.fits", TDoubleImage(32, 24, 10.0));
  const int broken = f.AddBytes("broken.fits", "not an image");
  TDoubleImage nan(32, 24, kNaN);
  const int empty1 = f.Add("nan1.fits", nan);
  const int empty2 = f.Add("nan2.fits", nan);
  // Indices are good 0, broken 1, empty1 2 and empty2 3, while the messages count from 1. Without
  // a marked reference the first image of the group is it: a bad image there ends the stacking at
  // once, but one further back is only skipped and counted.
  struct TCase {
    TTaviIndexList Group;
    std::string Error;
  } cases[] = {
      {{}, "at least 2 images are needed"},
      {{good}, "at least 2 images are needed"},
      {{good, broken},
       "fewer than 2 usable images: #2 unreadable (broken.fits: The file does not contain a "
       "supported FITS header or image data.);"},
      {{good, empty1, empty2}, "fewer than 2 usable images: #3 has no values; #4 has no values;"},
      {{empty1, good}, "reference image 3: the image has no values"},
  };
  for (const TCase& c : cases) {
    TTaviGroupStack g;
    std::string error;
    EXPECT_FALSE(Stack(f, c.Group, lsaAuto, false, g, error));
    EXPECT_EQ(error, c.Error);
  }
  TTaviGroupStack g;
  std::string error;
  EXPECT_FALSE(Stack(f, {broken, good}, lsaAuto, false, g, error));
  EXPECT_EQ(error.rfind("reference image 2: broken.fits: ", 0), 0u) << error;
  // Checked after all the refused groups: none of them may even create the stack folder.
  EXPECT_FALSE(PathExists(f.StackFolder()));
  TTaviJob unsaved = f.Job;
  unsaved.Folder.clear();
  // The group has two entries, so it is not refused for having too few images and the missing
  // folder is what gets reported.
  EXPECT_FALSE(StackGroup(unsaved, {good, good}, DefaultStackOptions(), lsaAuto, false, g, error));
  EXPECT_EQ(error, "the job has no folder");
}

TEST(StackGroup, AFailedWriteLeavesNoPartOfTheStack) {
  TJobFixture f;
  f.Add("a.fits", TDoubleImage(32, 24, 10.0));
  f.Add("b.fits", TDoubleImage(32, 24, 12.0));
  // The stack's temporary file cannot be created: its name is taken by a folder.
  ASSERT_TRUE(ForceDirectories(f.StackFolder() + "stack-1.fits.tmp"));
  TTaviGroupStack g;
  std::string error;
  EXPECT_FALSE(Stack(f, f.All(), lsaAuto, false, g, error));
  EXPECT_NE(error.find("stack-1.fits"), std::string::npos) << error;
  // The stack, its rejection map and its coverage map are written together or not at all. The name
  // stack-1.fits.tmp is not in the list because the test itself made a folder of that name.
  for (const char* name : {"stack-1.fits", "stack-1-rejected.fits", "stack-1-coverage.fits",
                           "stack-1-rejected.fits.tmp", "stack-1-coverage.fits.tmp"})
    EXPECT_FALSE(FileExists(f.StackFolder() + name)) << name;
}

TEST(StackGroup, TheStackFilePassesFitsverify) {
  const std::string fitsverify = "/usr/bin/fitsverify";
  if (!FileExists(fitsverify)) GTEST_SKIP() << "fitsverify is not installed";
  TJobFixture f;
  // Six frames are needed to get sigma clipping from the default options. Frame k is shifted by
  // (k, -k), at most 5 pixels.
  for (int k = 0; k < 6; ++k) f.Add(Format("f%d.fits", k), ShiftedField(Catalogue(), k, -k, 10, k));
  TTaviGroupStack g;
  std::string error, out;
  ASSERT_TRUE(Stack(f, f.All(), lsaAuto, false, g, error)) << error;
  EXPECT_EQ(g.Stack.Method, lsmSigmaClip);  // the longest method name in a card
  for (const std::string& file : {g.FileName, f.StackFolder() + "stack-1-coverage.fits"})
    EXPECT_EQ(RunProgram(fitsverify, {"-q", file}, &out), 0) << out;
}

// MB means 2^20 bytes. The 20 images hold 120 million pixel values, and 1098 MB is about 9.6 bytes
// for each. Free memory of 0 means that the amount is not known, and then the group is let
// through.
TEST(GroupFitsInMemory, RefusesGroupsLargerThanTheFreeMemory) {
  std::string error;
  EXPECT_TRUE(GroupFitsInMemory(3000, 2000, 20, 16ULL << 30, error));
  EXPECT_TRUE(GroupFitsInMemory(3000, 2000, 20, 0, error));  // unknown
  EXPECT_FALSE(GroupFitsInMemory(3000, 2000, 20, 1000ULL << 20, error));
  EXPECT_EQ(error,
            "the 20 images of 3000x2000 need about 1098 MB, more than the 1000 MB of free "
            "memory");
}

// Image 2 is in the job but not in the stacked group, like a frame that was skipped. It must stay
// used so that a later stack can still take it.
TEST(AddStackToJob, TakesTheReferenceSettingsAndMarksTheFramesStacked) {
  TTaviJob job;
  job.AddImage("/x/a.fits", {"Side=intra", "Note=first"});
  job.AddImage("/x/b.fits", {"Side=intra", "Note=reference"});
  job.AddImage("/x/c.fits", {"Side=intra", "Note=skipped"});
  job.AddImage("/x/d.fits", {"Side=intra", "Note=last"});
  job.Images[1].Use = liuReference;
  const int added = AddStackToJob(job, {0, 1, 3}, "/x/stack/stack-1.fits");
  ASSERT_EQ(added, 4);
  EXPECT_EQ(job.ImagePath(added), "/x/stack/stack-1.fits");
  EXPECT_EQ(job.ImageSetting(added, "Note"), "reference");
  EXPECT_EQ(job.Images[static_cast<size_t>(added)].Use, liuUsed);
  for (int i : {0, 1, 3}) EXPECT_EQ(job.Images[static_cast<size_t>(i)].Use, liuStacked);
  EXPECT_EQ(job.Images[2].Use, liuUsed);
  // Without a reference the first frame gives the settings.
  const int second = AddStackToJob(job, {2, 3}, "/x/stack/stack-2.fits");
  EXPECT_EQ(job.ImageSetting(second, "Note"), "skipped");
}

TEST(LoadJobImagePlane, TakesTheChannelAndRefusesCalibrationItCannotApply) {
  TJobFixture f;
  TDoubleImage plane(20, 16, 7.0);
  // One odd pixel off the diagonal makes the comparison fail if rows and columns are swapped.
  plane[3][4] = 99;
  f.Add("a.fits", plane);
  TDoubleImage got;
  // Starts at a value the loader should not return, so the 0 below shows that the call set it.
  double saturation = -1;
  std::string error;
  ASSERT_TRUE(LoadJobImagePlane(f.Job, 0, true, got, saturation, error)) << error;
  EXPECT_EQ(got, plane);  // no masters: nothing to apply
  EXPECT_EQ(saturation, 0);
  // No such file is written. A master that cannot be read matters only when calibration is asked
  // for: the load without it still succeeds.
  f.Job.Masters[0] = f.Dir / "master-dark.fits";
  EXPECT_TRUE(LoadJobImagePlane(f.Job, 0, false, got, saturation, error)) << error;
  EXPECT_FALSE(LoadJobImagePlane(f.Job, 0, true, got, saturation, error));
  EXPECT_EQ(error.rfind("calibration: ", 0), 0u) << error;
  // The plane still held the image from the load before, so a failure must clear it and not leave
  // old pixels to the caller.
  EXPECT_TRUE(got.Empty());
  EXPECT_FALSE(LoadJobImagePlane(f.Job, 5, false, got, saturation, error));
  EXPECT_EQ(error, "no image 6 in the job");
}

TEST(StackAlignName, NamesReadBackCaseInsensitively) {
  for (TTaviStackAlign a : {lsaAuto, lsaNone, lsaStars, lsaCentroid}) {
    // Starts from a value other than the expected one, so a call that returns true without setting
    // it is caught.
    TTaviStackAlign back = a == lsaAuto ? lsaNone : lsaAuto;
    EXPECT_TRUE(StackAlignFromName(UpperCase(StackAlignName(a)), back));
    EXPECT_EQ(back, a);
  }
  EXPECT_EQ(StackAlignName(lsaCentroid), "centroid");
  // An unknown name must leave the caller's value as it was, which lets a default be set before
  // the call.
  TTaviStackAlign keep = lsaStars;
  EXPECT_FALSE(StackAlignFromName("sideways", keep));
  EXPECT_EQ(keep, lsaStars);
}
