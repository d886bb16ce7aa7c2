// Prints what the path rules give for the running executable, one
// key=value line each, so tests can run it under other names.

#include <cstdio>

#include "config/TaviPaths.h"

int main() {
  std::printf("program=%s\n", SuiteProgramName().c_str());
  std::printf("exedir=%s\n", ExeDir().c_str());
  std::printf("config=%s\n", ConfigDir().c_str());
  std::printf("guide=%s\n", UserGuideFile("").c_str());
  return 0;
}
