/*
 * Collects what a module run left in its output folder and sums it up in one line. ReadRunResult
 * first looks for the map and the protocol by the ends of their names, then lets the contract,
 * when it can be read, replace the file names, and only then reads the protocol's figures. The
 * contract's figures and status are copied last, so they win over the protocol's. RunResultText
 * works on the filled structure alone and reads no files.
 */
#include "results/TaviRunResult.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviContract.h"

namespace {

constexpr size_t kMaxValueLines = 12;

// The first file of the folder (in name order) whose name ends with suffix.
std::string FirstFileEndingWith(const std::string& dir, std::string_view suffix) {
  std::vector<std::string> names;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  }
  if (names.empty()) return std::string();
  // A directory is listed in no fixed order, so the smallest name is picked to give the same file
  // on each call. The path is simply joined, so dir must end with a separator.
  return dir + *std::min_element(names.begin(), names.end());
}

// A file the contract names: only a plain file name counts, so a contract can
// never point the job at a file outside the module's output folder.
std::string ContractFile(const std::string& dir, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    return std::string();
  std::string path = dir + name;
  return FileExists(path) ? path : std::string();
}

bool LineHasFigure(const std::string& line) {
  // Expects a trimmed line: a "#" after leading blanks would not be seen as a comment mark.
  return !line.empty() && line[0] != '#' &&
         (line.find("RMS") != std::string::npos || line.find("PV") != std::string::npos ||
          line.find("Strehl") != std::string::npos);
}

// The number that follows a label: blanks, tabs, ":" and "=" are skipped.
double NumberAfter(std::string_view rest) {
  // For " : 35.2 nm" the number starts at "3" and ends before the blank, so "35.2" is parsed; "=
  // n/a" gives NaN.
  size_t i = 0;
  while (i < rest.size() && std::string_view(" \t:=").find(rest[i]) != std::string_view::npos) ++i;
  if (i == rest.size()) return kNaN;
  char c = rest[i];
  if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return kNaN;
  size_t end = i;
  while (end < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[end])) ||
                               std::string_view("+-.Ee").find(rest[end]) != std::string_view::npos))
    ++end;
  return ParseFloatText(rest.substr(i, end - i), kNaN);
}

void ReadProtocol(TTaviRunResult& r) {
  std::vector<std::string> lines;
  try {
    LoadTextUtf8(r.ProtocolFile, lines);
  } catch (const TTaviError&) {
    return;  // an unreadable protocol carries no figures
  }
  r.RmsNm = ProtocolValue(lines, {"RMS [nm]", "Wavefront RMS"});
  // A line "Wavefront PV (Zernike part): 180.4" also begins with the shorter label, but there "("
  // follows and NumberAfter gives NaN; the longer label is what reaches the number.
  r.PvNm = ProtocolValue(lines, {"PV [nm]", "Wavefront PV (Zernike part)", "Wavefront PV"});
  r.Strehl = ProtocolValue(lines, {"Strehl (Marechal)"});
  for (const std::string& raw : lines) {
    std::string line = Trim(raw);
    if (!LineHasFigure(line)) continue;
    r.ValueLines.push_back(line);
    if (r.ValueLines.size() == kMaxValueLines) break;
  }
}

}  // namespace

double ProtocolValue(const std::vector<std::string>& lines,
                     const std::vector<std::string>& labels) {
  // The lines form the outer loop, so the earliest line with a number wins, whatever the place of
  // its label in the list. A labelled line without a number is passed over.
  for (const std::string& raw : lines) {
    size_t start = 0;
    while (start < raw.size() && static_cast<unsigned char>(raw[start]) < 33) ++start;
    std::string_view line = std::string_view(raw).substr(start);
    for (const std::string& label : labels) {
      if (!StartsWithText(line, label)) continue;
      double v = NumberAfter(line.substr(label.size()));
      if (!std::isnan(v)) return v;
    }
  }
  return kNaN;
}

TTaviRunResult ReadRunResult(const std::string& folder) {
  TTaviRunResult r;
  r.OutDir = IncludeTrailingSeparator(folder);
  // These names are the fallback for a folder without a readable contract, or with one that names
  // no existing file.
  r.WftFile = FirstFileEndingWith(r.OutDir, ".wft");
  r.ProtocolFile = FirstFileEndingWith(r.OutDir, "protocol.txt");
  TTaviContractResult contract;
  bool contractRead = ReadContract(r.OutDir, contract);
  if (contractRead) {
    // When the contract names no existing map, the one found by its ending is kept only after a
    // successful run; after a failed one it is dropped. The protocol found in the folder is kept
    // either way.
    std::string wft = ContractFile(r.OutDir, contract.Wft);
    if (!wft.empty())
      r.WftFile = wft;
    else if (!ContractSucceeded(contract))
      r.WftFile.clear();
    std::string protocol = ContractFile(r.OutDir, contract.Protocol);
    if (!protocol.empty()) r.ProtocolFile = protocol;
  }
  r.Ok = !r.WftFile.empty() || !r.ProtocolFile.empty();
  if (!r.ProtocolFile.empty()) ReadProtocol(r);
  if (contractRead) {
    r.ContractRead = true;
    r.Status = contract.Status;
    r.Reliability = contract.Reliability;
    r.Message = contract.Warnings;
    r.RmsNm = contract.RmsNm;
    r.PvNm = contract.PvNm;
    r.Strehl = contract.Strehl;
    // The contract overrules the test on the files: a run it calls failed is not Ok even with a
    // protocol present.
    r.Ok = ContractSucceeded(contract);
  }
  return r;
}

std::string RunResultText(const TTaviRunResult& r) {
  std::string text;
  if (r.ContractRead && !SameText(Trim(r.Status), "ok")) {
    // A message that begins with the status says it once: "stopped (stop file)".
    std::string status = Trim(r.Status), message = Trim(r.Message);
    // Status "failed" with message "no fringes" gives "failed: no fringes". An empty status
    // matches the empty start of the message, so the message stands alone.
    text = status;
    if (!message.empty())
      text = SameText(message.substr(0, status.size()), status) ? message : status + ": " + message;
  } else {
    std::vector<std::string> parts;
    if (std::isfinite(r.RmsNm)) parts.push_back(Format("RMS %.1f nm", r.RmsNm));
    if (std::isfinite(r.PvNm)) parts.push_back(Format("PV %.1f nm", r.PvNm));
    if (std::isfinite(r.Strehl)) parts.push_back(Format("Strehl %.3f", r.Strehl));
    if (!r.Reliability.empty()) parts.push_back("reliability " + r.Reliability);
    text = JoinText(parts, ", ");
  }
  if (text.empty()) text = r.Ok ? "no values in the protocol" : "no result";
  return text;
}
