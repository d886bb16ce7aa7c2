#pragma once
// A scratch folder of the fuzz process, for readers that take file paths.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/TaviFiles.h"

inline const std::string& FuzzDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/tavi-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    return IncludeTrailingSeparator(made);
  }();
  return dir;
}
