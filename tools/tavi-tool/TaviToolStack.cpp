// tavi-tool stack: stacks aligned image files and writes the stack with its
// rejected and coverage planes as 32-bit float FITS.

#include <cstdio>

#include "TaviToolImageOptions.h"
#include "TaviToolPlanes.h"
#include "analysis/TaviStack.h"
#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviParallel.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsWriter.h"

namespace {

// Loads run a few at a time: each holds a whole image besides its plane.
constexpr int kParallelLoads = 8;

// Options that are absent leave the defaults in o untouched, since each assignment depends on
// TakeOption succeeding. The trail flag is the exception: it is written either way.
bool TakeStackOptions(TTaviToolArgs& args, TTaviStackOptions& o, std::string& error) {
  std::string value;
  if (args.TakeOption("--method", value) && !StackMethodFromName(value, o.Method)) {
    error = "unknown method " + value + " (auto, mean, median, sigma-clip, winsorized, esd)";
    return false;
  }
  if (args.TakeOption("--normalize", value)) {
    if (!TryParseInt(value, o.Normalize) || o.Normalize < 0 || o.Normalize > 2) {
      error = "--normalize takes 0 (none), 1 (additive) or 2 (multiplicative)";
      return false;
    }
  }
  // Each option name is paired with a pointer to its field, so both limits go through the same
  // parse and check.
  for (auto [name, kappa] : {std::pair{"--kappa-low", &o.KappaLow}, {"--kappa-high", &o.KappaHigh}})
    if (args.TakeOption(name, value)) {
      *kappa = ParseFloatText(value, kNaN);
      // The negated comparison also refuses NaN, for which kappa <= 0 would be false.
      if (!(*kappa > 0)) {
        error = std::string(name) + " takes a positive number";
        return false;
      }
    }
  o.MaskTrails = args.TakeFlag("--trails");
  return true;
}

// The suffix goes between base name and extension: out/m42.fits with -rejected gives
// out/m42-rejected.fits. The extension is .fits whatever the output itself uses.
std::string Companion(const std::string& output, const char* suffix) {
  return ExtractFilePath(output) + BaseNameWithoutExt(output) + suffix + ".fits";
}

// Counts 3, 0 and 5 become 3,0,5; an empty list gives an empty string.
std::string CountsText(const std::vector<int32_t>& counts) {
  std::string out;
  for (size_t i = 0; i < counts.size(); ++i) out += (i ? "," : "") + std::to_string(counts[i]);
  return out;
}

// The order is fixed: WriteStackFiles pairs these names by index with the image, rejected and
// coverage planes. The overlap check and the temp cleanup use the same list, so a new output plane
// belongs here too.
std::vector<std::string> StackFiles(const std::string& output) {
  return {output, Companion(output, "-rejected"), Companion(output, "-coverage")};
}

// The first frame gives the size; the stack is refused before the others are
// loaded when all of them will not fit into memory.
bool LoadFrames(const std::vector<std::string>& files, TTaviChannel channel, bool maskTrails,
                std::vector<TDoubleImage>& frames, std::string& error) {
  // Needs at least one file; RunStack refuses an empty list before calling.
  std::vector<TTaviToolPlane> loaded = LoadPlanes({files[0]}, channel, 1);
  if (!loaded[0].Error.empty()) {
    error = loaded[0].Error;
    return false;
  }
  // This reference points into loaded and must not be used after the push_back calls below, which
  // may reallocate the vector.
  const TDoubleImage& first = loaded[0].Plane;
  // The estimate takes the first frame's size for the whole list: 40 files are checked as 40
  // planes of that width and height.
  if (!CheckStackMemory(static_cast<int>(files.size()), first.Width(), first.Height(), maskTrails,
                        kMachineMemory, error))
    return false;
  // With a single input the range from begin() + 1 to end() is empty, and the first plane is the
  // whole stack.
  std::vector<TTaviToolPlane> rest =
      LoadPlanes(std::vector<std::string>(files.begin() + 1, files.end()), channel, kParallelLoads);
  for (TTaviToolPlane& p : rest) loaded.push_back(std::move(p));
  // The first error in list order ends the load. By then frames may already hold the planes before
  // it, so a caller must not use frames after false.
  for (TTaviToolPlane& p : loaded) {
    if (!p.Error.empty()) {
      error = p.Error;
      return false;
    }
    // Moving hands over the samples without a second copy of each plane.
    frames.push_back(std::move(p.Plane));
  }
  return true;
}

bool WriteStackFiles(const std::string& output, const TTaviStackResult& r, std::string& error) {
  // The three files carry the same cards, so each one tells how many frames, which method and how
  // many trails it came from.
  const std::vector<std::string> cards = {FitsCardInt("STACKCNT", r.Frames, "frames stacked"),
                                          FitsCardText("STACKMET", StackMethodName(r.Method)),
                                          FitsCardInt("TRAILS", r.TrailLines, "trails masked")};
  const std::vector<std::string> names = StackFiles(output);
  // The pointers refer into r, which has to outlive the parallel write below.
  const std::pair<std::string, const TDoubleImage*> files[] = {
      {names[0], &r.Image}, {names[1], &r.Rejected}, {names[2], &r.Coverage}};
  std::string errors[3];
  // Both bounds are inclusive, so 0 to 2 covers the three files. Each index writes only its own
  // slot of errors, which is why the threads need no lock.
  ParallelForThreads(3, 0, 2, [&](int from, int to) {
    // The second condition supplies a message when the writer fails without one; otherwise the
    // check below would find an empty string and report success.
    for (int i = from; i <= to; ++i)
      if (!WriteFitsFloat(files[i].first, *files[i].second, cards, errors[i]) && errors[i].empty())
        errors[i] = "cannot write " + files[i].first;
  });
  // Errors are looked at in file order, not in the order the threads finished. One failure fails
  // the call, though the other files may already be written.
  for (const std::string& e : errors)
    if (!e.empty()) {
      error = e;
      return false;
    }
  return true;
}

// Other programs fill the borders of registered frames with 0; as unknown
// values they are left out instead of being stacked (and taken for trails).
void MarkZerosEmpty(std::vector<TDoubleImage>& frames) {
  // The upper bound is inclusive, hence size - 1. Each frame belongs to one index, so no two
  // threads touch the same samples.
  ParallelFor(0, static_cast<int>(frames.size()) - 1, [&](int from, int to) {
    for (int k = from; k <= to; ++k)
      for (double& v : frames[static_cast<size_t>(k)].Samples())
        if (v == 0) v = kNaN;
  });
}

int RunStack(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string error, output;
  // -1 stands for no channel named; the load below turns it into lcAuto.
  int channel = -1;
  TTaviStackOptions options = DefaultStackOptions();
  std::vector<std::string> files;
  const bool times = args.TakeFlag("--times");
  const bool zeroEmpty = args.TakeFlag("--zero-empty");
  // --output is looked up only when -o is absent.
  if (!args.TakeOption("-o", output) && !args.TakeOption("--output", output))
    return ToolFailure("stack", "missing -o OUT.fits");
  // The chain stops at the first failure, so error belongs to the step that failed. The positional
  // files are asked for last, after the options.
  if (!TakeStackOptions(args, options, error) || !TakeImageSettings(args, error) ||
      !TakeChannel(args, false, channel, error) || !args.Positional(files, error))
    return ToolFailure("stack", error);
  if (files.empty()) return ToolFailure("stack", "expected one or more image files");
  // The stack is written after every input was read.
  error = OutputOverInput(StackFiles(output), files);
  if (!error.empty()) return ToolFailure("stack", error);

  // Comes after the overlap check, so a refused command line has touched no file.
  for (const std::string& name : StackFiles(output)) RemoveStaleTemp(name);
  const long long t0 = TickCountMs();
  std::vector<TDoubleImage> frames;
  if (!LoadFrames(files, static_cast<TTaviChannel>(channel < 0 ? lcAuto : channel),
                  options.MaskTrails, frames, error))
    return ToolFailure("stack", error);
  // Has to happen between loading and stacking, and its time counts towards load_s.
  if (zeroEmpty) MarkZerosEmpty(frames);
  const long long t1 = TickCountMs();
  TTaviStackResult result;
  if (!StackFrames(frames, options, result, error)) return ToolFailure("stack", error);
  // Only result is needed from here on. clear destroys the input planes and shrink_to_fit asks the
  // vector to give back its own storage before the files are written.
  frames.clear();
  frames.shrink_to_fit();
  const long long t2 = TickCountMs();
  if (!WriteStackFiles(output, result, error)) return ToolFailure("stack", error);
  const long long t3 = TickCountMs();
  // The report starts only after all three files are written, so a failed run prints none of these
  // lines.
  std::printf("method=%s\nframes=%d\nwidth=%d\nheight=%d\n", StackMethodName(result.Method).c_str(),
              result.Frames, result.Image.Width(), result.Image.Height());
  std::printf("rejected_fraction=%s\n", FloatText(result.RejectedFraction).c_str());
  std::printf("trail_lines=%d\ntrail_values=%d\ntrail_counts=%s\n", result.TrailLines,
              result.TrailValues, CountsText(result.TrailCounts).c_str());
  std::printf("output=%s\nrejected=%s\ncoverage=%s\n", output.c_str(),
              Companion(output, "-rejected").c_str(), Companion(output, "-coverage").c_str());
  // The ticks are milliseconds, so a difference of 1234 prints as 1.234.
  if (times)
    std::printf("load_s=%.3f\nstack_s=%.3f\nwrite_s=%.3f\n", (t1 - t0) / 1e3, (t2 - t1) / 1e3,
                (t3 - t2) / 1e3);
  return 0;
}

const TTaviToolCommand kStack(
    "stack",
    "FILE... -o OUT.fits [--method auto|mean|median|sigma-clip|winsorized|esd] "
    "[--normalize 0|1|2] [--kappa-low K] [--kappa-high K] [--trails] [--channel NAME] "
    "[--zero-empty] [--bayer MODE] [--debayer METHOD] [--times]",
    "Stacks the analysis planes of aligned frames (no registration) and writes OUT.fits with "
    "OUT-rejected.fits and OUT-coverage.fits (--zero-empty: samples of exactly 0, the empty "
    "borders other programs leave around registered frames, count as no value); "
    "prints method=, frames=, width=, height=, "
    "rejected_fraction=, trail_lines=, trail_values=, trail_counts= (per frame), output=, "
    "rejected=, coverage=; --times adds load_s=, stack_s=, write_s=.",
    RunStack);

}  // namespace
