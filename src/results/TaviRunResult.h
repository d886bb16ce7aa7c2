#pragma once
// What one batch run of an evaluation module left in its output folder: the
// map and protocol files, the figures it reports, and a one-line summary.

#include <string>
#include <vector>

#include "common/TaviTypes.h"

struct TTaviRunResult {
  bool Ok = false;  // the run left a usable result
  std::string OutDir;
  std::string WftFile;
  std::string ProtocolFile;
  double RmsNm = kNaN;
  double PvNm = kNaN;
  double Strehl = kNaN;
  std::vector<std::string> ValueLines;  // protocol lines carrying the figures, at most 12
  bool ContractRead = false;
  std::string Status, Reliability, Message;
};

// Never fails: missing files give empty names and unknown figures.
TTaviRunResult ReadRunResult(const std::string& folder);
// The number after the first line that begins with one of the labels; NaN when none.
double ProtocolValue(const std::vector<std::string>& lines, const std::vector<std::string>& labels);
// "RMS 35.2 nm, PV 180.4 nm, Strehl 0.951", the failure status, or "no result".
std::string RunResultText(const TTaviRunResult& result);
