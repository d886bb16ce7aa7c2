/*
 * Turns the job page's data into what its widgets show and reads typed profile values back,
 * touching no widget itself. Profile texts go through ProfileFromTexts into a checked profile, and
 * ProfileTexts makes the way back. The image list starts from a sort state that the caller keeps:
 * ImageOrder arranges the image indexes, ScoreDecimals settles one precision for the whole list,
 * and ImageRow builds the cells. JobButtons derives every control's state afresh from a snapshot
 * of flags. Several tables are indexed by enum values, so their order must follow the enums in the
 * header.
 */
#include "pages/TaviJobPageRules.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>

#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace {

// "12,5" is read as 12.5; NaN when the text is not a number.
double FieldNumber(const std::string& text) {
  // Only the first comma becomes a point, so a comma is taken as the decimal sign and not as a
  // thousands separator. Infinite values count as not a number too.
  std::string t = Trim(text);
  size_t comma = t.find(',');
  if (comma != std::string::npos) t[comma] = '.';
  double v = ParseFloatText(t, kNaN);
  return std::isfinite(v) ? v : kNaN;
}

// An unknown value gives an empty cell. The text follows the default locale, so it may carry a
// decimal comma and is meant for display, not for parsing back.
std::string FixedText(double value, int decimals) {
  if (std::isnan(value)) return std::string();
  return QLocale().toString(value, 'f', decimals).toStdString();
}

// The key of an image for a sortable column: a number (NaN when unknown).
double NumberKey(const TTaviJob& job, int index, int column) {
  const TTaviJobImage& img = job.Images[static_cast<size_t>(index)];
  const TTaviFrameQuality& q = img.Quality;
  switch (column) {
    case icUse: return static_cast<double>(img.Use);
    case icStars: return q.Valid ? q.Stars : kNaN;
    case icHfr: return q.Valid ? q.Hfr : kNaN;
    case icFwhm: return q.Valid ? q.Fwhm : kNaN;
    case icEcc: return q.Valid ? q.Ecc : kNaN;
    case icSharpness: return q.Valid ? q.Sharp : kNaN;
    case icScore: return q.Valid ? q.Score : kNaN;
    // The State and Settings columns have no number of their own and fall back to the job order;
    // the Image column never gets here because ImageOrder sorts it by text.
    default: return index;
  }
}

bool IsRejected(TTaviImageUse use) { return use == liuRejectedQuality || use == liuRejectedManual; }

constexpr int kScoreMinDecimals = 2;
// The job file keeps 7 significant digits: more decimals tell nothing apart.
constexpr int kScoreMaxDecimals = 6;

}  // namespace

namespace {

// Indexed by TTaviProfileField from pfDiameter = 0, as is kFieldTexts below: a new field needs its
// place in the enum and in both tables.
constexpr const char* kFieldLabels[] = {"diameter",    "focal length", "ROC",  "conic",
                                        "obstruction", "wavelength",   "pixel"};
constexpr std::string TTaviProfileTexts::*kFieldTexts[] = {
    &TTaviProfileTexts::Diameter, &TTaviProfileTexts::Focal,       &TTaviProfileTexts::Roc,
    &TTaviProfileTexts::Conic,    &TTaviProfileTexts::Obstruction, &TTaviProfileTexts::Wave,
    &TTaviProfileTexts::Pixel};

}  // namespace

std::string ProfileFieldRefusal(const TTaviProfileTexts& texts, TTaviProfileField field,
                                const std::string& message) {
  // This test must come first: pfNone is -1 and would index before the start of both tables. It
  // stands for a broken profile rule, where no single field is to blame.
  if (field == pfNone) return "Profile not taken over: " + message;
  return Format(
      "The %s \"%s\" is not a number - correct the marked field (the job keeps its "
      "profile until then)",
      kFieldLabels[field], texts.*kFieldTexts[field]);
}

