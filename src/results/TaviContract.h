#pragma once
// The result contract "result.ini" that an evaluation module leaves in its
// output folder: whether the run succeeded, its figures and its output files.

#include <string>

#include "common/TaviTypes.h"

struct TTaviContractResult {
  std::string Module, Version;
  std::string Status = "failed";
  std::string Reliability, Warnings;
  double WavelengthNm = kNaN;
  double DiameterMm = kNaN;
  bool Surface = false;
  double RmsNm = kNaN, PvNm = kNaN, Strehl = kNaN, RmsUncNm = kNaN;
  std::string Set, Wft, Protocol;
};

// True when folder + "result.ini" exists and its Contract is above 0. The
// record is filled from the file in either case (initial value without one).
bool ReadContract(const std::string& folder, TTaviContractResult& contract);
// The module's verdict: Status "ok" (letter case and blanks aside).
bool ContractSucceeded(const TTaviContractResult& contract);
