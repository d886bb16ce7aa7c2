/*
 * Turns image files into single analysis planes, one file at a time or a list in parallel. A
 * failure is kept in the Error of that file's own record, so the other files still load.
 */
#include "TaviToolPlanes.h"

#include "common/TaviParallel.h"
#include "imaging/TaviImageLoad.h"

void LoadPlane(const std::string& file, TTaviChannel channel, TTaviToolPlane& p) {
  p.File = file;
  // p may come from an earlier frame, whose error must not stick to this one.
  p.Error.clear();
  p.MaxValue = 0;
  p.Colour = false;
  TTaviRawImage image;
  image.Planes[0] = std::move(p.Plane);  // read into again when the frame has its size
  TTaviChannel used = lcAuto;
  if (!LoadRawImage(p.File, image, p.Error)) return;
  p.MaxValue = image.MaxValue;
  p.Colour = image.IsColour;
  if (!image.IsColour && !image.Planes[0].Empty()) {
    p.Plane = std::move(image.Planes[0]);  // what ChannelPlane gives, without the copy
    return;
  }
  if (!ChannelPlane(image, channel, p.Plane, used)) p.Error = p.File + ": no image plane";
}

std::vector<TTaviToolPlane> LoadPlanes(const std::vector<std::string>& files, TTaviChannel channel,
                                       int parallel) {
  std::vector<TTaviToolPlane> out(files.size());
  // The bounds are inclusive, and each index writes its own slot of out, so no lock is needed.
  ParallelForThreads(parallel, 0, static_cast<int>(files.size()) - 1, [&](int from, int to) {
    for (int i = from; i <= to; ++i)
      LoadPlane(files[static_cast<size_t>(i)], channel, out[static_cast<size_t>(i)]);
  });
  return out;
}
