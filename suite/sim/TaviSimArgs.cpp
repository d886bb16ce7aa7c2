/*
 * Turns the arguments of an evaluation module into job, output folder, images and mode flags, with
 * the module definition deciding which extension marks a set and whether images are accepted.
 * TakeValue splits the NAME=VALUE options for the parser, which walks the arguments once and stops
 * at the first one it cannot place. What a batch run requires is tested after that walk, so the
 * options may come in any order.
 */
#include "sim/TaviSimArgs.h"

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "modules/TaviModules.h"

namespace {

// The "=" is part of the compared prefix, so a bare --job is not taken here and ends as an unknown
// option.
bool TakeValue(const std::string& arg, const char* option, std::string& value) {
  std::string prefix = std::string(option) + "=";
  if (!StartsWithText(arg, prefix)) return false;
  value = arg.substr(prefix.size());
  return true;
}

}  // namespace

bool ParseSimEvalArgs(TTaviModuleId module, const std::vector<std::string>& args, TSimEvalArgs& out,
                      std::string& error) {
  const TTaviModuleDef& def = ModuleDef(module);
  out = TSimEvalArgs();
  for (const std::string& arg : args) {
    std::string value;
    if (TakeValue(arg, "--job", value)) {
      out.Job = value;
    } else if (TakeValue(arg, "--out", value)) {
      out.Out = value;
    } else if (TakeValue(arg, "--parent-pid", value)) {
      if (!TryParseInt(value, out.ParentPid)) {
        error = "not a process id: " + arg;
        return false;
      }
    } else if (def.AcceptsImages && TakeValue(arg, "--test-set", value)) {
      std::vector<std::string> parts = SplitText(value, ';');
      if (parts.size() != 2 || Trim(parts[0]).empty() || Trim(parts[1]).empty()) {
        error = "--test-set needs \"set;folder\": " + arg;
        return false;
      }
      // "m1;out" gives Job m1, Out out and Batch, which satisfies the batch test at the end.
      out.Job = Trim(parts[0]);
      out.Out = Trim(parts[1]);
      out.Batch = true;
    } else if (SameText(arg, "--batch")) {
      out.Batch = true;
    } else if (SameText(arg, "--setup")) {
      out.Setup = true;
    } else if (StartsWithText(arg, "-")) {
      error = "unknown option " + arg;
      return false;
    } else if (SameText(ExtractFileExt(arg), def.SetExt) && out.Job.empty()) {
      out.Job = arg;
    } else if (def.AcceptsImages) {
      out.Images.push_back(arg);
    } else {
      error = def.Name + " takes a set (" + def.SetExt + "), not " + arg;
      return false;
    }
  }
  if (out.Batch && (out.Job.empty() || out.Out.empty())) {
    error = "--batch needs --job=SET and --out=FOLDER";
    return false;
  }
  return true;
}
