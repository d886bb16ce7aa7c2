/*
 * Reads camera RAW files through LibRaw, which is opened at run time and called through a table of
 * function pointers. One process-wide TTaviLibRaw serves the free functions at the end. Both Read
 * and Info open the file through OpenRaw; Info stops at the metadata, while Read unpacks the
 * pixels and delivers either the untouched Bayer mosaic or, for other sensors, three colour planes
 * processed by LibRaw. Damage that LibRaw reports through callbacks is collected in THandle and
 * checked after the decoding steps. Built without the LibRaw headers, the same interface refuses
 * each file.
 */
#include "imaging/TaviCameraRaw.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"

#if __has_include(<libraw/libraw_types.h>)
#include <libraw/libraw_types.h>
// The headers supply types and struct layouts; the functions themselves are looked up in the
// loaded library.
#define TAVI_LIBRAW_TYPES 1
#endif

#ifdef TAVI_LIBRAW_TYPES

// The entry points, resolved by name; all must exist.
#define TAVI_LIBRAW_FUNCTIONS(X)                                                  \
  X(libraw_init, libraw_data_t*(unsigned))                                        \
  X(libraw_open_buffer, int(libraw_data_t*, void*, size_t))                       \
  X(libraw_unpack, int(libraw_data_t*))                                           \
  X(libraw_raw2image, int(libraw_data_t*))                                        \
  X(libraw_dcraw_process, int(libraw_data_t*))                                    \
  X(libraw_get_iwidth, int(libraw_data_t*))                                       \
  X(libraw_get_iheight, int(libraw_data_t*))                                      \
  X(libraw_get_color_maximum, int(libraw_data_t*))                                \
  X(libraw_close, void(libraw_data_t*))                                           \
  X(libraw_dcraw_make_mem_image, libraw_processed_image_t*(libraw_data_t*, int*)) \
  X(libraw_dcraw_clear_mem, void(libraw_processed_image_t*))                      \
  X(libraw_strerror, const char*(int))                                            \
  X(libraw_get_iparams, libraw_iparams_t*(libraw_data_t*))                        \
  X(libraw_get_imgother, libraw_imgother_t*(libraw_data_t*))                      \
  X(libraw_set_output_bps, void(libraw_data_t*, int))                             \
  X(libraw_set_no_auto_bright, void(libraw_data_t*, int))                         \
  X(libraw_set_output_color, void(libraw_data_t*, int))                           \
  X(libraw_set_gamma, void(libraw_data_t*, int, float))                           \
  X(libraw_set_user_mul, void(libraw_data_t*, int, float))                        \
  X(libraw_version, const char*())                                                \
  X(libraw_set_dataerror_handler, void(libraw_data_t*, data_callback, void*))     \
  X(libraw_set_memerror_handler, void(libraw_data_t*, memory_callback, void*))

// One pointer per entry of the list above. The constructor expands the same list to fill them, so
// a new function needs just one more line there.
struct TTaviLibRaw::TApi {
#define TAVI_DECLARE(name, signature) std::add_pointer_t<signature> name = nullptr;
  TAVI_LIBRAW_FUNCTIONS(TAVI_DECLARE)
#undef TAVI_DECLARE
};

