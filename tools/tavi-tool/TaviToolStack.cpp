// tavi-tool stack: stacks aligned image files and writes the stack with its
// rejected and coverage planes as 32-bit float FITS.

#include <algorithm>
#include <cstdio>

#include "TaviToolImageOptions.h"
#include "TaviToolPlanes.h"
#include "analysis/TaviStack.h"
#include "common/TaviDateTime.h"
#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviParallel.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviFitsWriter.h"
#include "imaging/TaviImageLoad.h"

namespace {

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
  for (auto [name, kappa] : {std::pair{"--kappa-low", &o.KappaLow}, {"--kappa-high", &o.KappaHigh}})
    if (args.TakeOption(name, value)) {
      *kappa = ParseFloatText(value, kNaN);
      if (!(*kappa > 0)) {
        error = std::string(name) + " takes a positive number";
        return false;
      }
    }
  o.MaskTrails = args.TakeFlag("--trails");
  return true;
}

std::string Companion(const std::string& output, const char* suffix) {
  return ExtractFilePath(output) + BaseNameWithoutExt(output) + suffix + ".fits";
}

std::string CountsText(const std::vector<int32_t>& counts) {
  std::string out;
  for (size_t i = 0; i < counts.size(); ++i) out += (i ? "," : "") + std::to_string(counts[i]);
  return out;
}

std::vector<std::string> StackFiles(const std::string& output) {
  return {output, Companion(output, "-rejected"), Companion(output, "-coverage")};
}

// The frames as the stacker reads them: the plane of a plain FITS file is
// read from the file by rows; any other file is loaded whole, a few at a
// time, into the frame cache beside the output. The stack is refused before
// a frame is loaded when its bands and result will not fit into memory.
struct TFrameKind {
  TFitsHeader Header;
  int64_t DataStart = 0;
  bool Rows = false;  // read from the file by rows
};

bool FitsRows(const std::string& file, TFrameKind& kind) {
  if (!IsFitsFile(file)) return false;
  try {
    TFitsSource source(file);
    if (!LoadsAsFitsPlane(source)) return false;
    ReadFitsPlaneHeader(source, kind.Header);
    kind.DataStart = source.DataStart;
    return kind.Rows = true;
  } catch (const TTaviError&) {
    return false;  // the loader says what is wrong with it
  }
}

bool SizeError(size_t k, int w, int h, int w0, int h0, std::string& error) {
  if (w == w0 && h == h0) return false;
  error = Format("frame %d has another size (%dx%d, the first %dx%d)", static_cast<int>(k) + 1, w,
                 h, w0, h0);
  return true;
}

bool LoadFrames(const std::vector<std::string>& files, TTaviChannel channel, bool maskTrails,
                TTaviFrameFiles& frames, std::string& error) {
  std::vector<TFrameKind> kinds(files.size());
  std::vector<TTaviToolPlane> first;
  int w = 0, h = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    if (!FitsRows(files[k], kinds[k]) && k == 0) {
      first = LoadPlanes({files[0]}, channel, 1);
      if (!first[0].Error.empty()) {
        error = first[0].Error;
        return false;
      }
    }
    if (k == 0) {
      w = kinds[0].Rows ? kinds[0].Header.NAxis1 : first[0].Plane.Width();
      h = kinds[0].Rows ? kinds[0].Header.NAxis2 : first[0].Plane.Height();
      if (!CheckStackMemory(static_cast<int>(files.size()), w, h, maskTrails, kMachineMemory,
                            error))
        return false;
    } else if (kinds[k].Rows &&
               SizeError(k, kinds[k].Header.NAxis1, kinds[k].Header.NAxis2, w, h, error)) {
      return false;
    }
  }
  std::vector<size_t> whole;
  for (size_t k = 0; k < files.size(); ++k)
    if (!kinds[k].Rows) whole.push_back(k);
  std::vector<int> slots(files.size(), -1);
  std::vector<std::string> errors(files.size());
  const int inFlight = FramesInFlight(3 * static_cast<int64_t>(w) * h * sizeof(double));
  ParallelForThreads(inFlight, 0, static_cast<int>(whole.size()) - 1, [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      const size_t k = whole[static_cast<size_t>(i)];
      std::vector<TTaviToolPlane> p =
          k == 0 ? std::move(first) : LoadPlanes({files[k]}, channel, 1);
      if (!p[0].Error.empty())
        errors[k] = p[0].Error;
      else if (!SizeError(k, p[0].Plane.Width(), p[0].Plane.Height(), w, h, errors[k]))
        slots[k] = frames.CachePlane(p[0].Plane);
    }
  });
  for (size_t k = 0; k < files.size(); ++k) {
    if (!errors[k].empty()) {
      error = errors[k];
      return false;
    }
    if (kinds[k].Rows)
      frames.AddFitsRows(files[k], kinds[k].Header, kinds[k].DataStart);
    else
      frames.AddCached(slots[k]);
  }
  return true;
}

