// FITS strict colour reader, automatic and interleaved layouts: any bytes
// give three equal planes or a refusal with a message.

#include <cstdlib>

#include "TaviFuzzFile.h"
#include "common/TaviError.h"
#include "imaging/TaviFitsReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = FuzzInputFile(data, size, ".fits");
  for (int layout : {kFitsLayoutAuto, kFitsLayoutInterleavedRgb}) {
    TFitsColorOptions options;
    options.Layout = layout;
    TFitsRGBImage rgb;
    TFitsHeader header;
    TFitsColorInfo info;
    try {
      ReadFitsColour(file, options, rgb, header, info);
      if (rgb.Red.Empty() || !rgb.Red.SameSize(rgb.Green) || !rgb.Red.SameSize(rgb.Blue))
        std::abort();
    } catch (const TTaviError&) {
      if (!rgb.Red.Empty()) std::abort();
    }
  }
  return 0;
}
