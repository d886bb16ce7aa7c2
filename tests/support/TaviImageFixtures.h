#pragma once
// Byte-exact image files for tests: FITS cards and data, XISF headers with
// attachments, and a tiny DNG that LibRaw decodes for real.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/TaviTypes.h"

// ---- FITS -------------------------------------------------------------------

// The text padded with blanks (or cut) to 80 characters.
std::string FitsCard(std::string_view text);
// "KEY     = value", the value as written (numbers, T, quoted strings).
std::string FitsValueCard(std::string_view key, std::string_view value);
// SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2 (and NAXIS3 when naxis3 > 0).
std::vector<std::string> FitsImageCards(int bitpix, int width, int height, int naxis3 = 0);
// Big-endian stored samples of BITPIX 8, 16, 32, -32 or -64.
std::string FitsSamples(int bitpix, const std::vector<double>& stored);
// The cards, END, blank padding to 2880, then data padded with zeros.
std::string FitsFileBytes(const std::vector<std::string>& cards, std::string_view data,
                          bool padData = true);
// A BITPIX 16 / BZERO 32768 file of the plane (values 0..65535, rounded),
// with extra cards after the mandatory ones.
std::string FitsUInt16File(const TDoubleImage& plane, const std::vector<std::string>& extra = {});

// ---- XISF -------------------------------------------------------------------

// A monolithic XISF file. imageXml is the whole <Image ...>...</Image>
// element; "@POS@" in it becomes the absolute position of the attachment,
// which follows the header on a 4096-byte boundary.
std::string XisfFileBytes(const std::string& imageXml, std::string_view attachment = {});
// Little-endian samples as stored by XISF.
std::string XisfUInt16(const std::vector<uint16_t>& values);
std::string XisfFloat32(const std::vector<float>& values);
// Byte shuffling of items of n bytes, as "+sh" codecs store them.
std::string XisfShuffle(std::string_view bytes, int n);
std::string Lz4Compress(std::string_view bytes, bool high = false);
std::string ZlibCompress(std::string_view bytes);
std::string ZstdCompress(std::string_view bytes);

// ---- DNG --------------------------------------------------------------------

struct TDngOptions {
  std::string Pattern = "RGGB";  // CFA colours of the 2 x 2 cell; "" for a monochrome sensor
  double Exposure = 0.5;         // seconds; 0 writes no exposure tag
  std::string Make = "Tavi", Model = "TestCam";
  int WhiteLevel = 4095;
};
// An uncompressed 16-bit DNG of width x height samples (row by row). LibRaw
// takes no image with a side under 22 pixels. (No ISO: LibRaw reads it from
// an EXIF directory only.)
std::string TinyDng(int width, int height, const std::vector<uint16_t>& samples,
                    const TDngOptions& options = TDngOptions());

// ---- one frame in the three camera formats ------------------------------------

// What the three files of one frame state: the camera "Tavi TestCam" (a DNG's
// maker and model), the exposure and the pattern, which is all a DNG holds,
// and further FITS cards (name, value as written) for FITS and XISF.
struct TFrameFacts {
  std::string Pattern = "RGGB";  // "" for a mono frame (not for a DNG)
  double Exposure = 120;         // seconds
  std::vector<std::pair<std::string, std::string>> Cards;
};
// The 16-bit mosaic (values 0..65535, rounded) as a FITS, an XISF and a DNG file.
std::string FitsFrameBytes(const TDoubleImage& mosaic, const TFrameFacts& facts);
std::string XisfFrameBytes(const TDoubleImage& mosaic, const TFrameFacts& facts);
std::string DngFrameBytes(const TDoubleImage& mosaic, const TFrameFacts& facts);
