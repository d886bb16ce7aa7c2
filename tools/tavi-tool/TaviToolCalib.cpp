// tavi-tool calibrate: lights through given master files, as the job image
// loading calibrates their analysis planes; the masters are prepared once
// for all the lights.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "TaviToolImageOptions.h"
#include "calibration/TaviCalibration.h"
#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviParallel.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviFitsWriter.h"

namespace {

// Calibrates one or more lights with masters that are prepared once and then shared unchanged.
// Options, master files and output names are all checked before the masters are prepared, so a
// refused call costs little. Each light first tries a path that works on bands of rows and falls
// back to loading the whole image. A single output file prints its facts as separate lines;
// otherwise lights run in parallel and each gets one line in the order given.
int Fail(const std::string& message) { return ToolFailure("calibrate", message); }

bool TakeMasters(TTaviToolArgs& args, TTaviCalibFiles& files, std::string& error) {
  const std::pair<const char*, TTaviCalibKind> options[] = {
      {"--dark", lckDark}, {"--flat", lckFlat}, {"--bias", lckBias}, {"--flatdark", lckFlatDark}};
  bool any = false;
  for (const auto& [option, kind] : options) {
    std::string file;
    if (!args.TakeOption(option, file)) continue;
    // Checked here so that the message can name the option, before any image is read.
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

// One light calibrated and written.
struct TLight {
  // Error alone tells whether the light succeeded, as Output may still hold the planned name after
  // a failure. Exposure stays NaN until the light is written or calibrated.
  std::string File, Output;
  double Exposure = kNaN;
  TTaviChannel Channel = lcAuto;
  std::string Error;
};

// A FITS string value holds at most 68 characters; the full text is printed.
std::vector<std::string> OutputCards(const TTaviCalibMasters& masters) {
  return {FitsCardText("CALIBRAT", masters.Description.substr(0, 60))};
}

// A light that loads as the FITS file's plane, read, calibrated and written
// a band of rows at a time (no plane of the whole light is made), with the
// loader's results and errors: the same output as the whole-image path. False
// when the light is not such a file, or a read failed, for that path to load
// it and say what is wrong.
bool CalibrateFitsRows(const TTaviCalibMasters& masters, TLight& light) {
  if (!IsFitsFile(light.File) || IsXisfFile(light.File) || IsRawFile(light.File)) return false;
  try {
    const TFitsSource source(light.File);
    // A file that can't be opened or isn't loaded as a plain plane is left to the whole-image
    // path, which reports the reason.
    if (!source.File.Ok() || !LoadsAsFitsPlane(source)) return false;
    TFitsHeader header;
    ReadFitsPlaneHeader(source, header);
    const TTaviImageFacts facts = FactsFromCards(source.Cards);
    const int w = header.NAxis1, h = header.NAxis2;
    light.Channel = lcLuminance;
    const std::shared_ptr<const TTaviCalibApplier> applier = CalibApplier(
        masters, false, light.Channel, FitsMaxValue(header), facts.Exposure, w, h, light.Error);
    // Returns true although nothing was written: the masters don't suit this light, and loading it
    // whole would not change that.
    if (!applier) {
      light.Error = "calibration: " + light.Error;
      return true;
    }
    std::vector<double> values;
    std::vector<uint8_t> bytes;
    // These add up over all bands: whether any finite value was seen before the calibration and
    // whether any was seen after it.
    bool before = false, after = false, readFailed = false;
    std::string valuesError;
    // Called by the writer for n rows from y0 on. The pointer leads into the shared buffer and
    // holds only until the next call; null makes the writing fail.
    const auto rows = [&](int y0, int n) -> const double* {
      values.resize(static_cast<size_t>(n) * static_cast<size_t>(w));
      try {
        ReadFitsPlaneRows(source.File, source.DataStart, header, y0, n, values.data(), bytes);
      } catch (const TTaviError&) {
        // The failure is remembered in a flag instead of thrown through the writer, so that it can
        // be told from a write error afterwards.
        readFailed = true;
        return nullptr;
      }
      const auto finite = [&] {
        return std::any_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
      };
      if (applier->Changes()) {
        // Has to run before Rows, which changes the values in place. Once a finite value was
        // found, the || skips the scan of later bands.
        before = before || finite();
        applier->Rows(y0, n, values.data());
        after = after || finite();
        // A light without values leaves no file, as the whole-image path.
        if (y0 + n == h) valuesError = CalibrationValuesError(before, after);
        if (!valuesError.empty()) return nullptr;
      }
      return values.data();
    };
    std::string error;
    if (WriteFitsFloatRows(light.Output, w, h, OutputCards(masters), rows, error)) {
      light.Exposure = KnownExposure(facts);
      return true;
    }
    // Tested before an error is set, because the light then goes to the whole-image path and must
    // arrive there without one.
    if (readFailed) return false;
    // When the values were at fault, the writer's error is only the consequence, so the cause is
    // reported.
    light.Error = valuesError.empty() ? error : "calibration: " + valuesError;
    light.Output.clear();
    return true;
  } catch (const TTaviError&) {
    light.Error.clear();
    return false;
  }
}

// Runs for several lights at once. It changes only its own light, and the masters are read-only
// here.
void CalibrateLight(const TTaviCalibMasters& masters, TTaviChannel channel, TLight& light) {
  if (CalibrateFitsRows(masters, light)) return;
  TTaviRawImage image;
  if (!LoadRawImage(light.File, image, light.Error)) return;
  TDoubleImage plane;
  // After the move the image no longer holds these pixels. It is passed on below together with the
  // plane, which carries them from here on.
  if (!image.IsColour && !image.Planes[0].Empty()) {
    plane = std::move(image.Planes[0]);  // what ChannelPlane gives, without the copy
    light.Channel = lcLuminance;
  } else if (!ChannelPlane(image, channel, plane, light.Channel)) {
    light.Error = "no channel";
    return;
  }
  if (!ApplyCalibration(plane, masters, image, light.Channel, light.Error)) {
    light.Error = "calibration: " + light.Error;
    return;
  }
  light.Exposure = KnownExposure(image.Facts);
  // A light that could not be written keeps no output name.
  if (!WriteFitsFloat(light.Output, plane, OutputCards(masters), light.Error)) light.Output.clear();
}

// Several lights (or an existing folder as the output) go into the folder
// as c_NAME.fits; names that would collide or replace a light are refused.
bool OutputNames(const std::vector<std::string>& files, const std::string& output,
                 std::vector<TLight>& lights, bool& oneFile, std::string& error) {
  // One light goes to "out.fits" as a file, but "out/" or an existing folder makes it c_NAME.fits
  // inside. A trailing separator counts even when the folder doesn't exist yet.
  oneFile =
      files.size() == 1 && !DirectoryExists(output) && !output.empty() && output.back() != kPathSep;
  const std::string dir = IncludeTrailingSeparator(output);
  std::set<std::string> names;
  std::vector<std::string> outputs;
  for (const std::string& f : files) {
    TLight light;
    light.File = f;
    light.Output = oneFile ? output : dir + "c_" + BaseNameWithoutExt(f) + ".fits";
    // The full path is compared, so two spellings of one file count as the same. Lights a/m1.fits
    // and b/m1.fits would both become c_m1.fits and are refused.
    if (!names.insert(ExpandFileName(light.Output)).second) {
      error = "two lights would both be written as " + light.Output;
      return false;
    }
    outputs.push_back(light.Output);
    lights.push_back(std::move(light));
  }
  // Compares all outputs with all lights before the folder is made, so a refused call leaves no
  // new folder.
  error = OutputOverInput(outputs, files);
  if (!error.empty()) return false;
  if (!oneFile && !ForceDirectories(dir)) {
    error = "cannot create the folder " + dir;
    return false;
  }
  return true;
}

// The tab ends the file name, which may contain spaces. A failed light has error= in place of all
// other fields.
void PrintLight(const TLight& l) {
  if (!l.Error.empty()) {
    std::printf("%s\terror=%s\n", l.File.c_str(), l.Error.c_str());
    return;
  }
  std::printf("%s\toutput=%s exposure=%s channel=%s\n", l.File.c_str(), l.Output.c_str(),
              FloatText(l.Exposure).c_str(), ChannelName(l.Channel).c_str());
}

int RunCalibrate(const std::vector<std::string>& argList) {
  TTaviToolArgs args(argList);
  std::string error, output;
  int channel = -1;
  TTaviCalibFiles files;
  // The options are taken out before Positional is called, as whatever is left then counts as a
  // light.
  if (!TakeImageSettings(args, error) || !TakeChannel(args, false, channel, error) ||
      !TakeMasters(args, files, error))
    return Fail(error);
  if (!args.TakeOption("-o", output) && !args.TakeOption("--output", output))
    return Fail("give the output file with -o OUT.fits (or a folder for several lights)");
  std::vector<std::string> lightFiles;
  if (!args.Positional(lightFiles, error)) return Fail(error);
  if (lightFiles.empty()) return Fail("expected one or more light files");
  std::vector<TLight> lights;
  bool oneFile = false;
  if (!OutputNames(lightFiles, output, lights, oneFile, error)) return Fail(error);

  TTaviCalibMasters masters;
  // The masters are prepared before any light is touched, and an empty text means success.
  error = PrepareCalibration(files, masters);
  if (!error.empty()) return Fail(error);
  // A negative number means that no channel was chosen, which leaves the choice to the loading.
  const auto ch = channel < 0 ? lcAuto : static_cast<TTaviChannel>(channel);
  if (oneFile) {
    TLight& l = lights[0];
    CalibrateLight(masters, ch, l);
    if (!l.Error.empty()) return Fail(l.Error);
    std::printf("output=%s\n", l.Output.c_str());
    std::printf("masters=%s\n", masters.Description.c_str());
    std::printf("exposure=%s\n", FloatText(l.Exposure).c_str());
    std::printf("channel=%s\n", ChannelName(l.Channel).c_str());
    std::printf("flat_uncorrected=%d\n", masters.FlatUncorrected);
    return 0;
  }
  std::printf("masters=%s\n", masters.Description.c_str());
  std::printf("flat_uncorrected=%d\n", masters.FlatUncorrected);
  // Lights side by side as the cores and the memory allow, each line printed
  // in order once its light is written.
  const TTaviRawImage& reference = masters.HasDark   ? masters.Dark
                                   : masters.HasBias ? masters.Bias
                                                     : masters.Flat;
  // The memory for one light is estimated from a master, dark before bias before flat, because no
  // light has been loaded yet. The estimate limits how many lights are in work at once.
  const int64_t bytes =
      ImageWorkBytes(reference.Planes[0].Width(), reference.Planes[0].Height(), reference.IsColour);
  int failed = 0;
  // The range includes its end, so 3 lights run from 0 to 2. The first function works in parallel
  // on separate elements of a list that no longer grows; the second prints and counts in the order
  // of the lights.
  ParallelInOrder(
      FramesInFlight(bytes), 0, static_cast<int>(lights.size()) - 1,
      [&](int i) { CalibrateLight(masters, ch, lights[static_cast<size_t>(i)]); },
      [&](int i) {
        const TLight& l = lights[static_cast<size_t>(i)];
        PrintLight(l);
        // Flushed per light, so a program reading through a pipe gets each line as soon as it is
        // ready.
        std::fflush(stdout);
        if (!l.Error.empty()) {
          std::fprintf(stderr, "tavi-tool calibrate: %s\n", l.Error.c_str());
          // A failed light doesn't stop the others; it only turns the exit code into 1 at the end.
          ++failed;
        }
      });
  return failed == 0 ? 0 : 1;
}

const TTaviToolCommand kCalibrate(
    "calibrate",
    "LIGHT... [--dark F] [--flat F] [--bias F] [--flatdark F] [--channel C] [--bayer M] "
    "-o OUT.fits|DIR",
    "Calibrates the analysis plane of each light with the master files (at least one of "
    "--dark, --flat, --bias; the dark scaled over the bias, the flat normalised; the masters "
    "prepared once for all lights) and writes it as float FITS: one light to OUT.fits "
    "(prints output=, masters=, exposure=, channel=, flat_uncorrected=), several lights (or "
    "an existing folder) to DIR/c_NAME.fits (prints masters= and flat_uncorrected=, then one "
    "line per light: the light, a tab, output= exposure= channel=, or error=; exit code 1 "
    "when a light failed).",
    RunCalibrate);

}  // namespace
