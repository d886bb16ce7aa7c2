// Saves a settings file over and over until it is killed; the values change
// with every round so that a torn write would show.

#include <cstdio>
#include <string>

#include "config/TaviSettings.h"

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  TTaviSettings settings(argv[1]);
  for (long round = 0;; ++round) {
    settings.LastJob = std::string(static_cast<size_t>(1000 + round % 5000), 'j');
    settings.CaptureArgs = "round " + std::to_string(round);
    settings.Modules = {"TaviRonchi=/opt/r" + std::to_string(round)};
    std::string error;
    if (!settings.Save(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
}
