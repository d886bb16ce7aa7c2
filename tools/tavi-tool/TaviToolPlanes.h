#pragma once
// Loading the analysis planes of several image files for the subcommands
// that measure or stack them.

#include <string>
#include <vector>

#include "common/TaviTypes.h"

struct TTaviToolPlane {
  std::string File;
  TDoubleImage Plane;
  double MaxValue = 0;  // the image's full scale (the saturation level)
  bool Colour = false;  // the file holds colour (or a colour mosaic)
  std::string Error;    // empty when loaded
};

// Loads the file through the program's loader into p (the storage of its
// plane serves again for a frame of the same size) and takes the plane of
// the channel.
void LoadPlane(const std::string& file, TTaviChannel channel, TTaviToolPlane& p);
// Loads every file so and takes the plane of the channel; up to `parallel`
// files at a time (bounded, as each load holds a whole image besides its
// plane).
std::vector<TTaviToolPlane> LoadPlanes(const std::vector<std::string>& files, TTaviChannel channel,
                                       int parallel);
