// tavi-tool register: aligns frames to a reference frame by their stars (or
// light centroid) and writes the warped frames as 32-bit float FITS.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

#include "TaviToolImageOptions.h"
#include "TaviToolPlanes.h"
#include "analysis/TaviRegister.h"
#include "common/TaviFiles.h"
#include "common/TaviParallel.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsWriter.h"
#include "imaging/TaviImageLoad.h"

namespace {

struct TRegFrame {
  std::string File;
  TTaviRegResult Result;
  std::string Output;
  std::string Error;  // unreadable, other size or not written
};

struct TReference {
  TDoubleImage Plane;
  TTaviStarMeasures Stars;
  double Cx = 0, Cy = 0;
  bool HasCentroid = false;
  bool Colour = false;
};

TTaviRegResult AlignByCentroid(const TReference& ref, const TDoubleImage& plane) {
  TTaviRegResult r;
  double cx = 0, cy = 0;
  if (!ref.HasCentroid || !PlaneCentroid(plane, cx, cy)) {
    r.Message = ref.HasCentroid ? "no centroid" : "no centroid in the reference";
    return r;
  }
  static_cast<TTaviTransform&>(r) = ShiftTransform(ref.Cx - cx, ref.Cy - cy);
  r.Ok = true;
  r.Message = Format("centroid shift %.2f, %.2f px", r.Tx, r.Ty);
  return r;
}

std::string OutputName(const std::string& dir, const std::string& file) {
  return dir + "r_" + BaseNameWithoutExt(file) + ".fits";
}

// Frames of the same name from different folders would overwrite each
// other's output, and an output may be one of the inputs (a second run over
// *.fits); such a list is refused before anything is written.
bool SafeOutputs(const std::string& dir, const std::vector<std::string>& files,
                 std::string& error) {
  std::set<std::string> names;
  for (size_t i = 1; i < files.size(); ++i)
    if (!names.insert(OutputName(dir, files[i])).second) {
      error = "two frames would both be written as " + OutputName(dir, files[i]);
      return false;
    }
  error = OutputOverInput(std::vector<std::string>(names.begin(), names.end()), files);
  return error.empty();
}

// The planes of a frame: as read, and warped onto the reference.
struct TFramePlanes {
  TTaviToolPlane Read;
  TDoubleImage Warped;
};

// The planes of frames done, for the frames still to come: each is read and
// warped into the memory of one before (fresh memory costs more than that).
class TPlaneShelf {
 public:
  TFramePlanes Take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (planes_.empty()) return {};
    TFramePlanes p = std::move(planes_.back());
    planes_.pop_back();
    return p;
  }
  void Put(TFramePlanes p) {
    std::lock_guard<std::mutex> guard(lock_);
    planes_.push_back(std::move(p));
  }

 private:
  std::mutex lock_;
  std::vector<TFramePlanes> planes_;
};

// planes: from the shelf, which the frame is read and warped into.
void RegisterOne(const TReference& ref, bool byCentroid, double tolerance, const std::string& dir,
                 TRegFrame& f, TFramePlanes& planes) {
  TTaviToolPlane& p = planes.Read;
  LoadPlane(f.File, lcAuto, p);
  if (!p.Error.empty()) {
    f.Error = p.Error;
    f.Result.Message = p.Error;
    return;
  }
  if (!p.Plane.SameSize(ref.Plane)) {
    f.Result.Message = Format("other size (%dx%d, the reference %dx%d)", p.Plane.Width(),
                              p.Plane.Height(), ref.Plane.Width(), ref.Plane.Height());
    return;
  }
  f.Result = byCentroid ? AlignByCentroid(ref, p.Plane)
                        : RegisterStars(RegistrationStars(p.Plane), ref.Stars, tolerance);
  if (!f.Result.Ok) return;
  WarpPlaneInto(p.Plane, f.Result, ref.Plane.Width(), ref.Plane.Height(), planes.Warped);
  f.Output = OutputName(dir, f.File);
  if (!WriteFitsFloat(f.Output, planes.Warped, {}, f.Error)) f.Output.clear();
}

std::string NumberOrDash(double v, const char* format) {
  return std::isfinite(v) ? Format(format, v) : std::string("-");
}

