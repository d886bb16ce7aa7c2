/*
 * Cuts a dialog's filter text at each bar and pairs the pieces.
 */
#include "config/TaviUserIo.h"

#include "common/TaviText.h"

std::vector<TTaviFileFilter> ParseFileFilter(const std::string& filter) {
  std::vector<TTaviFileFilter> entries;
  if (filter.empty()) return entries;
  std::vector<std::string> parts = SplitText(filter, '|');
  for (size_t i = 0; i < parts.size(); i += 2) {
    TTaviFileFilter entry;
    entry.Name = parts[i];
    // A last name without patterns gets "*": "A|*.a|B" ends with B and "*".
    entry.Patterns = i + 1 < parts.size() ? parts[i + 1] : std::string("*");
    entries.push_back(entry);
  }
  return entries;
}
