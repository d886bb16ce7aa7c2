// The job page's rules: profile fields, image rows and their order, count
// text, result memo and the enabled table.

#include <QColor>

#include "TaviGuiTestApp.h"
#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviText.h"
#include "pages/TaviJobPageRules.h"
#include "pages/TaviJobPictures.h"
#include "results/TaviDraw.h"

namespace {

// A set of texts that reads back without an error, for tests that spoil one field. The blanks
// around the name are there to show that they are trimmed.
TTaviProfileTexts Fields() {
  TTaviProfileTexts t = ProfileTexts(DefaultProfile());
  t.Name = "  Mirror 8  ";
  return t;
}

TTaviFrameQuality Quality(int stars, double hfr, double score) {
  TTaviFrameQuality q;
  q.Valid = true;
  q.Stars = stars;
  q.Hfr = hfr;
  q.Fwhm = hfr * 2;
  q.Ecc = 0.1;
  q.Sharp = 0.5;
  q.Score = score;
  return q;
}

}  // namespace

TEST(JobPageRules, ProfileFieldsWithDecimalCommaAndMessages) {
  TTaviProfile p;
  std::string message;
  TTaviProfileTexts t = Fields();
  t.Diameter = " 12,5 ";
  // The field is in percent, the profile keeps a ratio: 20 becomes 0.2.
  t.Obstruction = "20";
  t.TestType = 2;
  t.Channel = "green";
  ASSERT_TRUE(ProfileFromTexts(t, p, message)) << message;
  EXPECT_EQ(p.Name, "Mirror 8");
  EXPECT_DOUBLE_EQ(p.DiameterMm, 12.5);
  EXPECT_DOUBLE_EQ(p.ObstructionRatio, 0.2);
  EXPECT_EQ(p.TestType, lttCoc);
  EXPECT_EQ(p.Channel, "green");

  struct TCase {
    // A pointer to member, so one loop can put the wrong text into a different field for each
    // case.
    std::string TTaviProfileTexts::*field;
    const char* text;
    const char* message;
  };
  // Besides plain letters, the cases cover an empty field, a second comma, a unit after the
  // number, and "nan" and "inf", which C's number parsing accepts but a profile must not.
  const TCase cases[] = {
      {&TTaviProfileTexts::Diameter, "12,5,1", "diameter: not a number"},
      {&TTaviProfileTexts::Focal, "", "focal length: not a number"},
      {&TTaviProfileTexts::Roc, "x", "ROC: not a number"},
      {&TTaviProfileTexts::Conic, "-1..", "conic: not a number"},
      {&TTaviProfileTexts::Obstruction, "nan", "obstruction: not a number"},
      {&TTaviProfileTexts::Wave, "550nm", "wavelength: not a number"},
      {&TTaviProfileTexts::Pixel, "inf", "pixel: not a number"},
  };
  for (const TCase& c : cases) {
    // Fresh valid fields for each case: with one wrong field at a time, the message must name that
    // one.
    TTaviProfileTexts bad = Fields();
    bad.*c.field = c.text;
    EXPECT_FALSE(ProfileFromTexts(bad, p, message));
    EXPECT_EQ(message, c.message);
  }
  TTaviProfileTexts invalid = Fields();
  // A number, but no possible diameter, so it passes the reading of the text and fails the check
  // of the profile. Only that there is a message is fixed here.
  invalid.Diameter = "-5";
  EXPECT_FALSE(ProfileFromTexts(invalid, p, message));
  EXPECT_FALSE(message.empty());
  // A conic typed beyond any mirror is refused like the other fields.
  invalid = Fields();
  invalid.Conic = "2450";
  EXPECT_FALSE(ProfileFromTexts(invalid, p, message));
  EXPECT_EQ(message, "target conic must be -100 .. 100");
}

