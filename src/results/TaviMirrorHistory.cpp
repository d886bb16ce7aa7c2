/*
 * Turns results into flat history rows and puts these out in two forms, tab-separated text and
 * graphs against time. A row carries its figures both as text, for the line, and as numbers, for
 * the plots. For a plot the dates of the rows first fix one time axis; the points are then scaled
 * to it and grouped into one series per kind of result. Drawing does not sort, so the rows have to
 * go through SortHistory beforehand if the joining line is to run forward in time.
 */
#include "results/TaviMirrorHistory.h"

#include <algorithm>
#include <cmath>

#include "common/TaviDateTime.h"

namespace {

// The order has to match the cells put together in HistoryLine: a new column needs its cell there
// at the same place.
constexpr const char* kColumns[] = {"date",         "test",   "module",    "rms_nm",
                                    "pv_nm",        "strehl", "astig_nm",  "astig_deg",
                                    "spherical_nm", "kind",   "turned_deg"};

// The index counts the kinds seen so far, averages included, and wraps after six colours: index 6
// is blue again.
TTaviColour ModuleColour(size_t index) {
  static const TTaviColour colours[] = {TaviRgb(0, 0, 255),   TaviRgb(0, 150, 0),
                                        TaviRgb(230, 120, 0), TaviRgb(150, 0, 170),
                                        TaviRgb(0, 150, 160), TaviRgb(200, 0, 0)};
  return colours[index % std::size(colours)];
}

// NaN for a result without a readable time.
double RowDay(const TTaviHistoryRow& row) {
  // A parsed value of 0 stands for an unreadable text; as NaN it cannot pass for a real, very
  // early day.
  const double day = ParseDateTimeText(row.Date);
  return day != 0 ? day : kNaN;
}

// The time axis of the plots in the unit that suits the span of the dates:
// seconds or minutes for the tests of one session, hours for a few days,
// days for weeks.
struct TTaviTimeAxis {
  double Origin = 0, PerDay = 1;  // x = (date - Origin) * PerDay
  double XMin = 0, XMax = 1;
  std::string Label;
};

TTaviTimeAxis TimeAxis(const std::vector<TTaviHistoryRow>& rows) {
  double first = kNaN, last = kNaN;
  for (const TTaviHistoryRow& row : rows) {
    const double day = RowDay(row);
    if (!std::isfinite(day)) continue;
    // Comparisons with NaN are false, so the negated tests let the first readable day set both
    // ends.
    if (!(day >= first)) first = day;
    if (!(day <= last)) last = day;
  }
  TTaviTimeAxis axis;
  if (!std::isfinite(first)) {
    // The NaN origin makes the x of each row NaN, while the axis keeps its default range of 0 to
    // 1.
    axis.Origin = kNaN;
    axis.Label = "date unknown";
    return axis;
  }
  const double span = last - first;
  const std::string minute = DateTimeText(first).substr(0, 16);
  // Dates count in days, so the limits are two minutes, two hours and three days. Tests 90 minutes
  // apart span 0.0625, below 2 / 24 = 0.083, and lie 0.0625 * 1440 = 90 units apart on the axis in
  // minutes. The two zeros are replaced by the real range below.
  if (span < 2.0 / 24 / 60) {
    axis = {first, 24 * 3600, 0, 0, "seconds since " + DateTimeText(first)};
  } else if (span < 2.0 / 24) {
    axis = {first, 24 * 60, 0, 0, "minutes since " + minute};
  } else if (span < 3) {
    axis = {first, 24, 0, 0, "hours since " + minute};
  } else {
    // Counted from the whole day, as the label names only the date: a first value of n.75 is
    // plotted at 0.75, not at 0.
    axis = {std::floor(first), 1, 0, 0, "days since " + DateTimeText(first).substr(0, 10)};
  }
  const double x0 = (first - axis.Origin) * axis.PerDay, x1 = (last - axis.Origin) * axis.PerDay;
  // Room for the markers at both ends.
  const double margin = x1 > x0 ? 0.05 * (x1 - x0) : 1;
  // With a single date the margin is 1, which keeps the range from having no width: the axis then
  // runs from -1 to 1 seconds.
  axis.XMin = x0 - margin;
  axis.XMax = x1 + margin;
  return axis;
}

// One series per kind of result (the module of a test, or "average"), and
// the dashed line through all of them in time.
std::vector<TGraphSeries> HistorySeries(const std::vector<TTaviHistoryRow>& rows,
                                        double TTaviResultFigures::*figure,
                                        const TTaviTimeAxis& axis) {
  TGraphSeries trail{{}, {}, {}, kMarkerColour, kSeriesDashed, ""};
  std::vector<std::string> kinds;
  std::vector<TGraphSeries> series;
  for (const TTaviHistoryRow& row : rows) {
    const double x = (RowDay(row) - axis.Origin) * axis.PerDay;
    const double y = row.Figures.*figure;
    trail.X.push_back(x);
    trail.Y.push_back(y);
    const std::string kind = row.Averaged ? "average" : row.Module;
    auto it = std::find(kinds.begin(), kinds.end(), kind);
    if (it == kinds.end()) {
      // Chosen before the kind is added, while the size is still the new kind's own index.
      const TTaviColour colour = row.Averaged ? kBlack : ModuleColour(kinds.size());
      kinds.push_back(kind);
      series.push_back({{}, {}, {}, colour, kSeriesMarkers, kind});
      // The push_back may have moved the elements, so the iterator is taken anew.
      it = kinds.end() - 1;
    }
    TGraphSeries& s = series[static_cast<size_t>(it - kinds.begin())];
    s.X.push_back(x);
    s.Y.push_back(y);
  }
  // Inserted only after the loop: until then a kind's index in kinds is also its index in series.
  series.insert(series.begin(), trail);
  return series;
}

// The member pointer picks the figure to plot. The options are a copy, in which the label and
// range of x are replaced by those of the time axis.
void DrawHistory(TTaviPictureControl& control, const std::vector<TTaviHistoryRow>& rows,
                 double TTaviResultFigures::*figure, TGraphOptions options) {
  if (rows.empty()) {
    ShowMessagePicture(control, "No results of this mirror");
    return;
  }
  const TTaviTimeAxis axis = TimeAxis(rows);
  options.XLabel = axis.Label;
  options.FixedX = true;
  options.XMin = axis.XMin;
  options.XMax = axis.XMax;
  DrawGraph(control, HistorySeries(rows, figure, axis), options);
}

}  // namespace

