// FITS tolerant header and plane reader, and the header cards: any bytes give
// an image or a refusal with a message, never a crash.

#include <cstdlib>

#include "TaviFuzzFile.h"
#include "common/TaviError.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviImageLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = FuzzInputFile(data, size, ".fits");
  TDoubleImage plane;
  TFitsHeader header;
  try {
    ReadFitsPlane(file, plane, header);
    if (plane.Width() != header.NAxis1 || plane.Height() != header.NAxis2) std::abort();
  } catch (const TTaviError&) {
    if (!plane.Empty()) std::abort();  // nothing half read
  }
  (void)FitsExposure(file);
  std::vector<std::string> cards;
  if (!ReadHeaderCards(file, cards) && !cards.empty()) std::abort();
  return 0;
}
