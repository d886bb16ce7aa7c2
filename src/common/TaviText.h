#pragma once
// Text helpers: locale-independent numbers, file-name safe texts, ASCII case
// rules for keys and names, and printf-style message formatting.

#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <vector>

// Messages use the printf forms "%s", "%d", "%g", "%.2f"; the decimal
// separator is always "." whatever the user's locale.
template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return fmt::sprintf(format, args...);
}

// General format with at most 15 significant digits, "." as separator.
std::string FloatText(double value);
// Trimmed text read with "." as separator; empty or not a number gives def.
double ParseFloatText(std::string_view text, double def);

// Trimmed; control characters and  " * / : < > ? \ |  become "_"; never empty.
std::string SafeFileName(std::string_view text);

std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string LowerCase(std::string_view text);                         // ASCII letters only
std::string UpperCase(std::string_view text);                         // ASCII letters only
bool SameText(std::string_view a, std::string_view b);                // ASCII case-insensitive
bool StartsWithText(std::string_view text, std::string_view prefix);  // case-insensitive
bool EndsWithText(std::string_view text, std::string_view suffix);    // case-insensitive

// Strict decimal integer of the trimmed text; false when it is not one or
// does not fit.
bool TryParseInt(std::string_view text, int& value);
bool TryParseInt64(std::string_view text, long long& value);

// Lines of a text; LF, CR LF and a lone CR end a line; a final line break
// adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);
std::vector<std::string> SplitText(std::string_view text, char separator);
std::string JoinText(const std::vector<std::string>& parts, std::string_view separator);

// "name=value" string lists (settings' Modules, INI sections).
std::string NameOfLine(std::string_view line);
std::string ValueOfLine(std::string_view line);