namespace {

using TApi = TTaviLibRaw::TApi;

// Closes the LibRaw handle on every path out of an operation. LibRaw's
// reports of damaged data and of memory it could not get are kept here (its
// own handlers would print them on stderr and carry on with invented pixels).
struct THandle {
  const TApi* Api = nullptr;
  libraw_data_t* Data = nullptr;
  std::string DataError;
  ~THandle() {
    // Data is set in OpenRaw after its check for a null table, so Api is valid whenever Data is.
    if (Data) Api->libraw_close(Data);
  }
};

// The context is the THandle registered in OpenRaw. The first report is kept, and later ones do
// not replace it.
void OnDataError(void* context, const char* /*file*/, const int offset) {
  auto* handle = static_cast<THandle*>(context);
  if (!handle->DataError.empty()) return;
  // A negative offset stands for a premature end; 1024 gives "data corrupted at offset 1024".
  handle->DataError =
      offset < 0 ? "unexpected end of file" : Format("data corrupted at offset %d", offset);
}

void OnMemoryError(void* context, const char* /*file*/, const char* where) {
  auto* handle = static_cast<THandle*>(context);
  if (handle->DataError.empty())
    handle->DataError = std::string("out of memory in ") + (where ? where : "?");
}

// A reported data error fails the operation with its text.
bool NoDataError(const THandle& handle, std::string& error) {
  if (handle.DataError.empty()) return true;
  error = "LibRaw: " + handle.DataError;
  return false;
}

// LibRaw's own report of the data, when there is one: " (unexpected end of file)".
std::string DataErrorNote(const THandle& handle) {
  return handle.DataError.empty() ? std::string() : " (" + handle.DataError + ")";
}

// Fewer bits in the file than pixels declared: the pixels are not there (a
// file cut down to its metadata), whatever the decoder would make of it.
bool HoldsItsPixels(const TApi& api, libraw_data_t* h, size_t fileBytes, std::string& error) {
  const int w = api.libraw_get_iwidth(h), ht = api.libraw_get_iheight(h);
  // One bit per pixel is the lowest plausible size: 6000 x 4000 pixels need at least 3,000,000
  // bytes. Computing in double keeps the product from overflowing int.
  if (static_cast<double>(fileBytes) * 8 >= static_cast<double>(w) * ht) return true;
  error = Format("LibRaw: the file is too small for its %d x %d pixels (%d bytes)", w, ht,
                 static_cast<long long>(fileBytes));
  return false;
}

std::string Message(const TApi& api, int code) {
  const char* text = api.libraw_strerror(code);
  return text ? text : Format("error %d", code);
}

// strnlen stops at the field's size, so a field filled to its last byte without a terminator is
// not read past its end.
std::string FixedText(const char* field, size_t size) {
  return Trim(std::string(field, strnlen(field, size)));
}

void ReadMetadata(const TApi& api, libraw_data_t* h, TTaviCameraRaw& raw) {
  const libraw_iparams_t* p = api.libraw_get_iparams(h);
  const libraw_imgother_t* o = api.libraw_get_imgother(h);
  // The outer Trim removes the joining blank when make or model is empty.
  if (p) raw.Camera = Trim(FixedText(p->make, 64) + " " + FixedText(p->model, 64));
  // Zero or negative values become NaN, so an unknown speed or exposure cannot pass for a measured
  // one.
  raw.Iso = o && o->iso_speed > 0 ? o->iso_speed : kNaN;
  raw.Exposure = o && o->shutter > 0 ? o->shutter : kNaN;
}

// In LibRaw, a filters value of 0 means no mosaic, and 1 and 9 mark larger mosaics that the bit
// mask does not describe; FilterIndex could not decode these.
bool IsBayerSensor(const libraw_iparams_t* p) {
  return p && p->filters != 0 && p->filters != 1 && p->filters != 9 && p->colors == 3 &&
         strnlen(p->cdesc, sizeof p->cdesc) >= 3;
}

// Colour index of the 2 x 2 cell at row r, column c.
int FilterIndex(unsigned filters, int r, int c) {
  // The mask holds two bits per cell, two columns by eight rows, and then repeats. For 0x94949494,
  // row 1 and column 1 give a shift of 6 and 0x94 >> 6 = 2; the four cells read 0, 1, 1, 2, which
  // is RGGB with the colours "RGB".
  return static_cast<int>((filters >> ((((r << 1) & 14) | (c & 1)) << 1)) & 3);
}

// The four letters (0,0), (0,1), (1,0), (1,1); an index beyond cdesc gives
// missing (or, for the full read, "G").
std::string PatternLetters(const libraw_iparams_t* p, const char* missing) {
  std::string pattern;
  const size_t n = strnlen(p->cdesc, sizeof p->cdesc);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      // Index 3 is the second green. With a cdesc of "RGBG" it finds its own letter; with "RGB" it
      // lies beyond the text and takes the replacement.
      const size_t i = static_cast<size_t>(FilterIndex(p->filters, r, c));
      pattern +=
          i < n ? std::string(
                      1, static_cast<char>(std::toupper(static_cast<unsigned char>(p->cdesc[i]))))
                : std::string(missing);
    }
  return pattern;
}

