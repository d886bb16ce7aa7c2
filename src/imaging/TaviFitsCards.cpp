/*
 * Reads FITS header cards one by one and takes them apart into key and value text.
 * TFitsCardReader::Next serves cards from a buffered block, ParseFitsCard and FitsCardLine split a
 * card, and the number parsers convert the value text, leaving their output untouched on failure.
 */
#include "imaging/TaviFitsCards.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/TaviFiles.h"
#include "common/TaviText.h"

bool TFitsCardReader::Next(std::string_view& card) {
  // Rounds down to the block start: with FITS blocks of 2880 bytes and cards of 80, position 2960
  // gives block 2880 and offset 80.
  int64_t block = pos_ / kFitsBlockSize * kFitsBlockSize;
  if (block != blockStart_) {
    int64_t left = file_.Size() - block;
    blockBytes_ = static_cast<int>(std::clamp<int64_t>(left, 0, kFitsBlockSize));
    blockStart_ = block;
    // blockStart_ is already set, so after a failed read further calls return false without trying
    // this block again.
    if (blockBytes_ > 0 && !file_.ReadAt(block, block_, static_cast<size_t>(blockBytes_)))
      blockBytes_ = 0;
  }
  int offset = static_cast<int>(pos_ - blockStart_);
  if (offset + kFitsCardSize > blockBytes_) return false;
  // The view points into block_, whose content changes when a later call loads another block; copy
  // what must last.
  card = std::string_view(block_ + offset, kFitsCardSize);
  pos_ += kFitsCardSize;
  return true;
}

std::string FitsStringValue(std::string_view text, bool& terminated) {
  std::string out;
  terminated = false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '\'') {
      out += text[i];
      continue;
    }
    // A doubled quote stands for one quote inside the string: 'DON''T' gives DON'T.
    if (i + 1 < text.size() && text[i + 1] == '\'') {
      out += '\'';
      ++i;
      continue;
    }
    terminated = true;
    break;
  }
  return out;
}

TFitsCard ParseFitsCard(std::string_view card) {
  TFitsCard c;
  c.Key = Trim(card.substr(0, std::min<size_t>(8, card.size())));
  if (card.size() <= 9 || card[8] != '=') return c;
  c.HasValue = true;
  std::string text = Trim(card.substr(std::min<size_t>(10, card.size())));
  if (!text.empty() && text[0] == '\'') {
    c.IsString = true;
    // Trailing blanks of a FITS string are not significant ('IRCUT   ').
    c.Value = TrimRight(FitsStringValue(text, c.Terminated));
    return c;
  }
  // Strings have returned above, so a slash inside quotes is kept. Without a slash, find gives
  // npos and the whole text is the value.
  size_t slash = text.find('/');
  c.Value = Trim(std::string_view(text).substr(0, slash));
  return c;
}

bool FitsCardLine(std::string_view card, std::string& line) {
  const std::string key = Trim(card.substr(0, std::min<size_t>(8, card.size())));
  if (key.empty() || card.size() < 10 || card.substr(8, 2) != "= ") return false;
  const std::string text = Trim(card.substr(10));
  std::string value;
  if (!text.empty() && text[0] == '\'') {
    bool terminated = false;
    value = FitsStringValue(text, terminated);
  } else {
    value = text.substr(0, text.find('/'));
  }
  line = key + "=" + Trim(value);
  return true;
}

bool ParseFitsDouble(std::string_view text, double& value) {
  std::string t = UpperCase(Trim(text));
  // Fortran-style exponents use D: 1.5D3 becomes 1.5E3, that is 1500.
  std::replace(t.begin(), t.end(), 'D', 'E');
  // Header numbers are finite; "NAN" or "INF" is not a value here.
  double v = ParseFloatText(t, std::numeric_limits<double>::infinity());
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseFitsInt(std::string_view text, int32_t& value) {
  int v = 0;
  if (!TryParseInt(text, v)) return false;
  value = v;
  return true;
}

bool ParseFitsInt64(std::string_view text, int64_t& value) {
  long long v = 0;
  if (!TryParseInt64(text, v)) return false;
  value = v;
  return true;
}

bool HasFitsExtension(std::string_view fileName) {
  std::string ext = LowerCase(ExtractFileExt(fileName));
  return ext == ".fit" || ext == ".fits" || ext == ".fts";
}