bool WriteStackFiles(const std::string& output, const TTaviStackResult& r, std::string& error) {
  const std::vector<std::string> cards = {FitsCardInt("STACKCNT", r.Frames, "frames stacked"),
                                          FitsCardText("STACKMET", StackMethodName(r.Method)),
                                          FitsCardInt("TRAILS", r.TrailLines, "trails masked")};
  const std::vector<std::string> names = StackFiles(output);
  const std::pair<std::string, const TDoubleImage*> files[] = {
      {names[0], &r.Image}, {names[1], &r.Rejected}, {names[2], &r.Coverage}};
  std::string errors[3];
  ParallelForThreads(3, 0, 2, [&](int from, int to) {
    for (int i = from; i <= to; ++i)
      if (!WriteFitsFloat(files[i].first, *files[i].second, cards, errors[i]) && errors[i].empty())
        errors[i] = "cannot write " + files[i].first;
  });
  for (const std::string& e : errors)
    if (!e.empty()) {
      error = e;
      return false;
    }
  return true;
}

int RunStack(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string error, output;
  int channel = -1;
  TTaviStackOptions options = DefaultStackOptions();
  std::vector<std::string> files;
  const bool times = args.TakeFlag("--times");
  const bool zeroEmpty = args.TakeFlag("--zero-empty");
  if (!args.TakeOption("-o", output) && !args.TakeOption("--output", output))
    return ToolFailure("stack", "missing -o OUT.fits");
  if (!TakeStackOptions(args, options, error) || !TakeImageSettings(args, error) ||
      !TakeChannel(args, false, channel, error) || !args.Positional(files, error))
    return ToolFailure("stack", error);
  if (files.empty()) return ToolFailure("stack", "expected one or more image files");
  // The stack is written after every input was read.
  error = OutputOverInput(StackFiles(output), files);
  if (!error.empty()) return ToolFailure("stack", error);

  for (const std::string& name : StackFiles(output)) RemoveStaleTemp(name);
  const long long t0 = TickCountMs();
  const std::string folder = ExtractFilePath(ExpandFileName(output));
  TTaviFrameFiles frames(folder.empty() ? "." : folder);
  try {
    if (!LoadFrames(files, static_cast<TTaviChannel>(channel < 0 ? lcAuto : channel),
                    options.MaskTrails, frames, error))
      return ToolFailure("stack", error);
  } catch (const TTaviError& e) {  // the frame cache could not be written
    return ToolFailure("stack", e.what());
  }
  // Other programs fill the borders of registered frames with 0; as unknown
  // values they are left out instead of being stacked (and taken for trails).
  const int width = frames.Width();
  const TTaviFilteredFrames zeroesEmpty(
      frames, [width](int, int, double* row) { std::replace(row, row + width, 0.0, kNaN); });
  const long long t1 = TickCountMs();
  TTaviStackResult result;
  if (!StackFrames(zeroEmpty ? static_cast<const TTaviStackFrames&>(zeroesEmpty) : frames, options,
                   result, error))
    return ToolFailure("stack", error);
  const long long t2 = TickCountMs();
  if (!WriteStackFiles(output, result, error)) return ToolFailure("stack", error);
  const long long t3 = TickCountMs();
  std::printf("method=%s\nframes=%d\nwidth=%d\nheight=%d\n", StackMethodName(result.Method).c_str(),
              result.Frames, result.Image.Width(), result.Image.Height());
  std::printf("rejected_fraction=%s\n", FloatText(result.RejectedFraction).c_str());
  std::printf("trail_lines=%d\ntrail_values=%d\ntrail_counts=%s\n", result.TrailLines,
              result.TrailValues, CountsText(result.TrailCounts).c_str());
  std::printf("output=%s\nrejected=%s\ncoverage=%s\n", output.c_str(),
              Companion(output, "-rejected").c_str(), Companion(output, "-coverage").c_str());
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