TTaviHistoryRow HistoryRowOf(const TTaviResult& r) {
  TTaviHistoryRow row;
  row.Date = r.Time;
  row.Test = r.JobName;
  row.Module = r.Module;
  row.Folder = r.JobDir;
  row.Averaged = r.Average.Averaged;
  row.Turned = row.Averaged ? "-" : DegreesText(r.Profile.RotationDeg);
  row.Texts = ResultFigureTexts(r);
  row.Figures = ResultFigures(r);
  return row;
}

// Dates are compared as text, which gives the order in time because their fields run from year to
// second at fixed width.
void SortHistory(std::vector<TTaviHistoryRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const TTaviHistoryRow& a, const TTaviHistoryRow& b) {
    return a.Date != b.Date ? a.Date < b.Date : a.Folder < b.Folder;
  });
}

std::string HistoryKindText(const TTaviHistoryRow& row) {
  return row.Averaged ? "averaged" : "single";
}

std::string HistoryHeaderLine() {
  std::string line;
  for (const char* column : kColumns) line += (line.empty() ? "" : "\t") + std::string(column);
  return line;
}

std::string HistoryLine(const TTaviHistoryRow& row) {
  // A tab or line break in a job's name would shift the columns.
  auto cell = [](std::string text) {
    for (char& c : text)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
  };
  const TTaviResultFigureTexts& t = row.Texts;
  const std::string cells[] = {
      cell(row.Date), cell(row.Test), cell(row.Module),     t.RmsNm,   t.PvNm, t.Strehl, t.AstigNm,
      t.AstigDeg,     t.SphericalNm,  HistoryKindText(row), row.Turned};
  std::string line;
  // The first cell is known by its address, not by an empty line: with an empty date the line is
  // still empty at the second cell, and its tab would be lost.
  for (const std::string& c : cells) line += (&c == cells ? "" : "\t") + c;
  return line;
}

void DrawHistoryRms(TTaviPictureControl& control, const std::vector<TTaviHistoryRow>& rows) {
  TGraphOptions options;
  options.Title = "RMS of the map";
  options.YLabel = "nm";
  DrawHistory(control, rows, &TTaviResultFigures::RmsNm, options);
}

void DrawHistoryStrehl(TTaviPictureControl& control, const std::vector<TTaviHistoryRow>& rows) {
  TGraphOptions options;
  options.Title = "Strehl ratio (PSF)";
  options.IncludeZero = false;  // the Strehl ratios of a good mirror lie close together
  DrawHistory(control, rows, &TTaviResultFigures::Strehl, options);
}
