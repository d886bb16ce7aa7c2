#include "results/TaviWftKey.h"

#include <QByteArray>
#include <cstdint>

namespace {

// A 32-bit linear congruential generator; the key byte is the top byte of
// the state before it advances (the low bits of such a generator are weak).
constexpr uint32_t kWftKeySeed = 0x54415649u;  // "TAVI"
constexpr uint32_t kWftKeyMultiplier = 1664525u;
constexpr uint32_t kWftKeyIncrement = 1013904223u;

}  // namespace

void ApplyWftKeystream(std::string& bytes) {
  uint32_t state = kWftKeySeed;
  for (char& c : bytes) {
    c = static_cast<char>(static_cast<uint8_t>(c) ^ static_cast<uint8_t>(state >> 24));
    state = state * kWftKeyMultiplier + kWftKeyIncrement;
  }
}

std::string EncodeInternalWft(std::string_view wftText) {
  std::string scrambled(wftText);
  ApplyWftKeystream(scrambled);
  QByteArray base64 =
      QByteArray(scrambled.data(), static_cast<qsizetype>(scrambled.size())).toBase64();
  std::string out(kWftInternalHeader);
  out += "\n";
  for (qsizetype i = 0; i < base64.size(); i += 76) {
    out.append(base64.constData() + i,
               static_cast<size_t>(std::min<qsizetype>(76, base64.size() - i)));
    out += "\n";
  }
  return out;
}
