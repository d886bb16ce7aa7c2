/*
 * Turns a job's images into stacks, one group of equal settings at a time. BuildStackGroups sorts
 * the images into groups, PlanStackGroups decides which frames and earlier stacks each group
 * involves, and StackGroup carries out one such plan. StackGroup loads the reference first,
 * because its size, channel, alignment and stars form the grid that the other frames are prepared
 * against in parallel. The usable planes are then combined and written with their maps. The job
 * itself is not changed by that: the caller passes the resulting file, indices and replaced stacks
 * to AddStackToJob, which is the step that alters the image list.
 */
#include "jobs/TaviJobStack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

#include "analysis/TaviRegister.h"
#include "analysis/TaviStars.h"
#include "common/TaviFiles.h"
#include "common/TaviParallel.h"
#include "common/TaviPlaneMemory.h"
#include "common/TaviText.h"
#include "config/TaviCatalogue.h"
#include "imaging/TaviFitsWriter.h"
#include "imaging/TaviImageLoad.h"
#include "imaging/TaviImageStats.h"
#include "jobs/TaviJobImageLoad.h"
#include "jobs/TaviStackHeader.h"

namespace {

// Indexed by the value of TTaviStackAlign, and cast in both directions by StackAlignName and
// StackAlignFromName, so the order here must stay that of the enum: lsaStars is 2 and so is
// "stars".
constexpr std::array<const char*, 4> kAlignNames = {"auto", "none", "stars", "centroid"};
// Automatic alignment registers on stars from this many detected in the reference on: 8 stars
// choose lsaStars, 7 fall through to centroid or none.
constexpr int kAutoAlignStars = 8;
constexpr int kAutoAlignSearch = 100;
// Frames prepared at once; each holds its file's image and a warped copy
// besides the frames already kept, so a few suffice to keep the cores busy.
constexpr int kParallelFrames = 4;
// Planes the stacker holds besides the frames (stack, rejected, coverage and
// its working rows), for the memory check before a group is loaded.
constexpr int kStackPlanes = 4;

// The callback defaults to nullptr, and calling an empty std::function throws, so progress goes
// through this test.
void Report(const TTaviStackProgress& progress, const std::string& line) {
  if (progress) progress(line);
}

// An explicit choice passes through untouched. Auto is judged on the reference alone, so that the
// whole group gets one alignment: enough stars give lsaStars, otherwise defocused frames use the
// light centroid and others are not aligned.
TTaviStackAlign ResolveAlign(TTaviStackAlign align, const TDoubleImage& ref, double saturation,
                             bool defocused) {
  if (align != lsaAuto) return align;
  if (DetectStars(ref, saturation, kAutoAlignSearch).size() >= kAutoAlignStars) return lsaStars;
  return defocused ? lsaCentroid : lsaNone;
}

// Lower-cased and sorted: images with equal settings in another order or case are one group.
std::string GroupKey(const TTaviJobImage& img) {
  std::vector<std::string> lines;
  for (const std::string& s : img.Settings) lines.push_back(LowerCase(s));
  // Sorting comes after lower-casing, or "Gain" and "gain" could sort to different places.
  // {"Gain=2", "Bin=1"} and {"bin=1", "gain=2"} both give "bin=1\ngain=2". A setting listed twice
  // stays twice and so makes another key.
  std::sort(lines.begin(), lines.end());
  return JoinText(lines, "\n");
}

// The group must not be empty, since its first image is the default. An image marked as reference
// takes its place; if several are marked, the last one in the group wins.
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
  // Testing the .fits file alone is enough to find a free name, because WriteGroupFiles writes it
  // after its maps. Gaps are filled: with stack-1 and stack-3 on disk the next name is stack-2.
  for (int n = 1;; ++n)
    if (!PathExists(folder + Format("stack-%d.fits", n))) return folder + Format("stack-%d", n);
}