TEST(JobPageRules, ProfileShownAndReadBack) {
  TTaviProfile p = DefaultProfile();
  p.Name = "Dob";
  // 0.07 * 100 is slightly more than 7 in floating point, so the text has to be rounded to "7".
  // Reading it back gives 7 / 100, the same double as 0.07, and the exact comparison at the end
  // holds.
  p.ObstructionRatio = 0.07;
  p.Channel = "RED";
  p.TestType = lttSinglePass;
  TTaviProfileTexts t = ProfileTexts(p);
  EXPECT_EQ(t.Obstruction, "7");
  EXPECT_EQ(t.Channel, "red");
  EXPECT_EQ(t.TestType, 0);
  TTaviProfile back;
  std::string message;
  ASSERT_TRUE(ProfileFromTexts(t, back, message)) << message;
  // The channel comes back in lower case, so the expected profile is adjusted before the two are
  // compared as a whole.
  p.Channel = "red";
  EXPECT_EQ(back, p);
  // A channel name that is not in the list falls back to the first item.
  EXPECT_EQ(ChannelItemIndex("unknown"), 0);
}

TEST(JobPageRules, RowsShowFilesStatesUsesAndQuality) {
  TTaviJob job;
  job.SourceDir = "/data/";
  job.Images.resize(3);
  // An absolute path is shown as the file name followed by its folder, while the relative
  // "sub/c.fits" of the second image is shown as it stands.
  job.Images[0].File = "/a/b.fits";
  job.Images[0].State = lisMissing;
  job.Images[0].Use = liuReference;
  job.Images[0].Settings = {"Side=intra", "Focus=2"};
  job.Images[1].File = "sub/c.fits";
  job.Images[1].Use = liuRejectedManual;
  job.Images[1].Quality = Quality(12, 2.345, kNaN);
  job.Images[2].File = "d.fits";
  job.Images[2].State = lisChanged;
  job.Images[2].Use = liuStacked;
  std::vector<TTaviImageRow> rows = ImageRows(job, TTaviImageSort{});
  ASSERT_EQ(rows.size(), 3u);
  // This image was never measured, so its six quality cells are blank rather than zero. The second
  // image is measured but has a NaN score, and there only the score cell is blank.
  EXPECT_EQ(rows[0].Cells,
            (std::vector<std::string>{"1", "b.fits   (/a)", "MISSING", "REFERENCE", "", "", "", "",
                                      "", "", "Side=intra; Focus=2"}));
  EXPECT_EQ(rows[1].Cells,
            (std::vector<std::string>{"2", "sub/c.fits", "ok", "rejected (by hand)", "12", "2.35",
                                      "4.69", "0.10", "0.500", "", ""}));
  EXPECT_EQ(rows[2].Cells[1], "d.fits");
  EXPECT_EQ(rows[2].Cells[2], "changed");
  EXPECT_EQ(rows[2].Cells[3], "in a stack");
  // The counts overlap: d.fits is both in a stack and, being changed, not ok. The missing b.fits
  // is the other of the two. Parts with a count of zero are left out, as the short text further
  // down shows.
  EXPECT_EQ(ImageCountText(job), "3 image(s), 1 rejected, 1 in a stack, 2 not ok");
  job.Images.resize(1);
  job.Images[0].State = lisOk;
  job.Images[0].Use = liuUsed;
  EXPECT_EQ(ImageCountText(job), "1 image(s)");
  EXPECT_EQ(ImageUseText(liuRejectedQuality), "rejected (quality)");
  // The enum values serve as indexes into the columns and into a row's cells, so the table must
  // have exactly one entry for each.
  EXPECT_EQ(ImageColumns().size(), static_cast<size_t>(icColumnCount));
  EXPECT_EQ(ImageColumns()[icSettings].Caption, std::string("Settings of the method"));
}

TEST(JobPageRules, FramesInAStackAreNotCountedAsRejected) {
  // Twelve frames: eight went into one stack (the thirteenth image), two
  // were rejected by quality and two by hand.
  TTaviJob job;
  // Index 12, the stack itself, keeps its default use and therefore appears in the total only: 8
  // stacked + 4 rejected + 1 = 13.
  job.Images.resize(13);
  for (int i = 0; i < 8; ++i) job.Images[static_cast<size_t>(i)].Use = liuStacked;
  job.Images[8].Use = liuRejectedQuality;
  job.Images[9].Use = liuRejectedQuality;
  job.Images[10].Use = liuRejectedManual;
  job.Images[11].Use = liuRejectedManual;
  EXPECT_EQ(ImageCountText(job), "13 image(s), 4 rejected, 8 in a stack");
  // State and use are counted separately, so the missing stack adds "1 not ok" and leaves the
  // other numbers alone.
  job.Images[12].State = lisMissing;
  EXPECT_EQ(ImageCountText(job), "13 image(s), 4 rejected, 8 in a stack, 1 not ok");
}

