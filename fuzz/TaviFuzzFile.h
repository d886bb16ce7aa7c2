#pragma once
// The readers take file names: each fuzz input is written to one scratch
// file in memory-backed storage first.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string FuzzInputFile(const uint8_t* data, size_t size, const char* extension) {
  static const std::string name =
      (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm/") : std::string("/tmp/")) +
      "tavi-fuzz-" + std::to_string(getpid()) + extension;
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return name;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return name;
}