bool ProfileFromTexts(const TTaviProfileTexts& t, TTaviProfile& profile, std::string& message,
                      TTaviProfileField* badField) {
  if (badField) *badField = pfNone;
  // The caller's profile is overwritten before anything is checked. After a false return it holds
  // defaults mixed with the fields read so far, so pass a scratch object and keep the old profile
  // elsewhere.
  profile = DefaultProfile();
  profile.Name = Trim(t.Name);
  struct TField {
    const std::string* text;
    const char* label;
    double* target;
  };
  // Typed in percent but stored as a ratio, so it is parsed into a local first: "20" becomes 0.2
  // after the loop.
  double obstructionPct = 0;
  const TField fields[] = {
      {&t.Diameter, kFieldLabels[pfDiameter], &profile.DiameterMm},
      {&t.Focal, kFieldLabels[pfFocal], &profile.FocalMm},
      {&t.Roc, kFieldLabels[pfRoc], &profile.RocMm},
      {&t.Conic, kFieldLabels[pfConic], &profile.ConicTarget},
      {&t.Obstruction, kFieldLabels[pfObstruction], &obstructionPct},
      {&t.Wave, kFieldLabels[pfWave], &profile.WavelengthNm},
      {&t.Pixel, kFieldLabels[pfPixel], &profile.PixelUm},
  };
  for (const TField& f : fields) {
    double v = FieldNumber(*f.text);
    if (std::isnan(v)) {
      message = std::string(f.label) + ": not a number";
      // The position in the array is the enum value, which holds only while the rows above keep
      // the enum's order. A bad focal length is row 1, thus pfFocal.
      if (badField) *badField = static_cast<TTaviProfileField>(&f - fields);
      return false;
    }
    *f.target = v;
  }
  profile.ObstructionRatio = obstructionPct / 100;
  // No chosen item (-1) becomes the first test type. The item index is cast directly, so
  // TestTypeItems must list its texts in the order of TTaviTestType.
  profile.TestType = static_cast<TTaviTestType>(std::max(t.TestType, 0));
  if (!t.Channel.empty()) profile.Channel = t.Channel;
  profile.ReferenceMap = Trim(t.Reference);
  profile.ReferenceDate = Trim(t.ReferenceDate);
  // The rules are checked only once all numbers are in. An empty message means success; otherwise
  // badField stays pfNone.
  message = ValidateProfile(profile);
  return message.empty();
}

TTaviProfileTexts ProfileTexts(const TTaviProfile& p) {
  TTaviProfileTexts t;
  t.Name = p.Name;
  t.Diameter = FloatText(p.DiameterMm);
  t.Focal = FloatText(p.FocalMm);
  t.Roc = FloatText(p.RocMm);
  t.Conic = FloatText(p.ConicTarget);
  // Rounded so that 0.07 shows as 7, not 7.000000000000001.
  t.Obstruction = FloatText(std::round(p.ObstructionRatio * 100 * 1e10) / 1e10);
  t.Wave = FloatText(p.WavelengthNm);
  t.Pixel = FloatText(p.PixelUm);
  t.TestType = static_cast<int>(p.TestType);
  // A channel that is not in the list shows as "auto", and reading the fields back then stores
  // "auto".
  t.Channel = ChannelItems()[static_cast<size_t>(ChannelItemIndex(p.Channel))];
  t.Reference = p.ReferenceMap;
  t.ReferenceDate = p.ReferenceDate;
  return t;
}

const std::vector<std::string>& ChannelItems() {
  static const std::vector<std::string> items = {"auto", "luminance", "red", "green", "blue"};
  return items;
}

int ChannelItemIndex(const std::string& channel) {
  const auto& items = ChannelItems();
  // Only the searched text is lowered, so the items themselves must stay in lower case to be
  // found.
  auto it = std::find(items.begin(), items.end(), LowerCase(channel));
  return it == items.end() ? 0 : static_cast<int>(it - items.begin());
}

const std::vector<std::string>& TestTypeItems() {
  static const std::vector<std::string> items = {
      "single pass (star, at the focus)", "autocollimation (double pass)", "centre of curvature"};
  return items;
}

const std::vector<std::string>& StackMethodItems() {
  static const std::vector<std::string> items = {"auto",       "mean",       "median",
                                                 "sigma clip", "Winsorized", "ESD"};
  return items;
}

const std::vector<TTaviImageColumnDef>& ImageColumns() {
  // One entry per TTaviImageColumn in enum order; ImageRow fills its cells in the same order.
  static const std::vector<TTaviImageColumnDef> columns = {{"#", 40},
                                                           {"Image", 220},
                                                           {"State", 64},
                                                           {"Use", 120},
                                                           {"Stars", 50},
                                                           {"HFR", 55},
                                                           {"FWHM", 62},
                                                           {"Ecc.", 50},
                                                           {"Sharpness", 84},
                                                           {"Score", 55},
                                                           {"Settings of the method", 400}};
  return columns;
}

