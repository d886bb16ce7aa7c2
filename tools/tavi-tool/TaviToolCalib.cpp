// tavi-tool calibrate: one light through given master files, as the job
// image loading calibrates its analysis plane.

#include <cstdio>

#include "TaviToolImageOptions.h"
#include "calibration/TaviCalibration.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsWriter.h"

namespace {

int Fail(const std::string& message) { return ToolFailure("calibrate", message); }

bool TakeMasters(TTaviToolArgs& args, TTaviCalibFiles& files, std::string& error) {
  const std::pair<const char*, TTaviCalibKind> options[] = {
      {"--dark", lckDark}, {"--flat", lckFlat}, {"--bias", lckBias}, {"--flatdark", lckFlatDark}};
  bool any = false;
  for (const auto& [option, kind] : options) {
    std::string file;
    if (!args.TakeOption(option, file)) continue;
    if (!FileExists(file)) {
      error = std::string(option) + ": file not found - " + file;
      return false;
    }
    files.Files[kind].push_back(file);
    any = true;
  }
  if (!any) error = "give at least one of --dark, --flat, --bias";
  return any;
}

int RunCalibrate(const std::vector<std::string>& argList) {
  TTaviToolArgs args(argList);
  std::string error, output;
  int channel = -1;
  TTaviCalibFiles files;
  if (!TakeImageSettings(args, error) || !TakeChannel(args, false, channel, error) ||
      !TakeMasters(args, files, error))
    return Fail(error);
  if (!args.TakeOption("-o", output) && !args.TakeOption("--output", output))
    return Fail("give the output file with -o OUT.fits");
  std::string light;
  if (!TakeOneFile(args, light, error)) return Fail(error);

  TTaviCalibMasters masters;
  error = PrepareCalibration(files, masters);
  if (!error.empty()) return Fail(error);
  TTaviRawImage image;
  if (!LoadRawImage(light, image, error)) return Fail(error);
  TDoubleImage plane;
  TTaviChannel used = lcAuto;
  if (!ChannelPlane(image, channel < 0 ? lcAuto : static_cast<TTaviChannel>(channel), plane, used))
    return Fail("no channel");
  if (!ApplyCalibration(plane, masters, image, used, error)) return Fail("calibration: " + error);
  // A FITS string value holds at most 68 characters; the full text is printed below.
  const std::string card = FitsCardText("CALIBRAT", masters.Description.substr(0, 60));
  if (!WriteFitsFloat(output, plane, {card}, error)) return Fail(error);
  std::printf("output=%s\n", output.c_str());
  std::printf("masters=%s\n", masters.Description.c_str());
  std::printf("exposure=%s\n", FloatText(KnownExposure(image.Facts)).c_str());
  std::printf("channel=%s\n", ChannelName(used).c_str());
  std::printf("flat_uncorrected=%d\n", masters.FlatUncorrected);
  return 0;
}

const TTaviToolCommand kCalibrate(
    "calibrate",
    "LIGHT [--dark F] [--flat F] [--bias F] [--flatdark F] [--channel C] [--bayer M] -o OUT.fits",
    "Calibrates the light's analysis plane with the master files (at least one of --dark, "
    "--flat, --bias; the dark scaled over the bias, the flat normalised) and writes it as float "
    "FITS.",
    RunCalibrate);

}  // namespace
