#pragma once
// The environment variables through which tests steer the simulators.

#include <cstdlib>
#include <string>

#include "common/TaviText.h"

inline std::string SimEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? Trim(v) : std::string();
}

inline int SimEnvInt(const char* name, int def) {
  int v = 0;
  return TryParseInt(SimEnv(name), v) ? v : def;
}
