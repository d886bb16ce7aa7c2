#include "TaviToolPlanes.h"

#include "common/TaviParallel.h"
#include "imaging/TaviImageLoad.h"

std::vector<TTaviToolPlane> LoadPlanes(const std::vector<std::string>& files, TTaviChannel channel,
                                       int parallel) {
  std::vector<TTaviToolPlane> out(files.size());
  ParallelForThreads(parallel, 0, static_cast<int>(files.size()) - 1, [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      TTaviToolPlane& p = out[static_cast<size_t>(i)];
      p.File = files[static_cast<size_t>(i)];
      TTaviRawImage image;
      TTaviChannel used = lcAuto;
      if (!LoadRawImage(p.File, image, p.Error)) continue;
      p.MaxValue = image.MaxValue;
      p.Colour = image.IsColour;
      if (!image.IsColour && !image.Planes[0].Empty()) {
        p.Plane = std::move(image.Planes[0]);  // what ChannelPlane gives, without the copy
        continue;
      }
      if (!ChannelPlane(image, channel, p.Plane, used)) {
        p.Error = p.File + ": no image plane";
        continue;
      }
    }
  });
  return out;
}
