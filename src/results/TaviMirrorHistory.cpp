#include "results/TaviMirrorHistory.h"

#include <algorithm>
#include <cmath>

#include "common/TaviDateTime.h"

namespace {

constexpr const char* kColumns[] = {"date",         "test",   "module",    "rms_nm",
                                    "pv_nm",        "strehl", "astig_nm",  "astig_deg",
                                    "spherical_nm", "kind",   "turned_deg"};

TTaviColour ModuleColour(size_t index) {
  static const TTaviColour colours[] = {TaviRgb(0, 0, 255),   TaviRgb(0, 150, 0),
                                        TaviRgb(230, 120, 0), TaviRgb(150, 0, 170),
                                        TaviRgb(0, 150, 160), TaviRgb(200, 0, 0)};
  return colours[index % std::size(colours)];
}

// NaN for a result without a readable time.
double RowDay(const TTaviHistoryRow& row) {
  const double day = ParseDateTimeText(row.Date);
  return day != 0 ? day : kNaN;
}

// One series per kind of result (the module of a test, or "average"), and
// the dashed line through all of them in time.
std::vector<TGraphSeries> HistorySeries(const std::vector<TTaviHistoryRow>& rows,
                                        double TTaviResultFigures::*figure, double& firstDay) {
  firstDay = kNaN;
  for (const TTaviHistoryRow& row : rows)
    if (std::isfinite(RowDay(row)) && !(RowDay(row) >= firstDay)) firstDay = RowDay(row);
  TGraphSeries trail{{}, {}, {}, kMarkerColour, kSeriesDashed, ""};
  std::vector<std::string> kinds;
  std::vector<TGraphSeries> series;
  for (const TTaviHistoryRow& row : rows) {
    const double x = RowDay(row) - std::floor(firstDay);
    const double y = row.Figures.*figure;
    trail.X.push_back(x);
    trail.Y.push_back(y);
    const std::string kind = row.Averaged ? "average" : row.Module;
    auto it = std::find(kinds.begin(), kinds.end(), kind);
    if (it == kinds.end()) {
      const TTaviColour colour = row.Averaged ? kBlack : ModuleColour(kinds.size());
      kinds.push_back(kind);
      series.push_back({{}, {}, {}, colour, kSeriesMarkers, kind});
      it = kinds.end() - 1;
    }
    TGraphSeries& s = series[static_cast<size_t>(it - kinds.begin())];
    s.X.push_back(x);
    s.Y.push_back(y);
  }
  series.insert(series.begin(), trail);
  return series;
}

void DrawHistory(TTaviPictureControl& control, const std::vector<TTaviHistoryRow>& rows,
                 double TTaviResultFigures::*figure, TGraphOptions options) {
  if (rows.empty()) {
    ShowMessagePicture(control, "No results of this mirror");
    return;
  }
  double firstDay;
  std::vector<TGraphSeries> series = HistorySeries(rows, figure, firstDay);
  options.XLabel = std::isfinite(firstDay)
                       ? "days since " + DateTimeText(std::floor(firstDay)).substr(0, 10)
                       : "days";
  DrawGraph(control, series, options);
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
