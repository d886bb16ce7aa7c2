// FITS tolerant header and plane reader, the header cards and facts: any
// bytes give an image or a refusal with a message, never a crash, and a
// loaded image carries the cards that the header reading gives.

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
  TTaviImageHeader facts;
  (void)ReadImageHeader(file, facts);
  std::vector<std::string> cards;
  if (!ReadHeaderCards(file, cards) && !cards.empty()) std::abort();
  TTaviRawImage image;
  std::string error;
  if (LoadRawImage(file, image, error) && image.Facts.Cards != cards) std::abort();
  return 0;
}
