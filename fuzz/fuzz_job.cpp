// Job file reader: any job.ini loads without a crash (or is refused for an
// absurd image count), and what is saved loads back to the same job and the
// same file.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "TaviFuzzDir.h"
#include "common/TaviFiles.h"
#include "jobs/TaviJob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = FuzzDir() + "in/", out = FuzzDir() + "out/";
  ForceDirectories(in);
  ForceDirectories(out);
  if (!WriteFileBytes(in + "job.ini", std::string(reinterpret_cast<const char*>(data), size)))
    std::abort();
  TTaviJob job;
  std::string error;
  if (!job.Load(in, error)) {
    // Only an image count the file cannot mean is refused.
    if (error.find("is not plausible") == std::string::npos) std::abort();
    return 0;
  }
  job.Folder = out;
  if (!job.Save(error)) std::abort();
  std::string first;
  ReadFileBytes(out + "job.ini", first);
  TTaviJob again;
  if (!again.Load(out, error) || !again.Save(error)) std::abort();
  std::string second;
  ReadFileBytes(out + "job.ini", second);
  if (first != second) std::abort();
  TTaviJob third;
  if (!third.Load(out, error) || !(third == again)) std::abort();
  return 0;
}
