/*
 * Supplies the rows of frames in bands, so that a stack need not hold all frames in memory. The
 * rows come from planes in memory, from FITS files or from a cache in temporary files, and a
 * filter can be laid over another source. Rows returns a pointer either into the source's own
 * plane or into the caller's buffer, so use the values before passing that buffer again. Failures
 * to open, read or write are thrown as TTaviError.
 */
#include "analysis/TaviStackFrames.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/TaviError.h"
#include "common/TaviFiles.h"

namespace {

// Rows read at a time when a frame is scanned or read whole.
constexpr int kScanRows = 64;

// Reads errno, so call it before another system call can change it.
std::string SystemReason() { return std::strerror(errno); }

}  // namespace

const double* TTaviPlaneFrames::Rows(int k, int y0, int, TTaviRowBuffer&) const {
  return planes_[static_cast<size_t>(k)][y0];
}

// Creates the cache files and removes their names at once: the open descriptors keep the data, and
// the system frees the space when they are closed, even after a crash.
TTaviFrameCache::TTaviFrameCache(const std::string& folder, int width, int height)
    : folder_(folder),
      rowBytes_(static_cast<int64_t>(width) * static_cast<int64_t>(sizeof(double))),
      planeBytes_(rowBytes_ * height) {
  for (int i = 0; i < kCacheFiles; ++i) {
    std::string name = IncludeTrailingSeparator(folder) + ".tavi-frames-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      // Saved before Close, whose system calls may overwrite errno. Close is called here because
      // the destructor does not run when a constructor throws.
      const std::string reason = SystemReason();
      Close();
      throw TTaviError("cannot keep the frames in " + folder + ": " + reason);
    }
    ::unlink(name.c_str());
    fds_.push_back(fd);
  }
}

TTaviFrameCache::~TTaviFrameCache() { Close(); }

void TTaviFrameCache::Close() {
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

int TTaviFrameCache::Put(const TDoubleImage& plane) {
  if (static_cast<int64_t>(plane.Size() * sizeof(double)) != planeBytes_)
    throw TTaviError("a frame of another size for the frames kept in " + folder_);
  // The atomic counter gives concurrent callers different slots, and pwrite takes its own offset,
  // so no file position is shared.
  const int slot = next_.fetch_add(1);
  const char* p = reinterpret_cast<const char*>(plane.Data());
  int64_t pos = Offset(slot);
  for (int64_t left = planeBytes_; left > 0;) {
    const ssize_t put = ::pwrite(File(slot), p, static_cast<size_t>(left), static_cast<off_t>(pos));
    // An interrupted call is repeated, and a short write continues where it stopped.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of 0 bytes sets no errno, so a reason is supplied for the message.
      if (put == 0) errno = ENOSPC;
      throw TTaviError("cannot keep the frames in " + folder_ + ": " + SystemReason());
    }
    p += put;
    pos += put;
    left -= put;
  }
  return slot;
}

// Fills out with rows * width doubles. At a width of 6000 a row has 48000 bytes, so y0 = 64 starts
// 3072000 bytes into the slot. An early end of the file counts as an error.
void TTaviFrameCache::Read(int slot, int y0, int rows, double* out) const {
  char* p = reinterpret_cast<char*>(out);
  int64_t pos = Offset(slot) + y0 * rowBytes_;
  for (int64_t left = rows * rowBytes_; left > 0;) {
    const ssize_t got = ::pread(File(slot), p, static_cast<size_t>(left), static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      throw TTaviError("cannot read the frames kept in " + folder_ + ": " + SystemReason());
    }
    p += got;
    pos += got;
    left -= got;
  }
}

