#pragma once
// Options shared by the image subcommands of tavi-tool.

#include <string>
#include <vector>

#include "TaviToolCommands.h"
#include "common/TaviTypes.h"

// Takes --bayer MODE and --debayer METHOD and makes them the current image
// settings; false (with error) for a name that is not one of theirs.
bool TakeImageSettings(TTaviToolArgs& args, std::string& error);

// Takes --channel NAME (auto, luminance, red, green, blue, and with allowRgb
// "rgb"); channel is -1 when the option is absent, 5 for "rgb".
bool TakeChannel(TTaviToolArgs& args, bool allowRgb, int& channel, std::string& error);

// Exactly one positional argument, the file.
bool TakeOneFile(const TTaviToolArgs& args, std::string& file, std::string& error);

// An output written after the inputs were read must not be one of them (by
// any spelling of its path): the message naming the first such output, ""
// when there is none.
std::string OutputOverInput(const std::vector<std::string>& outputs,
                            const std::vector<std::string>& inputs);

int ToolFailure(const std::string& command, const std::string& message);
