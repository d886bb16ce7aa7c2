// Job stacks of prepared frames: every frame calibrated on its own sensor grid
// before it is aligned, the stack marked calibrated and never calibrated
// again, the facts its frames share carried into its header, and one colour
// channel for a whole group and for a whole quality run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "TaviImageFixtures.h"
#include "TaviSynthFrames.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsWriter.h"
#include "imaging/TaviImageLoad.h"
#include "jobs/TaviJobCalib.h"
#include "jobs/TaviJobImageLoad.h"
#include "jobs/TaviJobPrep.h"
#include "jobs/TaviJobStack.h"

namespace {

constexpr int kW = 240, kH = 180;

struct TJobFixture {
  TTempDir Dir;
  TTaviJob Job;

  TJobFixture() {
    std::string error;
    EXPECT_TRUE(Job.CreateFolder(Dir.Path(), "prepared", error)) << error;
  }
  int AddBytes(const std::string& name, const std::string& bytes) {
    return Job.AddImage(Dir.Write("night/" + name, bytes), {});
  }
  TTaviIndexList All() const {
    TTaviIndexList all;
    for (size_t i = 0; i < Job.Images.size(); ++i) all.push_back(static_cast<int32_t>(i));
    return all;
  }
  // The stack of the whole job, put into it as the job page does.
  TTaviGroupStack StackAll(TTaviStackAlign align, TTaviStackMethod method = lsmAuto) {
    TTaviStackOptions options = DefaultStackOptions();
    options.Method = method;
    TTaviGroupStack g;
    std::string error;
    EXPECT_TRUE(StackGroup(Job, All(), options, align, false, g, error)) << error;
    if (!g.FileName.empty()) AddStackToJob(Job, g.Indices, g.FileName);
    return g;
  }
};

std::vector<std::string> Cards(const std::string& file) {
  std::vector<std::string> cards;
  EXPECT_TRUE(ReadHeaderCards(file, cards)) << file;
  return cards;
}

std::string Card(const std::vector<std::string>& cards, const std::string& key) {
  for (const std::string& c : cards)
    if (NameOfLine(c) == key) return Trim(ValueOfLine(c));
  return "(missing)";
}

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? kNaN : v[v.size() / 2];
}

}  // namespace

