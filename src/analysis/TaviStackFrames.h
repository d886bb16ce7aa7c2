#pragma once
// The frames of a stack as rows. The stacker reads bands of rows of every
// frame at once, so that only the bands are in memory whatever the number
// of frames: planes in memory give their rows as they are, the plane of a
// plain FITS file is read from the file row by row, and any other frame (an
// image that must be decoded whole, a plane computed from it) is kept once
// in a frame cache on disk and read back by rows. Readers may change rows
// as they go (a master subtracted, a job's frames calibrated and warped).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/TaviTypes.h"
#include "imaging/TaviFitsReader.h"

// The buffers of one reader of rows (one per thread), kept from band to
// band. They come from the heap, not from the plane memory: their sizes
// change from band to band, and the plane memory would keep every size it
// saw.
using TTaviRowValues = std::vector<double>;
struct TTaviRowBuffer {
  TTaviRowValues Values;
  std::vector<uint8_t> Bytes;
  // Rows WindowFirst .. WindowFirst + WindowRows - 1 of frame WindowFrame
  // that a reader derives its rows from (a warp), kept for the next band.
  TTaviRowValues Window, Spare;
  int WindowFrame = -1, WindowFirst = 0, WindowRows = 0;
};

class TTaviStackFrames {
 public:
  virtual ~TTaviStackFrames() = default;
  virtual int Count() const = 0;
  // The size of every frame.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Rows y0 .. y0 + rows - 1 of frame k, Width() values each: a pointer into
  // the frames' own memory or into buffer.Values. Several threads may read at
  // once, each with its own buffer. Raises TTaviError when a file fails.
  virtual const double* Rows(int k, int y0, int rows, TTaviRowBuffer& buffer) const = 0;
  // True when every frame is in memory, so that a band needs no buffers.
  virtual bool InMemory() const { return false; }
  // The bytes the buffers of a band of `rows` rows of every frame hold.
  virtual int64_t BandBytes(int rows) const {
    return static_cast<int64_t>(Count()) * rows * Width() * static_cast<int64_t>(sizeof(double));
  }
};

// Planes held by the caller, all of the first one's size.
class TTaviPlaneFrames : public TTaviStackFrames {
 public:
  explicit TTaviPlaneFrames(const std::vector<TDoubleImage>& planes) : planes_(planes) {}
  int Count() const override { return static_cast<int>(planes_.size()); }
  int Width() const override { return planes_.empty() ? 0 : planes_[0].Width(); }
  int Height() const override { return planes_.empty() ? 0 : planes_[0].Height(); }
  const double* Rows(int k, int y0, int rows, TTaviRowBuffer& buffer) const override;
  bool InMemory() const override { return true; }

 private:
  const std::vector<TDoubleImage>& planes_;
};

// Planes of one size kept on disk as their doubles (so they read back
// exactly), in files of a folder that are unlinked at once: they vanish
// with the process, whatever ends it. Planes are written and read from
// several threads at once; the slots are spread over several files, as the
// writes into one file wait for each other.
class TTaviFrameCache {
 public:
  TTaviFrameCache(const std::string& folder, int width, int height);
  ~TTaviFrameCache();
  TTaviFrameCache(const TTaviFrameCache&) = delete;
  TTaviFrameCache& operator=(const TTaviFrameCache&) = delete;

  // Writes the plane (of the cache's size) and returns its slot; raises
  // TTaviError with the system's reason ("No space left on device").
  int Put(const TDoubleImage& plane);
  void Read(int slot, int y0, int rows, double* out) const;

 private:
  static constexpr int kCacheFiles = 8;
  int File(int slot) const { return fds_[static_cast<size_t>(slot % kCacheFiles)]; }
  int64_t Offset(int slot) const { return (slot / kCacheFiles) * planeBytes_; }
  void Close();

  std::string folder_;
  std::vector<int> fds_;
  int64_t rowBytes_ = 0, planeBytes_ = 0;
  std::atomic<int> next_{0};
};

// Frames from files and planes: FITS planes read by rows from their files,
// every other frame kept in a frame cache in the cache folder (made with the
// first plane).
class TTaviFrameFiles : public TTaviStackFrames {
 public:
  explicit TTaviFrameFiles(std::string cacheFolder) : cacheFolder_(std::move(cacheFolder)) {}
  int Count() const override { return static_cast<int>(frames_.size()); }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  const double* Rows(int k, int y0, int rows, TTaviRowBuffer& buffer) const override;

  // The first plane of a FITS file as ReadFitsPlane reads it; the header
  // passed ReadFitsPlaneHeader and is of the frames' size.
  void AddFitsRows(const std::string& file, const TFitsHeader& header, int64_t dataStart);
  // A plane written into the cache at once (its memory may go after the
  // call). May run on several threads; the slot is given to AddCached.
  int CachePlane(const TDoubleImage& plane);
  void AddCached(int slot);
  // Rows of the plane in slot, for a reader that keeps its own frames.
  void ReadSlot(int slot, int y0, int rows, double* out) const {
    cache_->Read(slot, y0, rows, out);
  }
  void AddPlane(const TDoubleImage& plane) { AddCached(CachePlane(plane)); }

 private:
  struct TFrame {
    std::string File;  // empty: a cached plane
    TFitsHeader Header;
    int64_t DataStart = 0;
    int Slot = -1;
  };
  void TakeSize(int width, int height);

  std::string cacheFolder_;
  std::vector<TFrame> frames_;
  int width_ = 0, height_ = 0;
  std::mutex cacheLock_;
  std::unique_ptr<TTaviFrameCache> cache_;
  int cacheWidth_ = 0, cacheHeight_ = 0;  // every cached plane has the first one's size
};

// Frames whose rows are changed as they are read: filter(k, y, row) changes
// row y of frame k in place (empty borders marked as no value, a master
// subtracted).
using TTaviRowFilter = std::function<void(int k, int y, double* row)>;
class TTaviFilteredFrames : public TTaviStackFrames {
 public:
  TTaviFilteredFrames(const TTaviStackFrames& frames, TTaviRowFilter filter)
      : frames_(frames), filter_(std::move(filter)) {}
  int Count() const override { return frames_.Count(); }
  int Width() const override { return frames_.Width(); }
  int Height() const override { return frames_.Height(); }
  const double* Rows(int k, int y0, int rows, TTaviRowBuffer& buffer) const override;

 private:
  const TTaviStackFrames& frames_;
  TTaviRowFilter filter_;
};

// Whether frame k has a finite value; reads it until the first one.
bool FrameHasValues(const TTaviStackFrames& frames, int k);
// Frame k whole, as a plane.
TDoubleImage FramePlane(const TTaviStackFrames& frames, int k);
