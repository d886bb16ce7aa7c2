#include "jobs/TaviJobStack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "analysis/TaviRegister.h"
#include "analysis/TaviStars.h"
#include "common/TaviFiles.h"
#include "common/TaviParallel.h"
#include "common/TaviPlaneMemory.h"
#include "common/TaviText.h"
#include "config/TaviCatalogue.h"
#include "imaging/TaviFitsWriter.h"
#include "jobs/TaviJobImageLoad.h"

namespace {

constexpr std::array<const char*, 4> kAlignNames = {"auto", "none", "stars", "centroid"};
constexpr int kAutoAlignStars = 8;
constexpr int kAutoAlignSearch = 100;
// Frames prepared at once; each holds its file's image and a warped copy
// besides the frames already kept, so a few suffice to keep the cores busy.
constexpr int kParallelFrames = 4;
// Planes the stacker holds besides the frames (stack, rejected, coverage and
// its working rows), for the memory check before a group is loaded.
constexpr int kStackPlanes = 4;

void Report(const TTaviStackProgress& progress, const std::string& line) {
  if (progress) progress(line);
}

bool HasValues(const TDoubleImage& plane) {
  return std::any_of(plane.Samples().begin(), plane.Samples().end(),
                     [](double v) { return std::isfinite(v); });
}

// One frame of a group on its way into the stack.
struct TGroupFrame {
  int Index = 0;  // job image index
  TDoubleImage Plane;
  bool Usable = false;
  std::string Note;  // why it was left out
};

struct TAlignRef {
  TTaviStackAlign Align = lsaNone;
  int Width = 0, Height = 0;
  TTaviStarMeasures Stars;  // lsaStars
  double Cx = 0, Cy = 0;    // lsaCentroid
};

TTaviStackAlign ResolveAlign(TTaviStackAlign align, const TDoubleImage& ref, double saturation,
                             bool defocused) {
  if (align != lsaAuto) return align;
  if (DetectStars(ref, saturation, kAutoAlignSearch).size() >= kAutoAlignStars) return lsaStars;
  return defocused ? lsaCentroid : lsaNone;
}

// Loads, checks and aligns one frame that is not the reference.
void PrepareFrame(const TTaviJob& job, const TAlignRef& ref, TGroupFrame& f) {
  const int number = f.Index + 1;
  double saturation = 0;
  std::string error;
  if (!LoadJobImagePlane(job, f.Index, false, f.Plane, saturation, error)) {
    f.Note = Format(" #%d unreadable (%s);", number, error);
    return;
  }
  if (!HasValues(f.Plane)) {
    f.Note = Format(" #%d has no values;", number);
    f.Plane = TDoubleImage();
    return;
  }
  if (f.Plane.Width() != ref.Width || f.Plane.Height() != ref.Height) {
    f.Note = Format(" #%d other size;", number);
    f.Plane = TDoubleImage();
    return;
  }
  if (ref.Align == lsaStars) {
    const TTaviRegResult r = RegisterStars(RegistrationStars(f.Plane), ref.Stars, 0);
    if (!r.Ok) {
      f.Note = Format(" #%d not registered (%s);", number, r.Message);
      f.Plane = TDoubleImage();
      return;
    }
    f.Plane = WarpPlane(f.Plane, r, ref.Width, ref.Height);
  } else if (ref.Align == lsaCentroid) {
    double cx = 0, cy = 0;
    if (PlaneCentroid(f.Plane, cx, cy))
      f.Plane = WarpPlane(f.Plane, ShiftTransform(ref.Cx - cx, ref.Cy - cy), ref.Width, ref.Height);
  }
  f.Usable = true;
}

int ReferenceOf(const TTaviJob& job, const TTaviIndexList& group) {
  int ref = group.front();
  for (int32_t i : group)
    if (i >= 0 && i < static_cast<int>(job.Images.size()) &&
        job.Images[static_cast<size_t>(i)].Use == liuReference)
      ref = i;
  return ref;
}

// The first N from 1 whose stack file does not exist yet.
std::string NextStackBase(const std::string& folder) {
  for (int n = 1;; ++n)
    if (!PathExists(folder + Format("stack-%d.fits", n))) return folder + Format("stack-%d", n);
}

std::vector<std::string> StackCards(const TTaviGroupStack& g, int reference) {
  return {Format("STACKN  = %20d / frames in the stack", g.Frames),
          Format("STACKMTH= '%-8s'           / TaviStack method", StackMethodName(g.Stack.Method)),
          Format("STACKALN= '%-8s'           / alignment", StackAlignName(g.Align)),
          Format("STACKREF= %20d / reference image of the job (1-based)", reference + 1),
          Format("STACKTRL= %20d / satellite / aircraft trails masked", g.Stack.TrailLines)};
}

// The maps first and the stack last, each through a temporary file: a stack
// file exists only with its maps, and a failure removes what was written.
bool WriteGroupFiles(const std::string& base, const TTaviGroupStack& g, int reference,
                     std::string& error) {
  const std::string names[3] = {base + "-rejected.fits", base + "-coverage.fits", base + ".fits"};
  const TDoubleImage* planes[3] = {&g.Stack.Rejected, &g.Stack.Coverage, &g.Stack.Image};
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::string> cards =
        i == 2 ? StackCards(g, reference) : std::vector<std::string>();
    if (WriteFitsFloat(names[i], *planes[i], cards, error)) continue;
    for (int k = 0; k < i; ++k) DeleteFileIfExists(names[k]);
    return false;
  }
  return true;
}