void PrintFrame(const TRegFrame& f) {
  const TTaviRegResult& r = f.Result;
  std::printf("%s\ta=%s b=%s tx=%s ty=%s mirrored=%d matched=%d rms=%s ok=%d message=%s\n",
              f.File.c_str(), Format("%.8f", r.A).c_str(), Format("%.8f", r.B).c_str(),
              Format("%.4f", r.Tx).c_str(), Format("%.4f", r.Ty).c_str(), r.Mirrored ? 1 : 0,
              r.Matched, NumberOrDash(r.Rms, "%.4f").c_str(), r.Ok && f.Error.empty() ? 1 : 0,
              (f.Error.empty() ? r.Message : f.Error).c_str());
}

int RunRegister(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string error, dir, value, alignName = "stars";
  double tolerance = 0;
  if (!args.TakeOption("-o", dir) && !args.TakeOption("--output", dir))
    return ToolFailure("register", "missing -o DIR");
  if (args.TakeOption("--tolerance", value)) {
    tolerance = ParseFloatText(value, kNaN);
    if (!(tolerance > 0)) return ToolFailure("register", "--tolerance takes a positive number");
  }
  args.TakeOption("--align", alignName);
  if (alignName != "stars" && alignName != "centroid")
    return ToolFailure("register", "--align is stars or centroid");
  std::vector<std::string> files;
  if (!TakeImageSettings(args, error) || !args.Positional(files, error))
    return ToolFailure("register", error);
  if (files.size() < 2) return ToolFailure("register", "usage: register REF FILE... -o DIR");
  dir = IncludeTrailingSeparator(dir);
  if (!SafeOutputs(dir, files, error)) return ToolFailure("register", error);
  if (!ForceDirectories(dir)) return ToolFailure("register", "cannot create the folder " + dir);

  TReference ref;
  {
    std::vector<TTaviToolPlane> loaded = LoadPlanes({files[0]}, lcAuto, 1);
    if (!loaded[0].Error.empty()) return ToolFailure("register", loaded[0].Error);
    ref.Plane = std::move(loaded[0].Plane);
    ref.Colour = loaded[0].Colour;
  }
  const bool byCentroid = alignName == "centroid";
  if (byCentroid)
    ref.HasCentroid = PlaneCentroid(ref.Plane, ref.Cx, ref.Cy);
  else
    ref.Stars = RegistrationStars(ref.Plane);

  // Frames side by side as the cores and the memory allow (each holds its
  // image, its plane and the warp), each line printed once its frame and
  // every earlier one are done.
  std::vector<TRegFrame> frames(files.size() - 1);
  TPlaneShelf shelf;
  for (size_t i = 0; i < frames.size(); ++i) frames[i].File = files[i + 1];
  int failed = 0;
  ParallelInOrder(
      FramesInFlight(ImageWorkBytes(ref.Plane.Width(), ref.Plane.Height(), ref.Colour)), 0,
      static_cast<int>(frames.size()) - 1,
      [&](int i) {
        TFramePlanes planes = shelf.Take();
        RegisterOne(ref, byCentroid, tolerance, dir, frames[static_cast<size_t>(i)], planes);
        shelf.Put(std::move(planes));
      },
      [&](int i) {
        const TRegFrame& f = frames[static_cast<size_t>(i)];
        PrintFrame(f);
        std::fflush(stdout);
        if (!f.Result.Ok || !f.Error.empty()) ++failed;
      });
  return failed == 0 ? 0 : 1;
}

const TTaviToolCommand kRegister(
    "register",
    "REF FILE... -o DIR [--tolerance PX] [--align stars|centroid] [--bayer MODE] "
    "[--debayer METHOD]",
    "Aligns every FILE to REF by its stars (or by the light centroid) and writes it warped "
    "onto the reference grid as DIR/r_NAME.fits (32-bit float, NaN outside the frame); prints "
    "one line per FILE: the file, a tab, then a=, b=, tx=, ty=, mirrored=, matched=, rms=, ok= "
    "and message= (the rest of the line). Exit code 1 when a frame was not registered; nothing "
    "is written when an output would replace one of the input files.",
    RunRegister);

}  // namespace