// Six frames shifted by up to 17 px with 200 hot pixels fixed on the sensor,
// and their dark: a frame calibrated only after the stack has its hot pixels
// moved away from the dark's, so the dark is subtracted where they are not.
TEST(StackGroup, CalibratesEveryFrameOnItsOwnGridBeforeItIsAligned) {
  TJobFixture f;
  TSynthStar model;
  model.Amplitude = 8000;
  const std::vector<TSynthStar> cat = SynthRandomStars(kW, kH, 70, 20, model, 11);
  TDoubleImage dark(kW, kH, 100.0);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> px(0, kW - 1), py(0, kH - 1);
  std::uniform_real_distribution<double> level(1000, 5000);
  std::vector<std::pair<int, int>> hot;
  while (hot.size() < 200) {
    const int x = px(rng), y = py(rng);
    if (dark[y][x] > 100) continue;
    dark[y][x] += level(rng);
    hot.emplace_back(x, y);
  }
  const double shifts[6][2] = {{0, 0}, {17, -5}, {-9, 12}, {6, 16}, {-15, -8}, {11, 3}};
  for (int k = 0; k < 6; ++k) {
    std::vector<TSynthStar> stars = cat;
    for (TSynthStar& s : stars) s.X += shifts[k][0], s.Y += shifts[k][1];
    TDoubleImage light = RenderSynthStars(kW, kH, 500, 8, stars, 40 + k);
    for (size_t i = 0; i < light.Size(); ++i) light.Data()[i] += dark.Data()[i];
    f.AddBytes(Format("light%d.fits", k + 1), FitsFloatBytes(light, {}));
  }
  // A colour frame cannot take the mono dark: it is left out with the reason.
  f.AddBytes("colour.fits", FitsFrameBytes(TDoubleImage(kW, kH, 600.0), TFrameFacts()));
  const std::string master = f.Dir.Write(
      "lib/master-dark-0a1b2c3d.fits",
      FitsFloatBytes(dark, {FitsCardText("CALKIND", "dark"), FitsCardText("CALSIG", "0a1b2c3d")}));
  f.Job.Masters[0] = master;

  const TTaviGroupStack g = f.StackAll(lsaAuto);
  ASSERT_EQ(g.Align, lsaStars);
  EXPECT_EQ(g.Frames, 6);
  EXPECT_NE(
      g.Message.find(" #7 not calibrated (calibration: colour / mono differs from the image);"),
      std::string::npos)
      << g.Message;
  const std::vector<std::string> cards = Cards(g.FileName);
  EXPECT_EQ(Card(cards, "CALSTAT"), "D");
  EXPECT_EQ(Card(cards, "CALDARK"), "0a1b2c3d");

  // The stack as quality and the preview see it: it is not calibrated again.
  TDoubleImage seen;
  double saturation = 0;
  std::string error;
  ASSERT_TRUE(LoadJobImagePlane(f.Job, 7, true, seen, saturation, error)) << error;
  // Calibrated frames are (light - dark) + the dark's median: sky + stars + 100.
  TDoubleImage truth = RenderSynthStars(kW, kH, 600, 0, cat);
  std::vector<double> errors;
  int zeros = 0;
  for (const auto& [x, y] : hot) {
    if (x < 20 || y < 20 || x >= kW - 20 || y >= kH - 20) continue;  // not covered by all frames
    errors.push_back(std::fabs(seen[y][x] - truth[y][x]));
    zeros += seen[y][x] <= 0;
  }
  ASSERT_GT(errors.size(), 100u);
  EXPECT_LT(MedianOf(errors), 20) << "max " << *std::max_element(errors.begin(), errors.end());
  EXPECT_EQ(zeros, 0);
}

// The frames' exposure, camera, gain, offset, temperature and date go into the
// stack, so a calibration search made for it finds darks of its exposure.
TEST(StackGroup, TheStackCarriesTheFactsItsFramesShare) {
  TJobFixture f;
  const char* dates[4] = {"'2024-05-01T21:09:00'", "'2024-05-01T21:07:33'", "'2024-05-01T21:11:10'",
                          "'2024-05-01T21:13:45'"};
  const char* temps[4] = {"-10.5", "-10.0", "-9.5", "-10.0"};
  auto cards = [&](double exposure, const char* temp, const char* date) {
    std::vector<std::string> c = {FitsValueCard("INSTRUME", "'SynthCam 1'"),
                                  FitsValueCard("GAIN", "120"), FitsValueCard("OFFSET", "30"),
                                  FitsValueCard("CCD-TEMP", temp),
                                  FitsValueCard("EXPTIME", FloatText(exposure))};
    if (date) c.push_back(FitsValueCard("DATE-OBS", date));
    return c;
  };
  for (int k = 0; k < 4; ++k) {
    TDoubleImage plane(64, 48, 700.0);
    AddSynthNoise(plane, 5, 20 + k);
    f.AddBytes(Format("l%d.fits", k + 1), FitsUInt16File(plane, cards(120, temps[k], dates[k])));
  }
  const TTaviGroupStack g = f.StackAll(lsaNone);
  const std::vector<std::string> stack = Cards(g.FileName);
  EXPECT_EQ(Card(stack, "EXPTIME"), "120");
  EXPECT_EQ(Card(stack, "LIVETIME"), "480");
  EXPECT_EQ(Card(stack, "INSTRUME"), "SynthCam 1");
  EXPECT_EQ(Card(stack, "GAIN"), "120");
  EXPECT_EQ(Card(stack, "OFFSET"), "30");
  EXPECT_EQ(Card(stack, "CCD-TEMP"), "-10");
  EXPECT_EQ(Card(stack, "DATE-OBS"), "2024-05-01T21:07:33");
  EXPECT_EQ(Card(stack, "STACKCHN"), "luminance");
  EXPECT_EQ(Card(stack, "CALSTAT"), "(missing)");  // the job has no masters

  // Darks of the stack's exposure and more of another beside the frames.
  for (int k = 0; k < 5; ++k) {
    const double exposure = k < 2 ? 120 : 300;
    f.Dir.Write(Format("night/Dark/d%d.fits", k),
                FitsUInt16File(TDoubleImage(64, 48, 100.0), cards(exposure, "-10", nullptr)));
  }
  const TTaviCalibSearch search = FindJobCalibration(f.Dir / "night", g.FileName,
                                                     f.Job.Folder + "masters", f.Dir / "Masters");
  ASSERT_TRUE(search.AnyMaster()) << search.Report;
  EXPECT_NE(search.Report.find("dark folder: 2 of 5 frames (3 left out: 3 exposure 300 s"),
            std::string::npos)
      << search.Report;
  EXPECT_EQ(search.Report.find("warning"), std::string::npos) << search.Report;
}

