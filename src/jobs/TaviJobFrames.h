#pragma once
// The frames of a job group as the stacker reads them, band by band: each
// frame's rows come from its file (a plain FITS plane, calibrated with the
// job's masters as they are read) or from the frame cache on disk (any other
// image, kept there calibrated), and are warped onto the reference grid as
// they are read. Once a frame is registered, no whole frame of it is held:
// the stack's memory is its bands, whatever the number of frames.

#include <memory>
#include <string>
#include <vector>

#include "analysis/TaviRegister.h"
#include "analysis/TaviStackFrames.h"
#include "calibration/TaviCalibration.h"
#include "imaging/TaviFitsReader.h"

// Where the rows of one frame come from and what is done to them.
struct TTaviJobFrame {
  std::string File;  // a plain FITS plane read by rows; empty: the frame cache
  TFitsHeader Header;
  int64_t DataStart = 0;
  int Slot = -1;                                         // the calibrated plane in the cache
  std::shared_ptr<const TTaviCalibApplier> Calibration;  // for the file's rows; null: none
  bool Warp = false;                                     // onto the reference grid by Transform
  TTaviTransform Transform;
};

class TTaviJobFrames : public TTaviStackFrames {
 public:
  // The cache goes into cacheFolder.
  explicit TTaviJobFrames(std::string cacheFolder) : cache_(std::move(cacheFolder)) {}
  // The reference's size, which every frame has.
  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  int Count() const override { return static_cast<int>(frames_.size()); }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  const double* Rows(int k, int y0, int rows, TTaviRowBuffer& buffer) const override;
  int64_t BandBytes(int rows) const override;

  // Where a frame's rows come from: its file, when the loader makes the
  // file's FITS plane its plane as it stands (then the rows are calibrated
  // as they are read), else the cache, which takes the calibrated plane now.
  // May run on several threads at once.
  void SetSource(const std::string& file, const TDoubleImage& calibrated,
                 std::shared_ptr<const TTaviCalibApplier> calibration, TTaviJobFrame& frame);
  void Add(TTaviJobFrame frame) { frames_.push_back(std::move(frame)); }

 private:
  void ReadSource(const TTaviJobFrame& f, int y0, int rows, double* out,
                  TTaviRowBuffer& buffer) const;
  void ReadWindow(int k, int first, int last, TTaviRowBuffer& buffer) const;
  int WindowRows(const TTaviJobFrame& f, int rows) const;

  TTaviFrameFiles cache_;
  int width_ = 0, height_ = 0;
  std::vector<TTaviJobFrame> frames_;
};
