/*
 * Imitates an evaluation run: it waits, simulates a wavefront, and leaves a map, a text protocol
 * and result.ini in the output folder. RunSimEvaluation leads through these stages and returns an
 * exit code with a one-line summary, passing each result through Finish so that a forced exit code
 * applies everywhere. A TSimBehaviour, usually filled from the environment, switches stages off or
 * bends their outcome. The contract is written last, after the files it names.
 */
#include "sim/TaviSimEval.h"

#include <unistd.h>

#include <cmath>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"
#include "modules/TaviModules.h"
#include "sim/TaviSimEnv.h"
#include "sim/TaviSimSurface.h"
#include "sim/TaviSimWft.h"

namespace {

// Pause between two looks at the stop file and two progress calls.
constexpr int kStepMs = 20;

// Rounds to the nearest multiple of unit: 12.346 with unit 0.01 becomes 12.35.
double Round(double v, double unit) { return std::round(v / unit) * unit; }

// Values other than 0 and 2 count as autocollimation.
const char* TestTypeName(int t) {
  return t == 0 ? "single pass" : t == 2 ? "centre of curvature" : "autocollimation";
}

// Collects the lines shared by successful and failed protocols, so it runs before the set is
// checked and only reports what the set contains.
std::vector<std::string> ProtocolHead(const TSimSet& set) {
  const TTaviModuleDef& def = ModuleDef(set.Module);
  const TSimProfile& p = set.Profile;
  std::vector<std::string> lines = {
      def.Name + " simulator - evaluation protocol",
      "# Simulated by a stand-in of " + def.Caption + ": the figures are not a measurement.",
      "Set: " + set.Path,
      "Date: " + DateTimeText(NowLocal()),
      "Program version: " + OwnVersion(),
      Format("Images: %d", static_cast<int>(set.Images.size()))};
  for (const TSimImage& image : set.Images)
    lines.push_back("  " + image.File + (SimImageCalibrated(image) ? " (calibrated already)" : ""));
  const std::string calibration = SimCalibration(set);
  lines.push_back("Calibration: " + (calibration.empty() ? std::string("none") : calibration));
  lines.push_back("Diameter [mm]: " + FloatText(p.DiameterMm));
  lines.push_back("Focal length [mm]: " + FloatText(p.FocalMm));
  lines.push_back("Radius of curvature [mm]: " + FloatText(p.EffectiveRocMm()));
  lines.push_back("Conic target: " + FloatText(p.ConicTarget));
  lines.push_back("Obstruction (of the diameter): " + FloatText(p.ObstructionRatio));
  lines.push_back("Wavelength [nm]: " + FloatText(p.WavelengthNm));
  lines.push_back(std::string("Test: ") + TestTypeName(p.TestType));
  lines.push_back("Channel: " + p.Channel);
  return lines;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  return WriteFileBytes(path, JoinText(lines, "\n") + "\n");
}

// A null figures pointer marks a run without a result: Reliability stays empty and the figure keys
// are left out, so a reader cannot mistake them for zeros. Wft and Protocol are written in either
// case, empty when there is no such file.
bool WriteContract(const std::string& outDir, const TSimSet& set, const std::string& status,
                   const std::string& warnings, const TSimFigures* figures, const std::string& wft,
                   const std::string& protocol, std::string& error) {
  TTaviIniFile ini;
  ini.WriteInteger("Result", "Contract", 1);
  ini.WriteString("Result", "Module", ModuleDef(set.Module).Name);
  ini.WriteString("Result", "Version", OwnVersion());
  ini.WriteString("Result", "Status", status);
  ini.WriteString("Result", "Reliability", figures ? "simulated" : "");
  ini.WriteString("Result", "Warnings", warnings);
  ini.WriteFloat("Result", "WavelengthNm", set.Profile.WavelengthNm);
  ini.WriteFloat("Result", "DiameterMm", set.Profile.DiameterMm);
  ini.WriteInteger("Result", "Surface", 0);
  if (figures) {
    ini.WriteFloat("Result", "RmsNm", Round(figures->RmsNm, 0.01));
    ini.WriteFloat("Result", "PvNm", Round(figures->PvNm, 0.01));
    ini.WriteFloat("Result", "Strehl", Round(figures->Strehl, 0.0001));
    ini.WriteFloat("Result", "RmsUncNm", Round(figures->RmsUncNm, 0.01));
  }
  ini.WriteString("Result", "Set", set.Path);
  ini.WriteString("Files", "Wft", wft);
  ini.WriteString("Files", "Protocol", protocol);
  return ini.SaveFile(outDir + "result.ini", error);
}

// Waits the evaluation time; returns why it stopped early ("" when it did not).
std::string Wait(const std::string& outDir, const TSimBehaviour& b, const TSimProgress& progress) {
  uint64_t start = TickCountMs();
  for (;;) {
    uint64_t elapsed = TickCountMs() - start;
    // With Hang set, neither the stop file nor the progress callback is looked at and the loop has
    // no way out.
    if (!b.Hang) {
      // Tested before the elapsed time, so a stop file that is already there wins even with a
      // delay of 0.
      if (FileExists(outDir + "stop")) return "stopped (stop file)";
      int percent = 100;
      // Avoids a division by zero; with no delay, progress is called once with 100. With 800 ms,
      // 200 ms elapsed give 25.
      if (b.DelayMs > 0)
        percent = static_cast<int>(std::min<uint64_t>(100, elapsed * 100 / b.DelayMs));
      if (progress) {
        std::string reason = progress(percent);
        if (!reason.empty()) return reason;
      }
      if (elapsed >= static_cast<uint64_t>(std::max(0, b.DelayMs))) return std::string();
    }
    ::usleep(kStepMs * 1000);
  }
}

// An ExitCode of 0 or more replaces the code of the outcome, while the summary still tells what
// really happened.
TSimOutcome Finish(int code, const std::string& summary, const TSimBehaviour& b) {
  return {b.ExitCode >= 0 ? b.ExitCode : code, summary};
}

}  // namespace