// RGGB frames whose red and green differ a little: "auto" takes the green of
// five frames and the red of the sixth. A group and a quality run take one
// channel, chosen on the reference (the first image), for all of them.
TEST(StackGroup, AColourGroupIsStackedInOneChannel) {
  TJobFixture f;
  TSynthStar model;
  model.Amplitude = 20000;
  const TDoubleImage sky =
      RenderSynthStars(kW, kH, 800, 0, SynthRandomStars(kW, kH, 60, 12, model, 5));
  for (int k = 0; k < 6; ++k) {
    const double red = k < 5 ? 0.96 : 1.04;
    TDoubleImage mosaic = sky;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (y % 2 == 0 && x % 2 == 0) mosaic[y][x] *= red;
        if (y % 2 == 1 && x % 2 == 1) mosaic[y][x] *= 0.9;
        mosaic[y][x] += 100;  // the dark's level
      }
    TFrameFacts facts;
    f.AddBytes(Format("c%d.fits", k + 1), FitsFrameBytes(mosaic, facts));
  }
  // A dark of the colour camera: a colour master.
  TFrameFacts darkFacts;
  f.Job.Masters[0] = f.Dir.Write("lib/master-dark-00000001.fits",
                                 FitsFrameBytes(TDoubleImage(kW, kH, 100.0), darkFacts));

  const TTaviGroupStack g = f.StackAll(lsaNone, lsmMean);
  EXPECT_NE(g.Message.find("channel green"), std::string::npos) << g.Message;
  EXPECT_EQ(Card(Cards(g.FileName), "STACKCHN"), "green");
  TTaviRawImage stack;
  std::string error;
  ASSERT_TRUE(LoadRawImage(g.FileName, stack, error)) << error;
  // Bilinear debayering keeps the measured samples: at the green sites the
  // green plane is the mosaic's value, calibrated back to it.
  double worst = 0;
  for (int y = 2; y < kH - 2; ++y)
    for (int x = 2; x < kW - 2; ++x)
      if ((x + y) % 2 == 1)
        worst = std::max(worst, std::fabs(stack.Planes[0][y][x] - sky[y][x] - 100));
  EXPECT_LT(worst, 1.0);

  // The quality run measures every image in the green of image 1, and the
  // stack, which is calibrated already, with them.
  std::vector<std::string> log;
  const TTaviQualityRun run = EvaluateJobQuality(
      f.Job, [&](const std::string& line) { log.push_back(line); }, nullptr);
  EXPECT_EQ(run.Evaluated, 7) << JoinText(log, "\n");
  EXPECT_EQ(run.NotReadable, 0);
  EXPECT_EQ(f.Job.Images[5].Quality.Peak, f.Job.Images[0].Quality.Peak);
  EXPECT_NE(JoinText(log, "\n").find("channel green"), std::string::npos) << JoinText(log, "\n");
}
