// Module set reader and writer: any set of any module reads into a job; a
// set written from that job lists exactly the job's used images.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "TaviFuzzDir.h"
#include "common/TaviFiles.h"
#include "jobs/TaviSetAdapters.h"
#include "modules/TaviModules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const TTaviModuleId module = static_cast<TTaviModuleId>(1 + data[0] % (kModuleCount - 1));
  const std::string ext = ModuleDef(module).SetExt;
  const std::string path = FuzzDir() + "sets/in" + ext;
  ForceDirectories(FuzzDir() + "sets/");
  if (!WriteFileBytes(path, std::string(reinterpret_cast<const char*>(data + 1), size - 1)))
    std::abort();
  TTaviJob job;
  job.Folder = FuzzDir() + "job/";
  std::string error;
  if (!ReadSet(job, path, error)) std::abort();
  const std::string written = FuzzDir() + "sets/out" + ext;
  DeleteFileIfExists(written);
  if (!WriteSet(job, module, written, error)) return 0;  // refused: its checks
  TTaviJob back;
  if (!ReadSet(back, written, error)) std::abort();
  size_t used =
      static_cast<size_t>(std::count_if(job.Images.begin(), job.Images.end(), IsUsedImage));
  if (back.Images.size() != used) std::abort();
  return 0;
}