TEST(JobPageRules, ScoresShowTheDigitsThatTellThemApart) {
  struct TCase {
    std::vector<double> scores;  // NaN: not scored
    std::vector<std::string> cells, captions;
  };
  // All scores of a job share one number of decimals, the smallest from two to six that keeps
  // different scores apart. 0.99712 and 0.99714 are both 0.9971 with four, so five are used, and
  // 1.2 becomes 1.20000. Equal scores stay at two; scores that differ beyond the sixth decimal end
  // at six and look the same.
  const TCase cases[] = {
      // Keep best decides between 0.9971 and 1.0013: not both "1.00".
      {{0.9971, 1.0013, 0.5}, {"0.997", "1.001", "0.500"}, {"0.997", "1.001", "0.500"}},
      {{0.87, 0.5, kNaN}, {"0.87", "0.50", ""}, {"0.87", "0.50", ""}},
      {{1.0, 1.0}, {"1.00", "1.00"}, {"1.00", "1.00"}},
      {{0.99712, 0.99714, 1.2},
       {"0.99712", "0.99714", "1.20000"},
       {"0.99712", "0.99714", "1.20000"}},
      // Beyond the digits the job file keeps, the scores are equal.
      {{1.0000001, 1.0000002}, {"1.000000", "1.000000"}, {"1.000000", "1.000000"}},
  };
  for (const TCase& c : cases) {
    TTaviJob job;
    job.Images.resize(c.scores.size());
    for (size_t i = 0; i < c.scores.size(); ++i) job.Images[i].Quality = Quality(5, 2, c.scores[i]);
    std::vector<std::string> cells, captions;
    // The default sort leaves the rows in job order, so the cells line up with the scores they
    // came from.
    for (const TTaviImageRow& row : ImageRows(job, TTaviImageSort{})) {
      cells.push_back(row.Cells[icScore]);
      const std::string caption = PreviewCaption(job, row.Index);
      const size_t at = caption.find("score ");
      // Skips the six characters of "score " and takes the rest of the caption. That is the bare
      // number because none of these images is rejected or stacked, which would add a word after
      // it. An image without a score has no such part and gives "".
      captions.push_back(at == std::string::npos ? "" : caption.substr(at + 6));
    }
    EXPECT_EQ(cells, c.cells) << c.scores[0];
    EXPECT_EQ(captions, c.captions) << c.scores[0];
  }
}

TEST(JobPageRules, ColumnClicksCycleTheOrder) {
  struct TStep {
    int click;
    int column;
    bool descending;
  };
  // HFR starts ascending, then turns descending, then goes off (-1), and a fourth click begins
  // again. Score starts descending and goes off with the second click. Clicking another column
  // starts with that column's own first direction, whatever the last one was, and the number
  // column means job order, so it sorts by nothing.
  const std::vector<std::vector<TStep>> sequences = {
      {{icScore, icScore, true}, {icScore, -1, true}},
      {{icHfr, icHfr, false}, {icHfr, icHfr, true}, {icHfr, -1, true}, {icHfr, icHfr, false}},
      {{icStars, icStars, true}, {icImage, icImage, false}, {icSharpness, icSharpness, true}},
      {{icNumber, -1, false}},
  };
  for (const auto& steps : sequences) {
    TTaviImageSort sort;
    for (const TStep& s : steps) {
      sort.Click(s.click);
      EXPECT_EQ(sort.Column, s.column) << "click " << s.click;
      // Without a sorted column the direction has no meaning, so the third value of the -1 steps
      // is not compared.
      if (sort.Column >= 0) {
        EXPECT_EQ(sort.Descending, s.descending) << "click " << s.click;
      }
    }
  }
}

