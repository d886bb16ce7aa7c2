/*
 * Converts channel numbers, Bayer modes and debayer methods to text and back. For channels and
 * Bayer modes one table serves both directions, with the position in the table as the numeric
 * value, and unknown input falls back to entry 0 or lbmAuto.
 */
#include "common/TaviNames.h"

#include <array>

#include "common/TaviText.h"

namespace {

constexpr std::array<const char*, 5> kChannelNames = {"auto", "luminance", "red", "green", "blue"};
// The order must match the numeric values of TTaviBayerMode, because both conversions cast between
// position and enumerator.
constexpr std::array<const char*, 6> kBayerNames = {"auto", "mono", "RGGB", "BGGR", "GRBG", "GBRG"};

}  // namespace

std::string ChannelText(int index) {
  return (index >= 0 && index < static_cast<int>(kChannelNames.size())) ? kChannelNames[index]
                                                                        : kChannelNames[0];
}

int ParseChannel(std::string_view text) {
  std::string t = Trim(text);
  for (size_t i = 0; i < kChannelNames.size(); ++i)
    if (SameText(t, kChannelNames[i])) return static_cast<int>(i);
  return 0;
}

std::string BayerModeName(TTaviBayerMode mode) {
  int i = static_cast<int>(mode);
  return (i >= 0 && i < static_cast<int>(kBayerNames.size())) ? kBayerNames[i] : kBayerNames[0];
}

// Unlike ParseChannel this does not trim, so " RGGB" gives lbmAuto.
TTaviBayerMode BayerModeFromName(std::string_view name) {
  for (size_t i = 0; i < kBayerNames.size(); ++i)
    if (SameText(name, kBayerNames[i])) return static_cast<TTaviBayerMode>(i);
  return lbmAuto;
}

std::string DebayerMethodName(TTaviDebayerMethod method) {
  return method == ldmVNG ? "VNG" : "bilinear";
}

TTaviDebayerMethod DebayerMethodFromName(std::string_view name) {
  return SameText(name, "VNG") ? ldmVNG : ldmBilinear;
}
