/*
 * Reads a capture sequence from its INI file and builds frame names from it. Only an unreadable
 * file or a missing [Sequence] section is an error; other gaps take defaults. SimFrameStem passes
 * each text it inserts through SimFileTarget, so a target or filter cannot add a folder to the
 * name.
 */
#include "sim/TaviSimSequence.h"

#include <algorithm>

#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"

namespace {

// Searching resumes behind the inserted text, so a replacement containing the searched text cannot
// loop. The searched text must not be empty.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
}

}  // namespace

bool ReadSimSequence(const std::string& path, TSimSequence& seq, std::string& error) {
  // Drops steps and cameras of an earlier read; after a failure seq holds the defaults.
  seq = TSimSequence();
  TTaviIniFile ini;
  if (!FileExists(path) || !ini.LoadFile(path)) {
    error = "sequence not found: " + path;
    return false;
  }
  if (!ini.SectionExists("Sequence")) {
    error = "not a capture sequence: " + path;
    return false;
  }
  seq.Target = Trim(ini.ReadString("Sequence", "Target", "Tavi"));
  std::string tmpl = Trim(ini.ReadString("Sequence", "FileTemplate"));
  if (!tmpl.empty()) seq.FileTemplate = tmpl;
  seq.Repeats = std::max(1, ini.ReadInteger("Sequence", "Repeats", 1));
  for (const std::string& cam : SplitText(ini.ReadString("Sequence", "Cameras"), ','))
    if (!Trim(cam).empty()) seq.Cameras.push_back(Trim(cam));
  int steps = ini.ReadInteger("Sequence", "Steps", 0);
  for (int k = 1; k <= steps; ++k) {
    std::string s = "Sequence.Step" + std::to_string(k);
    TSimStep step;
    // Anything but "1" disables the step. It stays in the list, so callers must check Enabled.
    step.Enabled = ini.ReadString(s, "Enabled", "1") == "1";
    step.Type = Trim(ini.ReadString(s, "Type", "Light"));
    step.Filter = Trim(ini.ReadString(s, "Filter"));
    step.Exposure = ini.ReadFloat(s, "Exposure", 1);
    // Written as a negation so that NaN is caught as well as zero and negative values.
    if (!(step.Exposure > 0)) step.Exposure = 0.1;
    step.Count = std::max(0, ini.ReadInteger(s, "Count", 1));
    step.Gain = ini.ReadInteger(s, "Gain", -1);
    step.Offset = ini.ReadInteger(s, "Offset", -1);
    step.Bin = ini.ReadInteger(s, "Bin", 0);
    seq.Steps.push_back(step);
  }
  return true;
}

std::string SimFileTarget(const std::string& target) {
  std::string out;
  for (char c : target) {
    // The cast keeps UTF-8 bytes, negative where char is signed, from counting as control
    // characters.
    bool bad = static_cast<unsigned char>(c) < 32 ||
               std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    out += bad ? '_' : c;
  }
  return out.empty() ? "_" : out;
}

std::string SimFrameStem(const TSimSequence& seq, const TSimStep& step, const std::string& camera) {
  std::string name = seq.FileTemplate;
  ReplaceAll(name, "{target}", SimFileTarget(seq.Target));
  ReplaceAll(name, "{type}", SimFileTarget(step.Type));
  // %g drops trailing zeros: 300 gives "300s", 0.5 gives "0.5s".
  ReplaceAll(name, "{exp}", Format("%gs", step.Exposure));
  ReplaceAll(name, "{filter}", SimFileTarget(step.Filter));
  if (!camera.empty()) name += "_" + SimFileTarget(camera);
  return name;
}