void TTaviImageSort::Click(int column) {
  if (column != Column) {
    Column = column;
    // A first click puts the best images on top for columns where more is better. HFR goes
    // ascending, descending, unsorted; Score goes descending, then unsorted.
    Descending = column == icStars || column == icSharpness || column == icScore;
  } else if (Descending) {
    Column = -1;
  } else {
    Descending = true;
  }
  // The number column is the job order itself, so clicking it just ends the sorting.
  if (Column == icNumber) Column = -1;
}

std::vector<int> ImageOrder(const TTaviJob& job, const TTaviImageSort& sort) {
  std::vector<int> order(job.Images.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  if (sort.Column <= 0) return order;
  const int c = sort.Column;
  const bool desc = sort.Descending;
  if (c == icImage) {
    // Descending swaps the operands instead of reversing the result, so images with equal keys
    // stay in job order in both directions.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      std::string ka = LowerCase(job.Images[static_cast<size_t>(a)].File);
      std::string kb = LowerCase(job.Images[static_cast<size_t>(b)].File);
      return desc ? kb < ka : ka < kb;
    });
    return order;
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    double ka = NumberKey(job, a, c), kb = NumberKey(job, b, c);
    // Unknown values go last in both directions.
    if (std::isnan(ka) || std::isnan(kb)) return !std::isnan(ka) && std::isnan(kb);
    return desc ? kb < ka : ka < kb;
  });
  return order;
}

std::string ImageFileText(const std::string& file) {
  std::string name = ExtractFileName(file);
  // A relative path stays as it is; an absolute one puts the name first, as in "m1.fits   (/data)"
  // for "/data/m1.fits".
  if (name == file || !IsAbsolutePath(file)) return file;
  return name + "   (" + ExcludeTrailingSeparator(ExtractFilePath(file)) + ")";
}

std::string ImageUseText(TTaviImageUse use) {
  switch (use) {
    case liuUsed: return "used";
    case liuReference: return "REFERENCE";
    case liuRejectedQuality: return "rejected (quality)";
    case liuRejectedManual: return "rejected (by hand)";
    case liuStacked: return "in a stack";
  }
  return "used";
}

std::string ImageStateText(TTaviImageState state) {
  switch (state) {
    case lisOk: return "ok";
    case lisMissing: return "MISSING";
    case lisChanged: return "changed";
  }
  return "ok";
}

TTaviImageRow ImageRow(const TTaviJob& job, int index, int scoreDecimals) {
  const TTaviJobImage& img = job.Images[static_cast<size_t>(index)];
  const TTaviFrameQuality& q = img.Quality;
  TTaviImageRow row;
  row.Index = index;
  row.Hint = job.ImagePath(index);
  row.Cells = {std::to_string(index + 1), ImageFileText(img.File), ImageStateText(img.State),
               ImageUseText(img.Use)};
  if (q.Valid) {
    row.Cells.insert(row.Cells.end(), {std::to_string(q.Stars), FixedText(q.Hfr, 2),
                                       FixedText(q.Fwhm, 2), FixedText(q.Ecc, 2),
                                       FixedText(q.Sharp, 3), FixedText(q.Score, scoreDecimals)});
  } else {
    // Six empty cells stand in for the quality values, so that the settings still land in the last
    // of the 11 columns.
    row.Cells.resize(row.Cells.size() + 6);
  }
  row.Cells.push_back(JoinText(img.Settings, "; "));
  return row;
}

std::vector<TTaviImageRow> ImageRows(const TTaviJob& job, const TTaviImageSort& sort) {
  std::vector<TTaviImageRow> rows;
  const int decimals = ScoreDecimals(job);
  for (int index : ImageOrder(job, sort)) rows.push_back(ImageRow(job, index, decimals));
  return rows;
}

int ScoreDecimals(const TTaviJob& job) {
  std::vector<double> scores;
  for (const TTaviJobImage& img : job.Images)
    if (img.Quality.Valid && std::isfinite(img.Quality.Score)) scores.push_back(img.Quality.Score);
  std::sort(scores.begin(), scores.end());
  // Equal scores can never be told apart and would push the decimals to the maximum, so each value
  // is kept once. In sorted order it is enough to compare neighbours: 0.9971 and 1.0013 both read
  // "1.00", then "0.997" and "1.001", which gives 3.
  scores.erase(std::unique(scores.begin(), scores.end()), scores.end());
  int decimals = kScoreMinDecimals;
  for (size_t i = 1; i < scores.size(); ++i)
    while (decimals < kScoreMaxDecimals &&
           Format("%.*f", decimals, scores[i - 1]) == Format("%.*f", decimals, scores[i]))
      ++decimals;
  return decimals;
}

