/*
 * Reads the result.ini of a module's folder into a record, and judges the module's own verdict
 * apart from whether the file counts as a contract.
 */
#include "results/TaviContract.h"

#include <cmath>

#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"

bool ReadContract(const std::string& folder, TTaviContractResult& c) {
  // The fresh record drops what an earlier read left in c, and its fields serve as the defaults
  // below: a file without a Status stays "failed".
  c = TTaviContractResult{};
  std::string path = IncludeTrailingSeparator(folder) + "result.ini";
  TTaviIniFile ini;
  if (!FileExists(path) || !ini.LoadFile(path)) return false;
  auto text = [&](const char* section, const char* key, const std::string& def) {
    return ini.ReadString(section, key, def);
  };
  // "inf" and "nan" parse as numbers, but a module that writes them knows no figure.
  auto number = [&](const char* key) {
    double v = ParseFloatText(ini.ReadString("Result", key), kNaN);
    return std::isfinite(v) ? v : kNaN;
  };
  c.Module = text("Result", "Module", c.Module);
  c.Version = text("Result", "Version", c.Version);
  c.Status = text("Result", "Status", c.Status);
  c.Reliability = text("Result", "Reliability", c.Reliability);
  c.Warnings = text("Result", "Warnings", c.Warnings);
  c.WavelengthNm = number("WavelengthNm");
  c.DiameterMm = number("DiameterMm");
  c.Surface = ini.ReadInteger("Result", "Surface", 0) != 0;
  c.RmsNm = number("RmsNm");
  c.PvNm = number("PvNm");
  c.Strehl = number("Strehl");
  c.RmsUncNm = number("RmsUncNm");
  c.Set = text("Result", "Set", c.Set);
  c.Wft = text("Files", "Wft", c.Wft);
  c.Protocol = text("Files", "Protocol", c.Protocol);
  // Without a Contract key the number is 0 and the answer false, even if the Status read above is
  // "ok".
  return ini.ReadInteger("Result", "Contract", 0) > 0;
}

bool ContractSucceeded(const TTaviContractResult& contract) {
  return SameText(Trim(contract.Status), "ok");
}
