#pragma once
// Text forms of the shared enumerations, as used in files and messages.

#include <string>
#include <string_view>

#include "common/TaviTypes.h"

// "auto", "luminance", "red", "green", "blue" for 0..4; "auto" otherwise.
std::string ChannelText(int index);
// Trimmed, case-insensitive; 0 ("auto") when nothing matches.
int ParseChannel(std::string_view text);

std::string BayerModeName(TTaviBayerMode mode);
// Case-insensitive; lbmAuto for any other text.
TTaviBayerMode BayerModeFromName(std::string_view name);

std::string DebayerMethodName(TTaviDebayerMethod method);
// ldmVNG for "VNG" in any case; ldmBilinear for any other text.
TTaviDebayerMethod DebayerMethodFromName(std::string_view name);
