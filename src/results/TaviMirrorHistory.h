#pragma once
// The history of a mirror: one row per result of it (a test, or an average
// of tests), oldest first, with the figures its protocol gives, as
// tab-separated lines and as plots of RMS and Strehl ratio against the date.

#include <string>
#include <vector>

#include "results/TaviDraw.h"
#include "results/TaviResult.h"
#include "results/TaviResultFigures.h"

struct TTaviHistoryRow {
  std::string Date;  // the result's time, "yyyy-mm-dd hh:nn:ss"
  std::string Test;  // the job's name
  std::string Module;
  std::string Folder;  // the job's, with a trailing separator
  bool Averaged = false;
  std::string Turned;            // the angle of its test on the stand ("45"); "-" for an average
  TTaviResultFigureTexts Texts;  // as the protocol writes them
  TTaviResultFigures Figures;
};
TTaviHistoryRow HistoryRowOf(const TTaviResult& result);
// Oldest first (by date, then folder).
void SortHistory(std::vector<TTaviHistoryRow>& rows);

// "averaged" or "single".
std::string HistoryKindText(const TTaviHistoryRow& row);
// The column names and a row of the tab-separated history.
std::string HistoryHeaderLine();
std::string HistoryLine(const TTaviHistoryRow& row);

// RMS (nm) and Strehl ratio against the time since the first result (in
// minutes, hours or days, as the dates spread): one colour per module, the
// averages in black, the results joined in time by a dashed grey line.
void DrawHistoryRms(TTaviPictureControl& control, const std::vector<TTaviHistoryRow>& rows);
void DrawHistoryStrehl(TTaviPictureControl& control, const std::vector<TTaviHistoryRow>& rows);