const double* TTaviFrameFiles::Rows(int k, int y0, int rows, TTaviRowBuffer& buffer) const {
  const TFrame& f = frames_[static_cast<size_t>(k)];
  buffer.Values.resize(static_cast<size_t>(rows) * static_cast<size_t>(width_));
  // An empty file name marks a frame kept in the cache, found by its slot.
  if (f.File.empty()) {
    cache_->Read(f.Slot, y0, rows, buffer.Values.data());
  } else {
    // Opened for each band: a stack may hold more files than may be open at once.
    const TTaviReadFile file(f.File);
    if (!file.Ok()) throw TTaviError(ExtractFileName(f.File) + ": " + file.Error());
    try {
      ReadFitsPlaneRows(file, f.DataStart, f.Header, y0, rows, buffer.Values.data(), buffer.Bytes);
    } catch (const TTaviError& e) {
      throw TTaviError(ExtractFileName(f.File) + ": " + e.what());
    }
  }
  return buffer.Values.data();
}

// The first frame sets the size of the whole set, so this must run before that frame is appended.
void TTaviFrameFiles::TakeSize(int width, int height) {
  if (!frames_.empty()) return;
  width_ = width;
  height_ = height;
}

void TTaviFrameFiles::AddFitsRows(const std::string& file, const TFitsHeader& header,
                                  int64_t dataStart) {
  TakeSize(header.NAxis1, header.NAxis2);
  TFrame f;
  f.File = file;
  f.Header = header;
  f.DataStart = dataStart;
  frames_.push_back(std::move(f));
}

int TTaviFrameFiles::CachePlane(const TDoubleImage& plane) {
  {
    // The lock covers only the creation of the cache, so planes can be written in parallel
    // afterwards. The first plane fixes the size.
    std::lock_guard<std::mutex> guard(cacheLock_);
    if (!cache_) {
      cache_ = std::make_unique<TTaviFrameCache>(cacheFolder_, plane.Width(), plane.Height());
      cacheWidth_ = plane.Width();
      cacheHeight_ = plane.Height();
    }
  }
  return cache_->Put(plane);
}

// Takes a slot returned by CachePlane, which has set the size used here. The order of these calls,
// not of the writes, decides the frame order.
void TTaviFrameFiles::AddCached(int slot) {
  TakeSize(cacheWidth_, cacheHeight_);
  TFrame f;
  f.Slot = slot;
  frames_.push_back(std::move(f));
}

const double* TTaviFilteredFrames::Rows(int k, int y0, int rows, TTaviRowBuffer& buffer) const {
  const double* p = frames_.Rows(k, y0, rows, buffer);
  const size_t w = static_cast<size_t>(Width());
  // Rows that lie in the source's own plane are copied first, or the filter would change the
  // source itself.
  if (p != buffer.Values.data()) {
    buffer.Values.assign(p, p + static_cast<size_t>(rows) * w);
  }
  for (int r = 0; r < rows; ++r) filter_(k, y0 + r, buffer.Values.data() + r * w);
  return buffer.Values.data();
}

// Stops at the first band with a finite value, so usually little of the frame is read.
bool FrameHasValues(const TTaviStackFrames& frames, int k) {
  TTaviRowBuffer buffer;
  const size_t w = static_cast<size_t>(frames.Width());
  for (int y0 = 0; y0 < frames.Height(); y0 += kScanRows) {
    const int rows = std::min(kScanRows, frames.Height() - y0);
    const double* p = frames.Rows(k, y0, rows, buffer);
    if (std::any_of(p, p + rows * w, [](double v) { return std::isfinite(v); })) return true;
  }
  return false;
}

TDoubleImage FramePlane(const TTaviStackFrames& frames, int k) {
  TDoubleImage plane(frames.Width(), frames.Height(), TPlaneNoFill{});
  TTaviRowBuffer buffer;
  for (int y0 = 0; y0 < frames.Height(); y0 += kScanRows) {
    // The last band may be shorter: 130 rows are read as 64, 64 and 2. Together the bands write
    // every sample of the unfilled plane.
    const int rows = std::min(kScanRows, frames.Height() - y0);
    const double* p = frames.Rows(k, y0, rows, buffer);
    std::copy(p, p + static_cast<size_t>(rows) * static_cast<size_t>(frames.Width()), plane[y0]);
  }
  return plane;
}