std::string ImageCountText(const TTaviJob& job) {
  int rejected = 0, stacked = 0, notOk = 0;
  for (const TTaviJobImage& img : job.Images) {
    if (IsRejected(img.Use)) ++rejected;
    if (img.Use == liuStacked) ++stacked;
    // Counted independently of the use: a rejected image whose file is missing appears in both
    // counts.
    if (img.State != lisOk) ++notOk;
  }
  std::string text = Format("%d image(s)", static_cast<int>(job.Images.size()));
  if (rejected > 0) text += Format(", %d rejected", rejected);
  if (stacked > 0) text += Format(", %d in a stack", stacked);
  if (notOk > 0) text += Format(", %d not ok", notOk);
  return text;
}

std::vector<std::string> JobResultLines(const TTaviJob& job) {
  std::vector<std::string> lines;
  if (job.Result.empty()) return lines;
  auto value = [&](const char* key) { return LineListValue(job.Result, key); };
  lines.push_back(value("Module") + ", " + value("Time") + ", exit code " + value("ExitCode") +
                  ", job " + job.State);
  lines.push_back(value("Summary"));
  lines.push_back("");
  // Reads Line1, Line2 and so on until a number is missing. The key itself is searched for, so a
  // line with an empty value is kept as a blank line and does not end the list.
  for (int n = 1;; ++n) {
    std::string key = "Line" + std::to_string(n);
    auto it = std::find_if(job.Result.begin(), job.Result.end(), [&](const std::string& l) {
      return HasLineKey(l) && SameText(NameOfLine(l), key);
    });
    if (it == job.Result.end()) break;
    lines.push_back(ValueOfLine(*it));
  }
  lines.push_back("");
  if (!value("Protocol").empty()) lines.push_back("Protocol: " + job.ResultPath("Protocol"));
  if (!value("Wft").empty()) lines.push_back("Map: " + job.ResultPath("Wft"));
  return lines;
}

TTaviJobButtons JobButtons(const TTaviJobPageState& s) {
  // A long action counts as a run even when Running is not set. Measuring is kept apart, since
  // some controls stay usable between its runs.
  const bool j = s.Job, run = s.Running || s.Busy, m = s.Measuring;
  const bool rows = s.Rows >= 1;
  TTaviJobButtons b;
  b.JobSave = j && !s.Busy;
  b.ImgAdd = j && !run && !m;
  b.ImgRemove = b.ImgClear = b.ImgRemap = j && rows && !run && !m;
  b.ImgQuality = b.ImgKeep = b.ImgUse = b.ImgCalib = j && rows && !run;
  b.ImgStack = j && s.Rows >= 2 && !run;
  b.ImgCameras = j && rows && !run && !m;
  b.RunOpen = j && !run && !m;
  b.RunTakeOver = j && !run;
  // During a batch this is the Stop button, so it stays enabled although a run is active and
  // whatever the row count. While measuring it is off, and Measure does the stopping.
  b.RunBatch = j && !m && (s.Batch || (!run && s.Rows > 0));
  b.RunBatchCaption = s.Batch ? "Stop" : "Evaluate (batch)";
  // With a batch running and Busy unset, run is true, yet s.Batch keeps the button enabled as
  // "Stop". A long action disables it in every case.
  b.Measure = j && !s.Busy && (m || s.Batch || !run);
  b.MeasureCaption = m || s.Batch ? "Stop" : "Measure";
  if (s.Batch)
    b.RunBatchHint =
        "Stop the evaluation: the module is asked to stop (stop file) and is ended when it does "
        "not stop within the close time limit; the previous result of the job stays";
  // The measurement goes before the batch: when both are active, the hint speaks of stopping the
  // measurement.
  if (m)
    b.MeasureHint =
        "Stop the measurement: no more new images are collected and the images of the job stay "
        "as they were; TaviCapture keeps running";
  else if (s.Batch)
    b.MeasureHint = "Stop the evaluation of the measured images (as Stop beside Evaluate)";
  b.MeasureCount = !m && !run;
  b.JobNew = b.JobOpen = b.JobFromSet = !run && !m;
  b.CaptureStart = !s.Busy;
  b.JobModule = !run;
  return b;
}
