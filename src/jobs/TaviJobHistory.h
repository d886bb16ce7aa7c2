#pragma once
// The history of a mirror from the data folder: every evaluated job whose
// result is of that mirror, loaded as the results page loads it.

#include <string>
#include <vector>

#include "results/TaviMirrorHistory.h"

struct TTaviMirrorHistory {
  std::string Mirror;
  std::vector<TTaviHistoryRow> Rows;  // oldest first
  // A result of the mirror that did not load: "<folder>: <why>".
  std::vector<std::string> Notes;
};

// The results of the mirror (names compared as SameMirror does) among the
// evaluated jobs of the data folder.
TTaviMirrorHistory MirrorHistory(const std::string& dataDir, const std::string& mirror);
// The mirrors that the data folder holds results of, each once, sorted.
std::vector<std::string> ResultMirrors(const std::string& dataDir);
