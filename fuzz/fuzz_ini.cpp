// INI reader: any bytes parse, and what is written reads back the same.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/TaviIni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TTaviIniFile ini;
  ini.SetText(std::string(reinterpret_cast<const char*>(data), size));
  TTaviIniFile again;
  again.SetText(ini.Text());
  if (again.Text() != ini.Text()) std::abort();
  for (const std::string& section : ini.Sections())
    for (const auto& entry : ini.SectionValues(section))
      (void)ini.ReadFloat(section, entry.first, 0), (void)ini.ReadInteger(section, entry.first, 0);
  return 0;
}