TEST(JobPageRules, SortingKeepsUnknownValuesLastAndEqualKeysInJobOrder) {
  TTaviJob job;
  job.Images.resize(5);
  // Names are compared without regard to case: images 0 and 4 are then equal and stay in job
  // order, which gives A, a2, b, B, c, or 1, 3, 0, 4, 2.
  const char* files[] = {"b.fits", "A.fits", "c.fits", "a2.fits", "B.fits"};
  for (size_t i = 0; i < 5; ++i) job.Images[i].File = files[i];
  // Image 1 gets no quality at all and image 3 has one without a score, so both are unknown to the
  // score column but only image 1 to HFR and stars. Images 0 and 4 share the HFR 2.0 and images 2
  // and 3 the star count 9, as ties.
  job.Images[0].Quality = Quality(5, 2.0, 0.5);
  job.Images[2].Quality = Quality(9, 1.5, 0.9);
  job.Images[3].Quality = Quality(9, 3.0, kNaN);
  job.Images[4].Quality = Quality(1, 2.0, 0.1);
  // By use, the images left at their default come first (0, 2, 4), then the reference (3), then
  // the rejected one (1).
  job.Images[1].Use = liuRejectedManual;
  job.Images[3].Use = liuReference;
  struct TCase {
    int column;
    bool descending;
    std::vector<int> order;
  };
  // Descending is not the ascending list reversed. By score the known values turn round (4, 0, 2
  // against 2, 0, 4) while 1 and 3 stay at the end; by HFR the tied images 0 and 4 keep that order
  // both ways.
  const TCase cases[] = {
      {icScore, true, {2, 0, 4, 1, 3}},  {icScore, false, {4, 0, 2, 1, 3}},
      {icHfr, false, {2, 0, 4, 3, 1}},   {icHfr, true, {3, 0, 4, 2, 1}},
      {icStars, true, {2, 3, 0, 4, 1}},  {icImage, false, {1, 3, 0, 4, 2}},
      {icImage, true, {2, 0, 4, 3, 1}},  {icUse, false, {0, 2, 4, 3, 1}},
      {icState, false, {0, 1, 2, 3, 4}}, {-1, false, {0, 1, 2, 3, 4}},
  };
  for (const TCase& c : cases) {
    TTaviImageSort sort{c.column, c.descending};
    EXPECT_EQ(ImageOrder(job, sort), c.order) << "column " << c.column << " " << c.descending;
  }
}

TEST(JobPageRules, ResultMemo) {
  TTaviJob job;
  job.Folder = "/jobs/J/";
  EXPECT_TRUE(JobResultLines(job).empty());
  job.State = "done";
  // The numbered lines are read from Line1 up to the first one missing, so Line4 is not shown
  // because there is no Line3. A relative path such as that of Wft is shown below the job's
  // folder, an absolute one unchanged.
  job.Result = {
      "Module=TaviRonchi",         "Time=2024-05-01 21:07:33",     "ExitCode=0",
      "Summary=RMS 35.2 nm",       "Line1=Wavefront RMS: 35.2 nm", "Line2=PV: 180 nm",
      "Line4=skipped after a gap", "Wft=out/TaviRonchi/job.wft",   "Protocol=/abs/protocol.txt"};
  EXPECT_EQ(JobResultLines(job),
            (std::vector<std::string>{"TaviRonchi, 2024-05-01 21:07:33, exit code 0, job done",
                                      "RMS 35.2 nm", "", "Wavefront RMS: 35.2 nm", "PV: 180 nm", "",
                                      "Protocol: /abs/protocol.txt",
                                      "Map: /jobs/J/out/TaviRonchi/job.wft"}));
}

