// The protocol's PDF text path: any bytes as protocol lines convert to the
// characters of the PDF's fonts, break into pieces that fit a line and keep
// every non-blank character in order, and lay out on pages.

#include <QImage>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/TaviText.h"
#include "results/TaviProtocolLayout.h"

namespace {

std::u32string Chars(const std::string& utf8) {
  std::u32string out;
  for (char32_t c : QString::fromStdString(utf8).toUcs4()) out += c;
  return out;
}

std::u32string WithoutBlanks(const std::u32string& chars) {
  std::u32string out;
  for (char32_t c : chars)
    if (c != U' ') out += c;
  return out;
}

void CheckLine(const std::string& line) {
  // The characters of the fonts, each one byte in WinAnsi; "?" only where
  // the conversion put one.
  const std::u32string converted = Chars(ToPdfText(line));
  const std::string bytes = WinAnsiBytes(ToPdfText(line));
  if (bytes.size() != converted.size()) std::abort();
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x20 || b == 0x7F || (b == '?' && converted[i] != U'?')) std::abort();
  }

  size_t end = line.size();
  while (end > 0 && static_cast<unsigned char>(line[end - 1]) <= ' ') --end;
  const std::u32string expected = WithoutBlanks(Chars(ToPdfText(line.substr(0, end))));
  const std::vector<std::string> pieces = PdfLinePieces(line);
  if (pieces.empty()) std::abort();
  std::u32string kept;
  for (const std::string& piece : pieces) {
    const std::u32string chars = Chars(piece);
    if (chars.size() > 106 || (!chars.empty() && chars.back() == U' ')) std::abort();
    if (QString::fromStdString(piece).toStdString() != piece) std::abort();  // valid UTF-8
    kept += WithoutBlanks(chars);
  }
  if (kept != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines =
      SplitLines(std::string(reinterpret_cast<const char*>(data), size));
  for (const std::string& line : lines) CheckLine(line);

  const TTaviProtocolLayout layout =
      LayOutProtocol(lines.empty() ? "T" : lines[0], lines, std::vector<QImage>(), 0);
  if (layout.Pages < 1) std::abort();
  int page = 1;
  for (const TTaviProtocolItem& item : layout.Items) {
    if (item.Page < page || item.Page > layout.Pages) std::abort();
    page = item.Page;
    if (item.Y < 15 || item.Y > 289) std::abort();
    if (item.Font == "Courier" && Chars(item.Text).size() > 106) std::abort();
  }
  return 0;
}