TSimBehaviour SimBehaviourFromEnv() {
  TSimBehaviour b;
  b.DelayMs = std::max(0, SimEnvInt("TAVI_SIM_DELAY_MS", b.DelayMs));
  std::string fail = SimEnv("TAVI_SIM_FAIL");
  int code = 0;
  // Empty or "0" means no failure, "7" fails with code 7, and other text such as "yes" or a
  // negative number fails with code 3.
  if (!fail.empty() && fail != "0") b.FailCode = TryParseInt(fail, code) && code > 0 ? code : 3;
  b.Hang = SimEnv("TAVI_SIM_HANG") == "1";
  b.NoContract = SimEnv("TAVI_SIM_NO_CONTRACT") == "1";
  if (!SimEnv("TAVI_SIM_STATUS").empty()) b.Status = SimEnv("TAVI_SIM_STATUS");
  b.Warnings = SimEnv("TAVI_SIM_WARNINGS");
  // -1 leaves the exit code to the outcome, see Finish.
  b.ExitCode = SimEnvInt("TAVI_SIM_EXIT_CODE", -1);
  b.Interactive = SimEnv("TAVI_SIM_INTERACTIVE") == "1";
  b.Edits = SimEnv("TAVI_SIM_EDIT");
  b.Results = std::max(0, SimEnvInt("TAVI_SIM_RESULTS", 1));
  return b;
}

// Map and protocol both build on this name, so they stay together; images without a set file share
// the name "evaluation".
std::string SimOutputBase(const TSimSet& set) {
  std::string base = set.Path.empty() ? std::string("evaluation") : BaseNameWithoutExt(set.Path);
  return SafeFileName(base);
}

TSimOutcome RunSimEvaluation(const TSimSet& set, const std::string& outDirIn,
                             const TSimBehaviour& b, const TSimProgress& progress) {
  const std::string name = ModuleDef(set.Module).Name;
  std::string outDir = IncludeTrailingSeparator(ExpandFileName(outDirIn));
  if (!ForceDirectories(outDir)) return Finish(kSimExitUsage, "cannot create " + outDir, b);

  std::string stopped = Wait(outDir, b, progress);
  std::string error;
  if (!stopped.empty()) {
    // A stopped run still leaves a contract, with the reason in Warnings, so that a caller can
    // tell it from a crash.
    WriteContract(outDir, set, "stopped", stopped, nullptr, "", "", error);
    return Finish(kSimExitStopped, name + ": evaluation " + stopped, b);
  }
  // Placed after the wait and before any output, so the failure comes as late as a real result
  // would but leaves no files.
  if (b.FailCode > 0) return Finish(b.FailCode, name + ": simulated failure", b);

  std::string base = SimOutputBase(set);
  std::string protocolName = base + "-protocol.txt";
  std::vector<std::string> lines = ProtocolHead(set);
  std::string problem = SimSetProblem(set);
  // An unusable set still gets a protocol naming the problem, and the contract repeats it in
  // Warnings, without a map or figures.
  if (!problem.empty()) {
    lines.push_back("");
    lines.push_back("Evaluation failed: " + problem);
    WriteLines(outDir + protocolName, lines);
    if (!b.NoContract)
      WriteContract(outDir, set, "failed", problem, nullptr, "", protocolName, error);
    return Finish(kSimExitFailed, name + ": evaluation failed: " + problem, b);
  }

  TSimWftMap map = SimulateWavefront(set);
  std::string wftName = base + ".wft";
  TSimFigures f;
  // The figures are computed from the map file just written, not from the map in memory, so they
  // match what a later reader of that file gets.
  if (!WriteSimWft(outDir + wftName, map, error) || !SimFiguresOfFile(outDir + wftName, f, error))
    return Finish(kSimExitFailed, error, b);
  lines.push_back("");
  lines.push_back("Simulated aberrations:");
  for (const std::string& line : SimAberrationLines(SimAberrations(set)))
    lines.push_back("  " + line);
  lines.push_back("");
  lines.push_back("Figures of the map, piston, tilt and defocus removed:");
  // Rounded with the same units as in WriteContract, so that protocol and contract show the same
  // numbers.
  lines.push_back(Format("Wavefront RMS: %.2f nm", Round(f.RmsNm, 0.01)));
  lines.push_back(Format("Wavefront PV: %.2f nm", Round(f.PvNm, 0.01)));
  lines.push_back(Format("Strehl (PSF): %.4f", Round(f.Strehl, 0.0001)));
  lines.push_back("Map: " + wftName);
  if (!WriteLines(outDir + protocolName, lines))
    return Finish(kSimExitFailed, "cannot write " + outDir + protocolName, b);

  // A forced status other than "ok" still leaves the map, protocol and figures in place; only the
  // contract's status, the summary and the exit code turn into those of a failure.
  bool ok = SameText(b.Status, "ok");
  if (!b.NoContract &&
      !WriteContract(outDir, set, b.Status, b.Warnings, &f, wftName, protocolName, error))
    return Finish(kSimExitFailed, error, b);
  std::string summary =
      Format("%s: RMS %.1f nm, PV %.1f nm, Strehl %.3f", name, f.RmsNm, f.PvNm, f.Strehl);
  if (!ok) summary = name + ": " + b.Status + (b.Warnings.empty() ? "" : ": " + b.Warnings);
  return Finish(ok ? kSimExitOk : kSimExitFailed, summary, b);
}
