/*
 * Writes one plane as a FITS image of 32-bit floats. HeaderBytes builds the header in memory, then
 * WriteSamples asks a row source for consecutive ranges from row 0 on and hands each converted
 * piece to a byte sink. The sink appends to a string in FitsFloatBytes and comes from
 * WriteStreamThroughTemp for files. Header and data are each filled up to whole 2880-byte blocks.
 * The FitsCard functions make the text of single cards, in the form extraCards takes.
 */
#include "imaging/TaviFitsWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace {

constexpr size_t kCardLength = 80;
constexpr size_t kBlockLength = 2880;
constexpr size_t kChunkBytes = size_t(1) << 20;

// Each card must come out at exactly 80 characters or the ones after it shift; longer text loses
// its end.
void AppendCard(std::string& out, const std::string& card) {
  std::string c = card.substr(0, kCardLength);
  c.resize(kCardLength, ' ');
  out += c;
}

void PadTo(std::string& out, size_t block, char fill) {
  size_t rest = out.size() % block;
  if (rest != 0) out.append(block - rest, fill);
}

std::string CardStart(const std::string& key) {
  // Keywords have 8 characters: a longer key is cut and a shorter one filled with blanks, which
  // puts the "= " in columns 9 and 10.
  std::string k = UpperCase(key).substr(0, 8);
  k.resize(8, ' ');
  return k + "= ";
}

std::string WithComment(std::string card, const std::string& comment) {
  if (!comment.empty()) card += " / " + comment;
  return card;
}

uint32_t BigEndian(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}

// The cards, each padded to 80 characters, padded with blanks to whole blocks.
std::string HeaderBytes(int width, int height, const std::vector<std::string>& extraCards) {
  std::string out;
  AppendCard(out, "SIMPLE  =                    T / TaviStack (TaviAnalyser)");
  AppendCard(out, "BITPIX  =                  -32");
  AppendCard(out, "NAXIS   =                    2");
  AppendCard(out, Format("NAXIS1  = %20d", width));
  AppendCard(out, Format("NAXIS2  = %20d", height));
  for (const std::string& card : extraCards) AppendCard(out, card);
  AppendCard(out, "END");
  // Without extra cards the six cards are 480 bytes, so 2400 blanks follow.
  PadTo(out, kBlockLength, ' ');
  return out;
}

// 100 x 50 samples take 20000 bytes, 2720 past the last full block, so 160 are added; an exact fit
// adds none.
size_t DataPadding(int width, int height) {
  const size_t rest = static_cast<size_t>(width) * static_cast<size_t>(height) * 4 % kBlockLength;
  return rest == 0 ? 0 : kBlockLength - rest;
}

// The samples in pieces of about 1 MiB of whole rows, converted one piece at
// a time (the file is never held whole), the zero padding with the last.
bool WriteSamples(int width, int height, const TTaviFitsRows& rowsOf, const TTaviByteSink& sink) {
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  if (rowBytes == 0) return true;
  const int chunkRows = static_cast<int>(std::max<size_t>(1, kChunkBytes / rowBytes));
  // The extra block leaves room for the padding that goes behind the last piece.
  std::vector<char> buffer(std::min(chunkRows, height) * rowBytes + kBlockLength, '\0');
  for (int y0 = 0; y0 < height; y0 += chunkRows) {
    const int rows = std::min(chunkRows, height - y0);
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(width);
    // The source must supply rows * width samples in one run, which stay valid while they are
    // converted; null stops the write.
    const double* v = rowsOf(y0, rows);
    if (v == nullptr) return false;
    char* p = buffer.data();
    for (size_t i = 0; i < count; ++i, p += 4) {
      uint32_t bits = BigEndian(std::bit_cast<uint32_t>(static_cast<float>(v[i])));
      std::memcpy(p, &bits, 4);
    }
    size_t bytes = count * 4;
    if (y0 + rows == height) {
      // The buffer may still hold samples of the piece before, so the padding has to be cleared.
      std::memset(p, 0, DataPadding(width, height));
      bytes += DataPadding(width, height);
    }
    if (!sink(std::string_view(buffer.data(), bytes))) return false;
  }
  return true;
}

// Keeps a reference, so the plane must outlive the returned function.
TTaviFitsRows PlaneRows(const TDoubleImage& plane) {
  return [&plane](int y0, int) { return plane[y0]; };
}

}  // namespace

std::string FitsFloatBytes(const TDoubleImage& plane, const std::vector<std::string>& extraCards) {
  const std::string header = HeaderBytes(plane.Width(), plane.Height(), extraCards);
  std::string out;
  out.reserve(header.size() + plane.Size() * 4 + DataPadding(plane.Width(), plane.Height()));
  out += header;
  WriteSamples(plane.Width(), plane.Height(), PlaneRows(plane), [&out](std::string_view bytes) {
    out += bytes;
    return true;
  });
  return out;
}

bool WriteFitsFloat(const std::string& fileName, const TDoubleImage& plane,
                    const std::vector<std::string>& extraCards, std::string& error) {
  return WriteFitsFloatRows(fileName, plane.Width(), plane.Height(), extraCards, PlaneRows(plane),
                            error);
}

bool WriteFitsFloatRows(const std::string& fileName, int width, int height,
                        const std::vector<std::string>& extraCards, const TTaviFitsRows& rows,
                        std::string& error) {
  error.clear();
  const std::string header = HeaderBytes(width, height, extraCards);
  const auto produce = [&](const TTaviByteSink& sink) {
    // The header must go first; if the sink refuses it, no rows are asked for.
    return sink(header) && WriteSamples(width, height, rows, sink);
  };
  if (!WriteStreamThroughTemp(fileName, produce, error)) {
    if (error.empty()) error = "cannot write " + fileName;
    return false;
  }
  return true;
}

std::string FitsCardInt(const std::string& key, long long value, const std::string& comment) {
  return WithComment(CardStart(key) + Format("%20d", value), comment);
}

std::string FitsCardFloat(const std::string& key, double value, const std::string& comment) {
  // An unknown value is left blank (FITS has no NaN for header values).
  std::string text = std::isfinite(value) ? Format("%20.10G", value) : std::string(20, ' ');
  return WithComment(CardStart(key) + text, comment);
}

std::string FitsCardText(const std::string& key, const std::string& value,
                         const std::string& comment) {
  std::string quoted;
  // A quote is doubled, as FITS strings require. Each byte outside printable ASCII becomes one
  // underscore, so a UTF-8 letter of two bytes gives two.
  for (char c : value) {
    if (c == '\'')
      quoted += "''";
    else if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
      quoted += '_';
    else
      quoted += c;
  }
  // Fills short text to 8 characters inside the quotes: M31 gets five blanks before the closing
  // quote.
  if (quoted.size() < 8) quoted.resize(8, ' ');
  return WithComment(CardStart(key) + "'" + quoted + "'", comment);
}