// The reference's alignment data; false with the error of the group.
bool PrepareReference(const TTaviJob& job, int ref, TTaviStackAlign align, bool defocused,
                      TGroupFrame& frame, TAlignRef& out, std::string& error) {
  double saturation = 0;
  std::string loadError;
  frame.Index = ref;
  if (!LoadJobImagePlane(job, ref, false, frame.Plane, saturation, loadError)) {
    error = Format("reference image %d: %s", ref + 1, loadError);
    return false;
  }
  if (!HasValues(frame.Plane)) {
    error = Format("reference image %d: %s", ref + 1, "the image has no values");
    return false;
  }
  out.Width = frame.Plane.Width();
  out.Height = frame.Plane.Height();
  out.Align = ResolveAlign(align, frame.Plane, saturation, defocused);
  if (out.Align == lsaCentroid && !PlaneCentroid(frame.Plane, out.Cx, out.Cy)) out.Align = lsaNone;
  if (out.Align == lsaStars) out.Stars = RegistrationStars(frame.Plane);
  frame.Usable = true;
  return true;
}

// Frames are prepared a few at a time in parallel; progress is reported
// between the batches, on the calling thread, which is the only one that
// may touch the caller's display.
void PrepareFrames(const TTaviJob& job, const TAlignRef& ref, std::vector<TGroupFrame>& frames,
                   int reference, const TTaviStackProgress& progress) {
  const int n = static_cast<int>(frames.size());
  const int workers = std::min(kParallelFrames, LoopThreadCount());
  for (int first = 0; first < n; first += workers) {
    const int last = std::min(n, first + workers) - 1;
    ParallelForThreads(workers, first, last, [&](int from, int to) {
      for (int k = from; k <= to; ++k)
        if (frames[static_cast<size_t>(k)].Index != reference)
          PrepareFrame(job, ref, frames[static_cast<size_t>(k)]);
    });
    Report(progress, Format("aligned %d of %d images", last + 1, n));
  }
}

}  // namespace

std::string StackAlignName(TTaviStackAlign align) {
  const auto i = static_cast<size_t>(align);
  return i < kAlignNames.size() ? kAlignNames[i] : kAlignNames[0];
}

bool StackAlignFromName(std::string_view name, TTaviStackAlign& align) {
  for (size_t i = 0; i < kAlignNames.size(); ++i)
    if (SameText(Trim(name), kAlignNames[i])) {
      align = static_cast<TTaviStackAlign>(i);
      return true;
    }
  return false;
}