bool IsBayerPattern(const std::string& p) {
  return p == "RGGB" || p == "BGGR" || p == "GRBG" || p == "GBRG";
}

// Copies the sensor values without interpolation. A true result with IsBayer still false means
// that the pattern is none of the four supported ones, and Read then turns to ReadProcessed.
bool ReadMosaic(const TApi& api, libraw_data_t* h, TTaviCameraRaw& raw, std::string& error) {
  // Spreads the raw data into h->image, four colour slots per pixel, which the loop below reads.
  const int rc = api.libraw_raw2image(h);
  if (rc != 0) {
    error = "LibRaw raw2image: " + Message(api, rc);
    return false;
  }
  const int w = api.libraw_get_iwidth(h), ht = api.libraw_get_iheight(h);
  if (h->image == nullptr || w < 1 || ht < 1) {
    error = "LibRaw: no image data";
    return false;
  }
  const libraw_iparams_t* p = api.libraw_get_iparams(h);
  raw.Pattern = PatternLetters(p, "G");
  if (!IsBayerPattern(raw.Pattern)) return true;
  raw.Width = w;
  raw.Height = ht;
  // The loop writes each pixel, so the plane needs no initial values.
  raw.Cfa = TDoubleImage(w, ht, TPlaneNoFill{});
  for (int y = 0; y < ht; ++y) {
    double* row = raw.Cfa[y];
    // Along a row the filter depends on whether the column is odd or even, so two lookups serve
    // the whole row.
    const int even = FilterIndex(p->filters, y, 0), odd = FilterIndex(p->filters, y, 1);
    // Of the four slots the one belonging to the pixel's own filter is taken. The index is
    // computed in size_t, because y * w could overflow int.
    for (int x = 0; x < w; ++x)
      row[x] = h->image[static_cast<size_t>(y) * w + x][(x & 1) ? odd : even];
  }
  raw.IsBayer = true;
  return true;
}

// Lets LibRaw build a full-colour image for sensors that ReadMosaic does not cover. The settings
// ask for linear 16-bit values in the camera's own colours and must be made before
// libraw_dcraw_process, which applies them.
bool ReadProcessed(const TApi& api, libraw_data_t* h, TTaviCameraRaw& raw, std::string& error) {
  api.libraw_set_output_bps(h, 16);
  // Power and slope of 1 give a straight line; LibRaw's default curve would bend the intensities.
  api.libraw_set_gamma(h, 0, 1.0f);
  api.libraw_set_gamma(h, 1, 1.0f);
  api.libraw_set_no_auto_bright(h, 1);
  api.libraw_set_output_color(h, 0);
  // Equal multipliers for the four colour slots keep white balance out of the result.
  for (int i = 0; i < 4; ++i) api.libraw_set_user_mul(h, i, 1.0f);
  int rc = api.libraw_dcraw_process(h);
  if (rc != 0) {
    error = "LibRaw process: " + Message(api, rc);
    return false;
  }
  rc = 0;
  libraw_processed_image_t* img = api.libraw_dcraw_make_mem_image(h, &rc);
  if (img == nullptr) {
    error = "LibRaw image: " + Message(api, rc);
    return false;
  }
  // The image was allocated by LibRaw and must go back through its own release function, also on
  // the early return below.
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> guard(
      img, api.libraw_dcraw_clear_mem);
  const size_t w = img->width, ht = img->height, k = img->colors;
  // The size is checked before the samples are read, at two bytes each: 100 x 50 pixels in 3
  // colours need 30,000 bytes.
  if (img->bits != 16 || k < 1 || img->data_size < w * ht * k * 2) {
    error = "LibRaw: unexpected output image";
    return false;
  }
  TDoubleImage planes[3];
  for (auto& plane : planes) plane = TDoubleImage(img->width, img->height, TPlaneNoFill{});
  const auto* data = reinterpret_cast<const uint16_t*>(img->data);
  // Samples are interleaved by pixel. The min repeats the last channel when there are fewer than
  // three: with k = 1 the grey value goes into all three planes, while with k = 4 the fourth
  // channel is left out.
  for (size_t i = 0; i < w * ht; ++i)
    for (size_t c = 0; c < 3; ++c) planes[c].Data()[i] = data[i * k + std::min(c, k - 1)];
  raw.Red = std::move(planes[0]);
  raw.Green = std::move(planes[1]);
  raw.Blue = std::move(planes[2]);
  raw.Width = img->width;
  raw.Height = img->height;
  // Replaces the sensor maximum that Read stored, since the samples now span the 16-bit range.
  raw.MaxValue = 65535;
  return true;
}

}  // namespace