// Cards in the fixed FITS layout: keyword and "= " take 10 columns and a number is right-aligned
// in the next 20, ending in column 30, while quoted text is padded to at least 8 characters. The
// reference index counts from 0 in memory and from 1 in the card.
std::vector<std::string> StackCards(const TTaviGroupStack& g, int reference) {
  return {Format("STACKN  = %20d / frames in the stack", g.Frames),
          Format("STACKMTH= '%-8s'           / TaviStack method", StackMethodName(g.Stack.Method)),
          Format("STACKALN= '%-8s'           / alignment", StackAlignName(g.Align)),
          Format("STACKREF= %20d / reference image of the job (1-based)", reference + 1),
          Format("STACKTRL= %20d / satellite / aircraft trails masked", g.Stack.TrailLines),
          FitsCardText("STACKCHN", ChannelName(g.Channel), "channel of the frames")};
}

// The maps first and the stack last, each through a temporary file: a stack
// file exists only with its maps, and a failure removes what was written.
bool WriteGroupFiles(const std::string& base, const TTaviGroupStack& g,
                     const std::vector<std::string>& cards, std::string& error) {
  const std::string names[3] = {base + "-rejected.fits", base + "-coverage.fits", base + ".fits"};
  const TDoubleImage* planes[3] = {&g.Stack.Rejected, &g.Stack.Coverage, &g.Stack.Image};
  for (int i = 0; i < 3; ++i) {
    // Only the stack image, at index 2, carries the header cards; the two maps are written without
    // them.
    if (WriteFitsFloat(names[i], *planes[i], i == 2 ? cards : std::vector<std::string>(), error))
      continue;
    // Files before the failed one are complete and have to go, or maps would remain without their
    // stack.
    for (int k = 0; k < i; ++k) DeleteFileIfExists(names[k]);
    return false;
  }
  return true;
}

// Frames are prepared a few at a time in parallel; progress is reported
// between the batches, on the calling thread, which is the only one that
// may touch the caller's display.
void PrepareFrames(const TTaviJob& job, const TTaviStackGrid& grid,
                   std::vector<TTaviStackFrame>& frames, int reference,
                   const TTaviStackProgress& progress) {
  const int n = static_cast<int>(frames.size());
  // A batch holds one frame per worker, and last is inclusive. With 4 workers and 10 frames the
  // batches are 0..3, 4..7 and 8..9, reported as 4, 8 and 10 of 10.
  const int workers = std::min(kParallelFrames, LoopThreadCount());
  for (int first = 0; first < n; first += workers) {
    const int last = std::min(n, first + workers) - 1;
    ParallelForThreads(workers, first, last, [&](int from, int to) {
      // The reference was already prepared by PrepareStackGrid and is skipped. Threads write only
      // to the frames of their own index range and share the job and the grid for reading.
      for (int k = from; k <= to; ++k)
        if (frames[static_cast<size_t>(k)].Index != reference)
          PrepareStackFrame(job, grid, frames[static_cast<size_t>(k)]);
    });
    Report(progress, Format("aligned %d of %d images", last + 1, n));
  }
}

// Leaves the frame out with its note.
void LeaveOut(TTaviStackFrame& f, const std::string& note) {
  // Notes begin with a space and end with a semicolon, so StackGroup can join them by plain
  // appending. The plane is dropped at once, since a frame left out would otherwise occupy memory
  // until the whole group is prepared.
  f.Note = note;
  f.Plane = TDoubleImage();
  f.Usable = false;
}

// groupSize is the number of frames planned and g.Frames the number stacked, so the line reads for
// example "9 of 10 images". The rejected fraction is shown as a percentage, 0.0123 as 1.23 %. The
// channel is named only for colour images, with "(auto)" when the job left the choice open.
std::string SummaryText(const TTaviJob& job, const TTaviGroupStack& g, int groupSize,
                        const std::string& notes, bool colour, bool autoChannel) {
  std::string channel;
  if (colour) channel = ", channel " + ChannelName(g.Channel) + (autoChannel ? " (auto)" : "");
  std::string text =
      Format("%d of %d images, %s, alignment %s%s, rejected %.2f %% of the values%s", g.Frames,
             groupSize, StackMethodName(g.Stack.Method), StackAlignName(g.Align), channel,
             100 * g.Stack.RejectedFraction, notes);
  if (g.Stack.TrailLines > 0)
    text += Format(", %d trail(s) masked (%d values)", g.Stack.TrailLines, g.Stack.TrailValues);
  if (!g.Replaced.empty()) text += ", replaces " + StackNames(job, g.Replaced);
  return text;
}

}  // namespace