TTaviIndexLists BuildStackGroups(const TTaviJob& job) {
  TTaviIndexLists groups;
  std::map<std::string, size_t> byKey;
  for (size_t i = 0; i < job.Images.size(); ++i) {
    const TTaviJobImage& img = job.Images[i];
    if (img.Use != liuUsed && img.Use != liuReference) continue;
    std::vector<std::string> lines;
    for (const std::string& s : img.Settings) lines.push_back(LowerCase(s));
    std::sort(lines.begin(), lines.end());
    const std::string key = JoinText(lines, "\n");
    auto [it, added] = byKey.emplace(key, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(static_cast<int32_t>(i));
  }
  return groups;
}

bool GroupFitsInMemory(int width, int height, int count, unsigned long long availableBytes,
                       std::string& error) {
  const unsigned long long plane = static_cast<unsigned long long>(width) * height * sizeof(double);
  const unsigned long long need = plane * static_cast<unsigned long long>(count + kStackPlanes);
  if (availableBytes == 0 || need <= availableBytes) return true;
  error = Format("the %d images of %dx%d need about %d MB, more than the %d MB of free memory",
                 count, width, height, static_cast<long long>(need >> 20),
                 static_cast<long long>(availableBytes >> 20));
  return false;
}

bool JobHasDefocusedStars(const TTaviJob& job) {
  TTaviModuleId id = lmRonchi;
  return ModuleIdFromName(job.Module, id) && id == lmRoddier;
}

bool StackGroup(const TTaviJob& job, const TTaviIndexList& group, const TTaviStackOptions& options,
                TTaviStackAlign align, bool defocusedStars, TTaviGroupStack& result,
                std::string& error, const TTaviStackProgress& progress) {
  result = TTaviGroupStack();
  error.clear();
  if (group.size() < 2) {
    error = "at least 2 images are needed";
    return false;
  }
  if (job.Folder.empty()) {
    error = "the job has no folder";
    return false;
  }
  const int reference = ReferenceOf(job, group);
  std::vector<TGroupFrame> frames(group.size());
  for (size_t k = 0; k < group.size(); ++k) frames[k].Index = group[k];
  TAlignRef ref;
  TGroupFrame refFrame;
  Report(progress, Format("loading the reference image %d", reference + 1));
  if (!PrepareReference(job, reference, align, defocusedStars, refFrame, ref, error)) return false;
  const int64_t available = AvailableMemoryBytes();  // -1: unknown, no check
  if (!GroupFitsInMemory(ref.Width, ref.Height, static_cast<int>(group.size()),
                         available > 0 ? static_cast<unsigned long long>(available) : 0, error))
    return false;
  result.Align = ref.Align;
  for (TGroupFrame& f : frames)
    if (f.Index == reference) f = std::move(refFrame);
  PrepareFrames(job, ref, frames, reference, progress);

  std::string notes;
  std::vector<TDoubleImage> planes;
  for (TGroupFrame& f : frames) {
    if (!f.Usable) {
      notes += f.Note;
      ++result.Skipped;
      continue;
    }
    result.Indices.push_back(f.Index);
    planes.push_back(std::move(f.Plane));
  }
  frames.clear();
  if (planes.size() < 2) {
    error = "fewer than 2 usable images:" + notes;
    return false;
  }
  Report(progress, Format("stacking %d images", static_cast<int>(planes.size())));
  if (!StackFrames(planes, options, result.Stack, error)) return false;
  planes.clear();
  planes.shrink_to_fit();
  result.Frames = result.Stack.Frames;

  const std::string folder = job.Folder + "stack" + kPathSep;
  if (!ForceDirectories(folder)) {
    error = "cannot create the folder " + folder;
    return false;
  }
  const std::string base = NextStackBase(folder);
  Report(progress, "writing " + ExtractFileName(base) + ".fits");
  if (!WriteGroupFiles(base, result, reference, error)) return false;
  result.FileName = base + ".fits";
  result.Message =
      Format("%d of %d images, %s, alignment %s, rejected %.2f %% of the values%s", result.Frames,
             static_cast<int>(group.size()), StackMethodName(result.Stack.Method),
             StackAlignName(result.Align), 100 * result.Stack.RejectedFraction, notes);
  if (result.Stack.TrailLines > 0)
    result.Message += Format(", %d trail(s) masked (%d values)", result.Stack.TrailLines,
                             result.Stack.TrailValues);
  return true;
}

int AddStackToJob(TTaviJob& job, const TTaviIndexList& indices, const std::string& stackFile) {
  const int count = static_cast<int>(job.Images.size());
  int source = -1;
  for (int32_t i : indices) {
    if (i < 0 || i >= count) continue;
    if (source < 0 || job.Images[static_cast<size_t>(i)].Use == liuReference) source = i;
  }
  const std::vector<std::string> settings =
      source >= 0 ? job.Images[static_cast<size_t>(source)].Settings : std::vector<std::string>();
  const int added = job.AddImage(stackFile, settings);
  for (int32_t i : indices)
    if (i >= 0 && i < count) job.Images[static_cast<size_t>(i)].Use = liuStacked;
  return added;
}
