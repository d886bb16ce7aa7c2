// Result contract and module outputs: any result.ini and protocol read into a
// run result and a summary without a crash. The input is the contract, a NUL
// byte, and the protocol text.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "TaviFuzzDir.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviContract.h"
#include "results/TaviRunResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t nul = bytes.find('\0');
  std::string contract = bytes.substr(0, nul);
  std::string protocol = nul == std::string::npos ? std::string() : bytes.substr(nul + 1);
  const std::string dir = FuzzDir() + "out/";
  ForceDirectories(dir);
  if (!WriteFileBytes(dir + "result.ini", contract) ||
      !WriteFileBytes(dir + "x-protocol.txt", protocol))
    std::abort();
  TTaviContractResult c;
  bool read = ReadContract(dir, c);
  TTaviRunResult r = ReadRunResult(dir);
  if (r.ContractRead != read || r.ValueLines.size() > 12) std::abort();
  if (!r.WftFile.empty() && ExtractFilePath(r.WftFile) != dir) std::abort();
  if (RunResultText(r).empty()) std::abort();
  (void)ProtocolValue(SplitLines(protocol), {"RMS [nm]", "Wavefront RMS"});
  return 0;
}