TEST(JobPageRules, EnabledTable) {
  struct TCase {
    const char* what;
    TTaviJobPageState state;
    TTaviJobButtons expected;
  };
  // Builds the expected buttons from the enabled ones alone; whatever a case does not list is
  // expected to be off.
  auto buttons = [](std::initializer_list<bool TTaviJobButtons::*> on, const char* batch,
                    const char* measure) {
    TTaviJobButtons b;
    for (auto m : on) b.*m = true;
    b.RunBatchCaption = batch;
    b.MeasureCaption = measure;
    return b;
  };
  using B = TTaviJobButtons;
  // The states are given by position: job open, run active, busy, batch, measuring, number of
  // images. ImgStack is off with one image and on in the measuring case with two. During a batch
  // RunBatch and Measure stay enabled because they are the Stop buttons then, an interactive run
  // offers no Stop, and busy turns everything off.
  const TCase cases[] = {
      {"no job",
       {},
       buttons({&B::JobNew, &B::JobOpen, &B::JobFromSet, &B::MeasureCount, &B::CaptureStart,
                &B::JobModule},
               "Evaluate (batch)", "Measure")},
      {"job without images",
       {true, false, false, false, false, 0},
       buttons({&B::JobNew, &B::JobOpen, &B::JobFromSet, &B::JobSave, &B::ImgAdd, &B::RunOpen,
                &B::RunTakeOver, &B::Measure, &B::MeasureCount, &B::CaptureStart, &B::JobModule},
               "Evaluate (batch)", "Measure")},
      {"job with one image",
       {true, false, false, false, false, 1},
       buttons({&B::JobNew,    &B::JobOpen,  &B::JobFromSet,   &B::JobSave,      &B::ImgAdd,
                &B::ImgRemove, &B::ImgClear, &B::ImgRemap,     &B::ImgQuality,   &B::ImgKeep,
                &B::ImgUse,    &B::ImgCalib, &B::ImgCameras,   &B::RunOpen,      &B::RunTakeOver,
                &B::RunBatch,  &B::Measure,  &B::MeasureCount, &B::CaptureStart, &B::JobModule},
               "Evaluate (batch)", "Measure")},
      {"batch running",
       {true, true, false, true, false, 2},
       buttons({&B::JobSave, &B::RunBatch, &B::Measure, &B::CaptureStart}, "Stop", "Stop")},
      {"interactive run",
       {true, true, false, false, false, 2},
       buttons({&B::JobSave, &B::CaptureStart}, "Evaluate (batch)", "Measure")},
      {"measuring",
       {true, false, false, false, true, 2},
       buttons({&B::JobSave, &B::ImgQuality, &B::ImgKeep, &B::ImgUse, &B::ImgCalib, &B::ImgStack,
                &B::RunTakeOver, &B::Measure, &B::CaptureStart, &B::JobModule},
               "Evaluate (batch)", "Stop")},
      {"busy", {true, false, true, false, false, 2}, buttons({}, "Evaluate (batch)", "Measure")},
  };
  for (const TCase& c : cases) {
    TTaviJobButtons b = JobButtons(c.state);
    b.RunBatchHint.clear();  // what the Stop buttons stop: below
    b.MeasureHint.clear();
    EXPECT_EQ(b, c.expected) << c.what;
  }
}

TEST(JobPageRules, EachStopButtonSaysWhatItStops) {
  // An empty hint means that the button keeps the one it was designed with.
  TTaviJobButtons idle = JobButtons({true, false, false, false, false, 2});
  EXPECT_EQ(idle.RunBatchHint, "");  // the designed hints
  EXPECT_EQ(idle.MeasureHint, "");
  // A batch run can be stopped with either button, so both have a hint; while measuring, only the
  // Measure button has one.
  TTaviJobButtons batch = JobButtons({true, true, false, true, false, 2});
  EXPECT_EQ(batch.RunBatchHint.rfind("Stop the evaluation: ", 0), 0u) << batch.RunBatchHint;
  EXPECT_EQ(batch.MeasureHint.rfind("Stop the evaluation of the measured images", 0), 0u);
  TTaviJobButtons measuring = JobButtons({true, false, false, false, true, 2});
  EXPECT_EQ(measuring.RunBatchHint, "");
  EXPECT_EQ(measuring.MeasureHint.rfind("Stop the measurement: ", 0), 0u);
}

