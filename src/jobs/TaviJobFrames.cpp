/*
 * Serves frame rows to the stacker from the source SetSource picked for each frame: file rows
 * calibrated on reading, or a cache slot. Rows sends a frame without warp straight through
 * ReadSource, while a warped one first gets its window of source rows from ReadWindow and is
 * resampled from that. The window lives in the caller's TTaviRowBuffer, so it carries over between
 * bands only when the same buffer is passed again.
 */
#include "jobs/TaviJobFrames.h"

#include <algorithm>

#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "imaging/TaviImageLoad.h"

void TTaviJobFrames::SetSource(const std::string& file, const TDoubleImage& calibrated,
                               std::shared_ptr<const TTaviCalibApplier> calibration,
                               TTaviJobFrame& frame) {
  if (IsFitsFile(file)) {
    try {
      TFitsSource source(file);
      if (LoadsAsFitsPlane(source)) {
        ReadFitsPlaneHeader(source, frame.Header);
        // File is set only once the header has been read, so a throw before this point leaves it
        // empty, which ReadSource takes as the sign to use the cache.
        frame.File = file;
        frame.DataStart = source.DataStart;
        frame.Calibration = std::move(calibration);
        return;
      }
    } catch (const TTaviError&) {
      // read as it was loaded: from the cache
    }
  }
  // The slot holds calibrated values, so ReadSource returns before its calibration step for cached
  // frames; applying the masters there would calibrate twice.
  frame.Slot = cache_.CachePlane(calibrated);
}

void TTaviJobFrames::ReadSource(const TTaviJobFrame& f, int y0, int rows, double* out,
                                TTaviRowBuffer& buffer) const {
  if (f.File.empty()) {
    cache_.ReadSlot(f.Slot, y0, rows, out);
    return;
  }
  const TTaviReadFile file(f.File);
  try {
    if (!file.Ok()) throw TTaviError(file.Error());
    ReadFitsPlaneRows(file, f.DataStart, f.Header, y0, rows, out, buffer.Bytes);
  } catch (const TTaviError& e) {
    throw TTaviError(ExtractFileName(f.File) + ": " + e.what());
  }
  // The applier gets y0 as well, because out holds only a part of the frame and the masters' rows
  // must match it.
  if (f.Calibration) f.Calibration->Rows(y0, rows, out);
}

// The window of rows first .. last of frame k, keeping the rows it shares
// with the window of the band before (bands go down the grid, and so,
// mostly, do their windows).
void TTaviJobFrames::ReadWindow(int k, int first, int last, TTaviRowBuffer& buffer) const {
  const TTaviJobFrame& f = frames_[static_cast<size_t>(k)];
  // A window left by another frame must not be reused, so its row count is zeroed and everything
  // is read afresh.
  if (buffer.WindowFrame != k) buffer.WindowRows = 0;
  const int p0 = buffer.WindowFirst, p1 = buffer.WindowFirst + buffer.WindowRows - 1;
  if (buffer.WindowRows > 0 && first >= p0 && last <= p1) return;
  const auto w = static_cast<size_t>(width_);
  const int n = last - first + 1;
  buffer.Spare.resize(static_cast<size_t>(n) * w);
  double* out = buffer.Spare.data();
  // With rows 100 to 149 held and 120 to 179 wanted, s0 is 120 and s1 is 149: 30 rows are copied
  // from offset 20 and only 150 to 179 are read.
  const int s0 = std::max(first, p0), s1 = std::min(last, p1);
  if (buffer.WindowRows > 0 && s0 <= s1) {
    std::copy_n(buffer.Window.data() + static_cast<size_t>(s0 - p0) * w,
                static_cast<size_t>(s1 - s0 + 1) * w, out + static_cast<size_t>(s0 - first) * w);
    if (s0 > first) ReadSource(f, first, s0 - first, out, buffer);
    if (s1 < last)
      ReadSource(f, s1 + 1, last - s1, out + static_cast<size_t>(s1 + 1 - first) * w, buffer);
  } else {
    ReadSource(f, first, n, out, buffer);
  }
  // The swap and the new bounds come after the reads, so a read that throws leaves the old window
  // and its description in step.
  std::swap(buffer.Window, buffer.Spare);
  buffer.WindowFrame = k;
  buffer.WindowFirst = first;
  buffer.WindowRows = n;
}

const double* TTaviJobFrames::Rows(int k, int y0, int rows, TTaviRowBuffer& buffer) const {
  const TTaviJobFrame& f = frames_[static_cast<size_t>(k)];
  buffer.Values.resize(static_cast<size_t>(rows) * static_cast<size_t>(width_));
  if (!f.Warp) {
    ReadSource(f, y0, rows, buffer.Values.data(), buffer);
    return buffer.Values.data();
  }
  int first = 0, last = -1;
  WarpSourceRows(f.Transform, height_, y0, rows, width_, first, last);
  if (last >= first) ReadWindow(k, first, last, buffer);
  WarpFrameRows(buffer.Window.data(), buffer.WindowFirst, buffer.WindowRows, width_, height_,
                f.Transform, y0, rows, width_, buffer.Values.data());
  return buffer.Values.data();
}

// Gauges the window's height from a band in the middle of the grid; with height 1000 and 100 rows
// that band starts at 450.
int TTaviJobFrames::WindowRows(const TTaviJobFrame& f, int rows) const {
  int first = 0, last = -1;
  WarpSourceRows(f.Transform, height_, std::max(0, (height_ - rows) / 2), rows, width_, first,
                 last);
  return std::max(0, last - first + 1);
}

int64_t TTaviJobFrames::BandBytes(int rows) const {
  int64_t total = 0;
  // A warped frame needs its output rows plus two windows, Window and Spare: a band of 64 rows
  // with a window of 70 counts 64 + 140 = 204 rows.
  for (const TTaviJobFrame& f : frames_) total += rows + (f.Warp ? 2 * WindowRows(f, rows) : 0);
  return total * width_ * static_cast<int64_t>(sizeof(double));
}
