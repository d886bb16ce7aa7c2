// XISF reader (whole files: header, data locations, codecs, samples): any
// bytes give an image, a refusal text or an XML error, never a crash.

#include <cstdlib>
#include <new>

#include "TaviFuzzFile.h"
#include "common/TaviError.h"
#include "imaging/TaviXisf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = FuzzInputFile(data, size, ".xisf");
  TXisfImage image;
  std::string error;
  try {
    if (ReadXisf(file, image, error)) {
      if (static_cast<int>(image.Planes.size()) != image.Channels) std::abort();
      for (const TDoubleImage& p : image.Planes)
        if (p.Width() != image.Width || p.Height() != image.Height) std::abort();
    } else if (error.empty() || !image.Planes.empty()) {
      std::abort();
    }
    (void)ReadXisfHeader(file, image, error);
  } catch (const TTaviError&) {
  } catch (const std::bad_alloc&) {  // the image would not fit into memory
  }
  return 0;
}