TEST(JobPictures, PreviewReduction) {
  struct TCase {
    int w, h, factor;
  };
  // 6000 x 4000 becomes 600 x 400, 1200 x 600 becomes 600 x 300.
  const TCase cases[] = {{6000, 4000, 10}, {4000, 6000, 10}, {1200, 600, 2},
                         {600, 600, 1},    {601, 10, 2},     {1801, 5, 4}};
  for (const TCase& c : cases) EXPECT_EQ(PreviewFactor(c.w, c.h), c.factor) << c.w << "x" << c.h;
  // 1203 / 600 rounds up to 3, which gives 401 columns. The four rows make one full block of
  // three, and the last row is dropped.
  TDoubleImage plane(1203, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 1203; ++x) plane[y][x] = x + 1000 * y;
  TDoubleImage small = ReducePreview(plane);
  ASSERT_EQ(small.Width(), 401);  // factor 3
  ASSERT_EQ(small.Height(), 1);
  // Each preview pixel is the mean of a 3 x 3 block. The columns 0 to 2 average 1 and the rows 0,
  // 1000 and 2000 average 1000, together 1001; the last block gives 1201 + 1000 = 2201.
  EXPECT_DOUBLE_EQ(small[0][0], (0 + 1 + 2) / 3.0 + 1000);  // rows 0..2
  EXPECT_DOUBLE_EQ(small[0][400], (1200 + 1201 + 1202) / 3.0 + 1000);
  // At 600 the factor is 1 and the picture comes back unchanged.
  TDoubleImage same(600, 3, 7.0);
  EXPECT_EQ(ReducePreview(same), same);
}

TEST(JobPictures, PreviewCaption) {
  TTaviJob job;
  job.Images.resize(3);
  job.Images[1].Quality = Quality(5, 2, 0.876);
  job.Images[1].Use = liuRejectedManual;
  job.Images[2].Use = liuStacked;
  // Measured but not scored: the caption leaves out the score and still tells that the image is in
  // a stack.
  job.Images[2].Quality = Quality(5, 2, kNaN);
  EXPECT_EQ(PreviewCaption(job, 0), "#1");
  EXPECT_EQ(PreviewCaption(job, 1), "#2  score 0.88  REJECTED");
  EXPECT_EQ(PreviewCaption(job, 2), "#3  IN A STACK");
}

TEST(JobPictures, PreviewAndMapOfAJob) {
  EnsureGuiApplication();
  TTempDir dir;
  TTaviJob job;
  job.Folder = dir.Path();
  TDoubleImage plane(64, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) plane[y][x] = x * 100;
  job.AddImage(dir.Write("a.fits", FitsUInt16File(plane)), {});
  // Adding does not fail on a file that is no image; the failure comes when the preview is drawn.
  job.AddImage(dir.Write("b.fits", "not an image"), {});
  TTaviMemoryPicture picture(220, 200);
  EXPECT_TRUE(DrawPreview(job, 0, picture));
  ASSERT_FALSE(picture.Picture.isNull());
  EXPECT_EQ(picture.Picture.size(), QSize(220, 200));
  // Dark on the left, bright on the right of the fitted image.
  QColor left = picture.Picture.pixelColor(20, 100), right = picture.Picture.pixelColor(200, 100);
  EXPECT_LT(left.red(), 60);
  EXPECT_GT(right.red(), 200);
  EXPECT_FALSE(DrawPreview(job, 1, picture));
  // The failed preview was shown as well, so the picture of the image before it does not stay on
  // the screen.
  EXPECT_EQ(picture.ShowCount, 2);

  // No map in the result: nothing drawn; an unreadable one: the reader's error.
  std::string error;
  TTaviMemoryPicture map(260, 200);
  EXPECT_TRUE(DrawResultMap(job, map, error));
  job.Result = {"Wft=out/m.wft"};
  // The result names a map whose file does not exist yet. That counts as no map and not as an
  // error, so the call succeeds and draws nothing.
  EXPECT_TRUE(DrawResultMap(job, map, error));
  EXPECT_EQ(map.ShowCount, 0);
  dir.Write("out/m.wft", "garbage");
  EXPECT_FALSE(DrawResultMap(job, map, error));
  EXPECT_FALSE(error.empty());
  // A small valid map: two lines with the size, 48 * 48 = 2304 values with one to a line, and the
  // wavelength. The values rise from 0 to 0.047 along each row.
  std::string wft = "48\n48\n";
  for (int i = 0; i < 48 * 48; ++i) wft += FloatText(0.001 * (i % 48)) + "\n";
  wft += "lambda 600\n";
  dir.Write("out/m.wft", wft);
  EXPECT_TRUE(DrawResultMap(job, map, error)) << error;
  // The first map to be shown. The unreadable one before it added nothing to the count, unlike a
  // failed preview.
  EXPECT_EQ(map.ShowCount, 1);
}