// Takes the first candidate that opens, in the order given. Failures are recorded instead of
// thrown, so construction succeeds without a library and the reason surfaces on use.
TTaviLibRaw::TTaviLibRaw(const std::vector<std::string>& candidates) {
  void* lib = nullptr;
  for (const std::string& c : candidates) {
    // A candidate with a slash is a path and must exist; a bare name is left to the dynamic
    // linker's search.
    if (c.find('/') != std::string::npos && !FileExists(c)) continue;
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a read; RTLD_LOCAL
    // keeps the library's symbols from serving later loaded ones.
    lib = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib) {
      path_ = c;
      break;
    }
  }
  if (!lib) {
    failure_ = "LibRaw not found (" + JoinText(candidates, ", ") + ")";
    return;
  }
  // Owned by a unique_ptr until complete, because the macro below returns from the constructor at
  // the first missing function. That case sets raiseFailure_, so a library that opens but lacks a
  // function leads to an exception in OpenRaw, while an absent one gives an ordinary error text.
  auto api = std::make_unique<TApi>();
#define TAVI_RESOLVE(name, type)                                               \
  api->name = reinterpret_cast<std::add_pointer_t<type>>(::dlsym(lib, #name)); \
  if (!api->name) {                                                            \
    failure_ = "LibRaw without " #name;                                        \
    raiseFailure_ = true;                                                      \
    return;                                                                    \
  }
  TAVI_LIBRAW_FUNCTIONS(TAVI_RESOLVE)
#undef TAVI_RESOLVE
  const char* v = api->libraw_version();
  version_ = v ? v : "";
  api_ = api.release();  // lives as long as the process, like the library
}

std::string TTaviLibRaw::StatusText() const {
  return Loaded() ? path_ + " (LibRaw " + version_ + ")" : failure_;
}

namespace {

// Library, file and handle; the first failure goes to error.
bool OpenRaw(const TApi* api, const std::string& failure, bool raise, const std::string& fileName,
             std::string& buffer, THandle& handle, std::string& error) {
  // A null table means that loading failed; raise decides between exception and error text.
  if (!api) {
    if (raise) throw TTaviError(failure);
    error = failure;
    return false;
  }
  if (!ReadFileBytes(fileName, buffer)) {
    error = "cannot read the file";
    return false;
  }
  if (buffer.empty()) {
    error = "empty file";
    return false;
  }
  handle.Data = api->libraw_init(0);
  if (!handle.Data) {
    error = "LibRaw: libraw_init failed";
    return false;
  }
  // Registered before the file is opened, so that reports made during opening are caught too.
  // LibRaw keeps the address of handle, which must therefore not move while Data is open.
  api->libraw_set_dataerror_handler(handle.Data, OnDataError, &handle);
  api->libraw_set_memerror_handler(handle.Data, OnMemoryError, &handle);
  const int rc = api->libraw_open_buffer(handle.Data, buffer.data(), buffer.size());
  if (rc != 0) {
    error = "LibRaw: " + Message(*api, rc);
    return false;
  }
  return true;
}

}  // namespace

bool TTaviLibRaw::Read(const std::string& fileName, TTaviCameraRaw& raw, std::string& error) const {
  // Cleared first, so a failed read leaves an empty result and no remains of an earlier file.
  raw = TTaviCameraRaw();
  error.clear();
  // Must be declared before handle: LibRaw reads from these bytes without copying them, and
  // destruction in reverse order closes LibRaw while they still exist.
  std::string buffer;
  THandle handle{api_, nullptr, {}};
  if (!OpenRaw(api_, failure_, raiseFailure_, fileName, buffer, handle, error)) return false;
  const TApi& api = *api_;
  if (!HoldsItsPixels(api, handle.Data, buffer.size(), error)) return false;
  const int rc = api.libraw_unpack(handle.Data);
  if (rc != 0) {
    error = "LibRaw unpack: " + Message(api, rc) + DataErrorNote(handle);
    return false;
  }
  // libraw_unpack can return 0 although damage was reported through the callback, so the return
  // code alone is not enough.
  if (!NoDataError(handle, error)) return false;
  // Filled apart from raw, which receives the result only when all steps have succeeded.
  TTaviCameraRaw r;
  ReadMetadata(api, handle.Data, r);
  r.MaxValue = api.libraw_get_color_maximum(handle.Data);
  bool ok = true;
  if (IsBayerSensor(api.libraw_get_iparams(handle.Data)))
    ok = ReadMosaic(api, handle.Data, r, error);
  // Reached by sensors that are not Bayer and by those whose pattern ReadMosaic passed over.
  if (ok && !r.IsBayer) ok = ReadProcessed(api, handle.Data, r, error);
  // Checked again because the steps after unpacking can report errors as well.
  if (ok) ok = NoDataError(handle, error);
  if (ok) raw = std::move(r);
  return ok;
}

// Answers from the header data without unpacking, so damaged pixel data can go unnoticed here.
// IsBayer rests on the sensor test alone, while Read also requires one of the four patterns.
bool TTaviLibRaw::Info(const std::string& fileName, TTaviCameraRaw& raw, std::string& error) const {
  raw = TTaviCameraRaw();
  error.clear();
  std::string buffer;
  THandle handle{api_, nullptr, {}};
  if (!OpenRaw(api_, failure_, raiseFailure_, fileName, buffer, handle, error)) return false;
  const TApi& api = *api_;
  ReadMetadata(api, handle.Data, raw);
  raw.Width = api.libraw_get_iwidth(handle.Data);
  raw.Height = api.libraw_get_iheight(handle.Data);
  const libraw_iparams_t* p = api.libraw_get_iparams(handle.Data);
  raw.IsBayer = IsBayerSensor(p);
  // Unknown colours add no letter, so the pattern may be shorter than four characters.
  if (p) raw.Pattern = PatternLetters(p, "");
  return true;
}

#else  // built without the LibRaw headers: RAW files are refused

// Completes the nested type in this build, where no function table exists.
struct TTaviLibRaw::TApi {};

// Nothing is tried here; the candidates appear just in the message.
TTaviLibRaw::TTaviLibRaw(const std::vector<std::string>& candidates)
    : failure_("LibRaw not found (" + JoinText(candidates, ", ") + ")") {}

std::string TTaviLibRaw::StatusText() const { return failure_; }

bool TTaviLibRaw::Read(const std::string&, TTaviCameraRaw& raw, std::string& error) const {
  raw = TTaviCameraRaw();
  error = failure_;
  return false;
}

bool TTaviLibRaw::Info(const std::string&, TTaviCameraRaw& raw, std::string& error) const {
  raw = TTaviCameraRaw();
  error = failure_;
  return false;
}

#endif

// The library is loaded on the first call, once per process even when threads arrive together. A
// failure is kept as well: a library installed later is found after a restart.
const TTaviLibRaw& ProcessLibRaw() {
  static const TTaviLibRaw library(LibRawCandidates());
  return library;
}

bool LoadLibRaw() { return ProcessLibRaw().Loaded(); }

std::string LibRawStatusText() { return ProcessLibRaw().StatusText(); }

bool ReadCameraRaw(const std::string& fileName, TTaviCameraRaw& raw, std::string& error) {
  return ProcessLibRaw().Read(fileName, raw, error);
}

bool CameraRawInfo(const std::string& fileName, TTaviCameraRaw& raw, std::string& error) {
  return ProcessLibRaw().Info(fileName, raw, error);
}

// For callers that need no reason for a failure.
bool CameraRawInfo(const std::string& fileName, TTaviCameraRaw& raw) {
  std::string error;
  return CameraRawInfo(fileName, raw, error);
}
