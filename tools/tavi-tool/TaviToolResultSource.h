#pragma once
// What the result subcommands read: a job folder (its result) or a .wft
// file taken as a result of its own (default profile, the file's name).

#include <string>
#include <vector>

#include "results/TaviCompare.h"
#include "results/TaviResult.h"

bool LoadResultSource(const std::string& path, TTaviResult& result, std::string& error);

// The results of one or two job folders, their comparison and the summary
// protocol; false when a folder cannot be loaded (its message on stderr).
struct TToolSummary {
  TTaviResult Results[2];
  const TTaviResult* B = nullptr;  // the second result, when there are two
  TTaviComparison Comparison;
  std::vector<std::string> Lines;
};
bool LoadToolSummary(const std::vector<std::string>& dirs, TToolSummary& summary);

// "--size WxH" and friends: false with a message when the text is not one.
bool ParseToolSize(const std::string& text, int& width, int& height, std::string& error);
bool ParseToolInt(const std::string& text, int low, int high, int& value);

// Drawing needs a QGuiApplication; a command-line run has no display, so it
// gets the offscreen platform unless QT_QPA_PLATFORM says otherwise.
void MakeToolGuiApplication();