std::string StackAlignName(TTaviStackAlign align) {
  // The unsigned cast makes a negative value large as well, so one comparison catches anything
  // outside the table; such a value reads "auto".
  const auto i = static_cast<size_t>(align);
  return i < kAlignNames.size() ? kAlignNames[i] : kAlignNames[0];
}

bool StackAlignFromName(std::string_view name, TTaviStackAlign& align) {
  for (size_t i = 0; i < kAlignNames.size(); ++i)
    if (SameText(Trim(name), kAlignNames[i])) {
      // The position in the table is the enum value. Assigning only on a match keeps the caller's
      // default for an unknown name.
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
    // Rejected images and those marked stacked stay out; PlanStackGroups brings the stacked ones
    // back where a group needs them.
    if (img.Use != liuUsed && img.Use != liuReference) continue;
    // The size of the list is the index the next group will get. emplace keeps an existing entry,
    // so a known key returns its earlier group and only a new key adds a list. The map is ordered
    // by key, but the groups keep their order of first appearance.
    auto [it, added] = byKey.emplace(GroupKey(img), groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(static_cast<int32_t>(i));
  }
  return groups;
}

// Splits each group into earlier stacks and plain frames, then, if it has a stack, adds the frames
// that went into it. Take images 0 to 2 marked stacked, 3 a stack of this job and 4 a new image,
// all with equal settings: the group {3, 4} gives Stacks {3}, NewImages 1 and Frames {0, 1, 2, 4}.
std::vector<TTaviStackPlan> PlanStackGroups(const TTaviJob& job) {
  // The job's own stacks among the used and stacked images, each header read
  // once; a stack file of another job is a frame like any other.
  const std::string folder = job.Folder + "stack" + kPathSep;
  // Parallel to job.Images; an empty entry means that the image is not one of the job's own
  // stacks. Stacks already marked stacked are looked up too, so that they do not return as frames
  // below.
  std::vector<std::optional<TTaviStackHeader>> stacks(job.Images.size());
  for (size_t i = 0; i < job.Images.size(); ++i) {
    const std::string path = job.ImagePath(static_cast<int>(i));
    TTaviStackHeader header;
    if (job.Images[i].Use != liuRejectedQuality && job.Images[i].Use != liuRejectedManual &&
        !job.Folder.empty() && ExtractFilePath(path) == folder && ReadStackHeader(path, header))
      stacks[i] = header;
  }
  std::vector<TTaviStackPlan> plans;
  for (const TTaviIndexList& group : BuildStackGroups(job)) {
    TTaviStackPlan plan;
    for (int32_t i : group)
      (stacks[static_cast<size_t>(i)] ? plan.Stacks : plan.Frames).push_back(i);
    // Counted before the already stacked frames are added, because StackedAlready reads 0 here as
    // nothing new to stack.
    plan.NewImages = static_cast<int>(plan.Frames.size());
    if (!plan.Stacks.empty()) {
      const std::string key = GroupKey(job.Images[static_cast<size_t>(group.front())]);
      for (size_t i = 0; i < job.Images.size(); ++i)
        if (job.Images[i].Use == liuStacked && !stacks[i] && GroupKey(job.Images[i]) == key)
          plan.Frames.push_back(static_cast<int32_t>(i));
      // The appended indices can lie below those of the new images. Sorting restores job order and
      // is required by the binary search that follows.
      std::sort(plan.Frames.begin(), plan.Frames.end());
      // With several earlier stacks the first one decides. Its reference is taken over only if it
      // is among the frames; otherwise plan.Reference stays -1 and StackGroup picks one with
      // ReferenceOf.
      const int earlier = stacks[static_cast<size_t>(plan.Stacks.front())]->Reference;
      if (std::binary_search(plan.Frames.begin(), plan.Frames.end(), earlier))
        plan.Reference = earlier;
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

bool StackedAlready(const TTaviStackPlan& plan) {
  return !plan.Stacks.empty() && plan.NewImages == 0;
}

std::string StackNames(const TTaviJob& job, const TTaviIndexList& stacks) {
  std::vector<std::string> names;
  for (int32_t i : stacks) names.push_back(BaseNameWithoutExt(job.ImagePath(i)));
  return JoinText(names, ", ");
}

std::string StackedAlreadyText(const TTaviJob& job, const TTaviStackPlan& plan) {
  return "stacked already (" + StackNames(job, plan.Stacks) + "): no new images";
}

bool GroupFitsInMemory(int width, int height, int count, unsigned long long availableBytes,
                       std::string& error) {
  // The cast on width makes the whole product 64-bit. For 10 frames of 4000x3000 a plane takes
  // 96,000,000 bytes, and with the 4 planes on top 14 planes need 1,344,000,000 bytes, shown as
  // 1281 MB after the shift by 20.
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

bool PrepareStackGrid(const TTaviJob& job, int reference, TTaviStackAlign align,
                      bool defocusedStars, const TTaviCalibMasters* masters, TTaviStackFrame& frame,
                      TTaviStackGrid& grid, std::string& error) {
  // Both outputs are reset first, so nothing of an earlier group remains when this one fails.
  grid = TTaviStackGrid();
  frame = TTaviStackFrame();
  frame.Index = reference;
  TTaviJobPlane ref;
  std::string loadError;
  if (!LoadJobPlane(job, reference, JobChannel(job), ref, loadError) ||
      (masters && !CalibrateJobPlane(ref, *masters, loadError))) {
    error = Format("reference image %d: %s", reference + 1, loadError);
    return false;
  }
  if (!HasValues(ref.Plane)) {
    error = Format("reference image %d: %s", reference + 1, "the image has no values");
    return false;
  }
  grid.Width = ref.Plane.Width();
  grid.Height = ref.Plane.Height();
  // With auto, the channel found for the reference is fixed here. The other frames are then loaded
  // in that channel instead of each choosing its own, which could mix channels in one stack.
  grid.Channel = JobChannel(job) == lcAuto ? ref.Channel : JobChannel(job);
  grid.Colour = ref.Colour;
  grid.Masters = masters;
  // Alignment is decided on the calibrated plane, and grid.Align holds the outcome, not the
  // request. A reference without a light centroid falls back to no alignment.
  grid.Align = ResolveAlign(align, ref.Plane, ref.Saturation, defocusedStars);
  if (grid.Align == lsaCentroid && !PlaneCentroid(ref.Plane, grid.Cx, grid.Cy))
    grid.Align = lsaNone;
  if (grid.Align == lsaStars) grid.Stars = RegistrationStars(ref.Plane);
  // The plane is moved out last, since the star and centroid measurements above still read it.
  frame.Plane = std::move(ref.Plane);
  frame.Facts = std::move(ref.Facts);
  frame.Usable = true;
  return true;
}

// The checks run from loading to registration, and the first that fails leaves the frame out with
// a note while the group goes on. The size is compared before calibration and before any warp, on
// the grid the frame was loaded with.
void PrepareStackFrame(const TTaviJob& job, const TTaviStackGrid& grid, TTaviStackFrame& f) {
  const int number = f.Index + 1;
  TTaviJobPlane loaded;
  std::string error;
  if (!LoadJobPlane(job, f.Index, grid.Channel, loaded, error))
    return LeaveOut(f, Format(" #%d unreadable (%s);", number, error));
  if (!HasValues(loaded.Plane)) return LeaveOut(f, Format(" #%d has no values;", number));
  if (loaded.Plane.Width() != grid.Width || loaded.Plane.Height() != grid.Height)
    return LeaveOut(f, Format(" #%d other size;", number));
  if (grid.Masters && !CalibrateJobPlane(loaded, *grid.Masters, error))
    return LeaveOut(f, Format(" #%d not calibrated (%s);", number, error));
  f.Plane = std::move(loaded.Plane);
  f.Facts = std::move(loaded.Facts);
  if (grid.Align == lsaStars) {
    // The frame's stars are matched to those of the reference, and the resulting transform carries
    // the frame onto the reference grid. Without a match the frame is left out, as it would blur
    // the stack.
    const TTaviRegResult r = RegisterStars(RegistrationStars(f.Plane), grid.Stars, 0);
    if (!r.Ok) return LeaveOut(f, Format(" #%d not registered (%s);", number, r.Message));
    f.Plane = WarpPlane(f.Plane, r, grid.Width, grid.Height);
  } else if (grid.Align == lsaCentroid) {
    // The shift is the reference's centroid minus the frame's: a frame centred at (510, 300)
    // against a reference at (500, 305) moves by (-10, +5).
    double cx = 0, cy = 0;
    if (PlaneCentroid(f.Plane, cx, cy))
      f.Plane =
          WarpPlane(f.Plane, ShiftTransform(grid.Cx - cx, grid.Cy - cy), grid.Width, grid.Height);
  }
  f.Usable = true;
}

// Checks come before work: group size and folder first, then the calibration masters, then the
// reference, whose size is needed for the memory check, and only then the remaining frames. Files
// are written after the stack is complete, so a failure up to that point leaves no stack file.
bool StackGroup(const TTaviJob& job, const TTaviStackPlan& plan, const TTaviStackOptions& options,
                TTaviStackAlign align, bool defocusedStars, TTaviGroupStack& result,
                std::string& error, const TTaviStackProgress& progress) {
  result = TTaviGroupStack();
  error.clear();
  const TTaviIndexList& group = plan.Frames;
  if (group.size() < 2) {
    error = "at least 2 images are needed";
    return false;
  }
  if (job.Folder.empty()) {
    error = "the job has no folder";
    return false;
  }
  const TTaviCalibMasters* masters = nullptr;
  if (!PrepareJobMasters(job, masters, error)) return false;
  const int reference = plan.Reference >= 0 ? plan.Reference : ReferenceOf(job, group);
  std::vector<TTaviStackFrame> frames(group.size());
  for (size_t k = 0; k < group.size(); ++k) frames[k].Index = group[k];
  TTaviStackGrid grid;
  TTaviStackFrame refFrame;
  Report(progress, Format("loading the reference image %d", reference + 1));
  if (!PrepareStackGrid(job, reference, align, defocusedStars, masters, refFrame, grid, error))
    return false;
  // Asked once the reference is loaded, as the frame size is not known earlier. Unknown memory is
  // passed on as 0, which GroupFitsInMemory accepts.
  const int64_t available = AvailableMemoryBytes();  // -1: unknown, no check
  if (!GroupFitsInMemory(grid.Width, grid.Height, static_cast<int>(group.size()),
                         available > 0 ? static_cast<unsigned long long>(available) : 0, error))
    return false;
  result.Align = grid.Align;
  result.Channel = grid.Colour ? grid.Channel : lcLuminance;
  result.Replaced = plan.Stacks;
  // The prepared reference moves into its own place, so the stacking order stays the order of the
  // plan.
  for (TTaviStackFrame& f : frames)
    if (f.Index == reference) f = std::move(refFrame);
  PrepareFrames(job, grid, frames, reference, progress);

  std::string notes;
  std::vector<TDoubleImage> planes;
  std::vector<TTaviImageFacts> facts;
  // Unusable frames drop out of all three lists together, so Indices, planes and facts keep
  // matching by position.
  for (TTaviStackFrame& f : frames) {
    if (!f.Usable) {
      notes += f.Note;
      ++result.Skipped;
      continue;
    }
    result.Indices.push_back(f.Index);
    planes.push_back(std::move(f.Plane));
    facts.push_back(std::move(f.Facts));
  }
  frames.clear();
  if (planes.size() < 2) {
    error = "fewer than 2 usable images:" + notes;
    return false;
  }
  Report(progress, Format("stacking %d images", static_cast<int>(planes.size())));
  if (!StackFrames(planes, options, result.Stack, error)) return false;
  // The input planes are no longer needed once the stack exists, and are released before the files
  // are written.
  planes.clear();
  planes.shrink_to_fit();
  result.Frames = result.Stack.Frames;

  const std::string folder = job.Folder + "stack" + kPathSep;
  if (!ForceDirectories(folder)) {
    error = "cannot create the folder " + folder;
    return false;
  }
  const std::string base = NextStackBase(folder);
  std::vector<std::string> cards = StackCards(result, reference);
  for (const std::vector<std::string>& more :
       {SharedFactCards(facts), CalibrationCards(masters, job.Masters, facts)})
    cards.insert(cards.end(), more.begin(), more.end());
  Report(progress, "writing " + ExtractFileName(base) + ".fits");
  if (!WriteGroupFiles(base, result, cards, error)) return false;
  // Set only after all three files are written, so a file name in the result means that the stack
  // is on disk.
  result.FileName = base + ".fits";
  result.Message = SummaryText(job, result, static_cast<int>(group.size()), notes, grid.Colour,
                               JobChannel(job) == lcAuto);
  return true;
}

bool StackGroup(const TTaviJob& job, const TTaviIndexList& group, const TTaviStackOptions& options,
                TTaviStackAlign align, bool defocusedStars, TTaviGroupStack& result,
                std::string& error, const TTaviStackProgress& progress) {
  // Stacks stays empty and Reference stays -1, so nothing is replaced and the reference comes from
  // the images' own marks.
  TTaviStackPlan plan;
  plan.Frames = group;
  plan.NewImages = static_cast<int>(group.size());
  return StackGroup(job, plan, options, align, defocusedStars, result, error, progress);
}

void DeleteStackFiles(const std::string& stackFile) {
  const std::string base = ChangeFileExt(stackFile, "");
  // The suffixes must match the names WriteGroupFiles uses. The stack goes before its maps, the
  // reverse of writing, so an interrupted deletion leaves no stack without them.
  for (const char* suffix : {".fits", "-rejected.fits", "-coverage.fits"})
    DeleteFileIfExists(base + suffix);
}

int AddStackToJob(TTaviJob& job, const TTaviIndexList& indices, const std::string& stackFile,
                  const TTaviIndexList& replaced) {
  // Taken before the new image is added, so the range checks below refer to the old images and the
  // new stack cannot be marked as stacked.
  const int count = static_cast<int>(job.Images.size());
  int source = -1;
  for (int32_t i : indices) {
    if (i < 0 || i >= count) continue;
    // The first valid index is the default and a reference image overrides it: for {2, 5, 7} with
    // 5 as the reference, the source goes from 2 to 5 and stays there.
    if (source < 0 || job.Images[static_cast<size_t>(i)].Use == liuReference) source = i;
  }
  // The stack gets the settings of its frames, so it falls into the same group in BuildStackGroups
  // and PlanStackGroups can find those frames again. They are copied because AddImage changes the
  // list they are in.
  const std::vector<std::string> settings =
      source >= 0 ? job.Images[static_cast<size_t>(source)].Settings : std::vector<std::string>();
  const int added = job.AddImage(stackFile, settings);
  for (const TTaviIndexList* list : {&indices, &replaced})
    for (int32_t i : *list)
      if (i >= 0 && i < count) job.Images[static_cast<size_t>(i)].Use = liuStacked;
  return added;
}
