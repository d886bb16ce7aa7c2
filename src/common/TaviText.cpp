/*
 * Turns numbers into text and back, and trims, folds, compares, splits and joins strings without
 * consulting the locale. The parsers strip blanks with Trim and then demand that std::from_chars
 * consume the whole remainder, so a partly numeric text counts as a failure. The comparisons meet
 * in SameText, which folds just A..Z, so UTF-8 bytes outside ASCII have to match exactly. The
 * functions share no state and return new strings.
 */
#include "common/TaviText.h"

#include <charconv>
#include <cmath>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string FloatText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";  // no "-0"
  char buf[64];
  // Fifteen digits hide binary rounding: 0.1 + 0.2 becomes "0.3". In exchange, two doubles that
  // differ beyond the 15th digit give the same text.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return std::string(buf, res.ptr);
}

double ParseFloatText(std::string_view text, double def) {
  std::string t = Trim(text);
  std::string_view s = t;
  // std::from_chars accepts a leading minus but no plus, so the plus is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return def;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // "1.5mm" stops at the m and "1e999" is out of range; both give def. "NaN", "INF" and "-INF" as
  // written by FloatText are read back.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return def;
  return v;
}

std::string SafeFileName(std::string_view text) {
  std::string s = Trim(text);
  for (char& c : s) {
    // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
    // and would be replaced as control characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  return s.empty() ? std::string("_") : s;
}

std::string TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

std::string Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }

std::string LowerCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = LowerAscii(c);
  return s;
}

std::string UpperCase(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  // ASCII folding keeps the length, so texts of different size cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool EndsWithText(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SameText(text.substr(text.size() - suffix.size()), suffix);
}

bool TryParseInt64(std::string_view text, long long& value) {
  std::string t = Trim(text);
  std::string_view s = t;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  long long v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
  // Assigned after the last check, so a failed parse leaves the caller's value as it was.
  value = v;
  return true;
}

bool TryParseInt(std::string_view text, int& value) {
  long long v = 0;
  if (!TryParseInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise add an empty line. "a\n\nb" still
    // gives "a", "", "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> SplitText(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(separator, start);
    // Empty parts are kept: "a,,b" gives three parts, "a," gives "a" and "", and an empty text
    // gives one empty part.
    parts.emplace_back(text.substr(start, p == std::string_view::npos ? p : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return parts;
}

std::string JoinText(const std::vector<std::string>& parts, std::string_view separator) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) s += separator;
    s += parts[i];
  }
  return s;
}

std::string NameOfLine(std::string_view line) {
  // The first "=" divides the line, here and in ValueOfLine: "a=b=c" has the name "a" and the
  // value "b=c". Blanks are not trimmed.
  size_t p = line.find('=');
  return p == std::string_view::npos ? std::string() : std::string(line.substr(0, p));
}

std::string ValueOfLine(std::string_view line) {
  size_t p = line.find('=');
  return p == std::string_view::npos ? std::string() : std::string(line.substr(p + 1));
}
