/*
 * Checks and takes the command-line options that image subcommands have in common, and guards
 * input files against being overwritten. The Bayer and debayer choices go into the program's
 * current settings and not into a return value, so they must be taken before an image is loaded.
 * The functions that take arguments report failure by false and an error text, which the command
 * can pass to ToolFailure for its message and exit code.
 */
#include "TaviToolImageOptions.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/TaviImageSettings.h"
#include "common/TaviNames.h"
#include "common/TaviText.h"

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // The error code overloads keep a path that cannot be read from throwing.
  std::error_code ec;
  // Two existing paths are compared as files, so links to one file are found too. An output that
  // does not exist yet can only be compared by its resolved path.
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

}  // namespace

std::string OutputOverInput(const std::vector<std::string>& outputs,
                            const std::vector<std::string>& inputs) {
  for (const std::string& written : outputs)
    for (const std::string& input : inputs)
      if (SameFile(written, input))
        return "the output " + written + " is one of the input files - choose another -o";
  return std::string();
}

bool TakeImageSettings(TTaviToolArgs& args, std::string& error) {
  std::string value;
  if (args.TakeOption("--bayer", value)) {
    const TTaviBayerMode mode = BayerModeFromName(value);
    // lbmAuto also comes back for a name that is not known, so the text itself must say "auto" to
    // be accepted.
    if (mode == lbmAuto && !SameText(value, "auto")) {
      error = "unknown Bayer mode " + value + " (auto, mono, RGGB, BGGR, GRBG, GBRG)";
      return false;
    }
    SetCurrentBayerMode(mode);
  }
  if (args.TakeOption("--debayer", value)) {
    if (!SameText(value, "bilinear") && !SameText(value, "VNG")) {
      error = "unknown debayer method " + value + " (bilinear, VNG)";
      return false;
    }
    SetCurrentDebayerMethod(DebayerMethodFromName(value));
  }
  return true;
}

bool TakeChannel(TTaviToolArgs& args, bool allowRgb, int& channel, std::string& error) {
  channel = -1;
  std::string value;
  if (!args.TakeOption("--channel", value)) return true;
  // Without allowRgb, "rgb" goes on to ParseChannel like any other name.
  if (allowRgb && SameText(value, "rgb")) {
    channel = 5;
    return true;
  }
  channel = ParseChannel(value);
  // 0 stands for auto and for an unknown name alike; only the text tells them apart.
  if (channel == 0 && !SameText(Trim(value), "auto")) {
    error = "unknown channel " + value + " (auto, luminance, red, green, blue" +
            (allowRgb ? ", rgb)" : ")");
    return false;
  }
  return true;
}

bool TakeOneFile(const TTaviToolArgs& args, std::string& file, std::string& error) {
  std::vector<std::string> rest;
  if (!args.Positional(rest, error)) return false;
  if (rest.size() != 1) {
    error = "expected one image file";
    return false;
  }
  file = rest[0];
  return true;
}

int ToolFailure(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "tavi-tool %s: %s\n", command.c_str(), message.c_str());
  return 1;
}
