#pragma once
// The pieces of a FITS file shared by its readers: the file itself (read by
// absolute position, so rows can be read from several threads) and the
// 80-character header cards.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/TaviFiles.h"

inline constexpr int kFitsCardSize = 80;
inline constexpr int kFitsBlockSize = 2880;

// The file is read by absolute position; it opens only regular files.
using TFitsFile = TTaviReadFile;

// Reads the header cards in order from position 0, a block at a time.
class TFitsCardReader {
 public:
  explicit TFitsCardReader(const TFitsFile& file) : file_(file) {}
  // The next whole card; false when fewer than 80 bytes are left.
  bool Next(std::string_view& card);
  // Bytes consumed so far (the end of the last card returned).
  int64_t Position() const { return pos_; }

 private:
  const TFitsFile& file_;
  char block_[kFitsBlockSize];
  int64_t blockStart_ = -1;
  int blockBytes_ = 0;
  int64_t pos_ = 0;
};

struct TFitsCard {
  std::string Key;         // characters 1-8, trimmed
  bool HasValue = false;   // character 9 is "="
  bool IsString = false;   // the value began with a quote
  bool Terminated = true;  // a string value found its closing quote
  // String contents without trailing blanks, or the text before "/" trimmed.
  std::string Value;
};

TFitsCard ParseFitsCard(std::string_view card);

// The card as a line of a header card list, "NAME=value": false for a card
// without a key or without "= " in columns 9 and 10. A string value is read
// as a FITS string, any other value ends before a "/"; the value is trimmed.
bool FitsCardLine(std::string_view card, std::string& line);

// The FITS string that starts at text[0] == '\'': the characters up to the
// next lone quote, a doubled quote standing for one; not trimmed.
std::string FitsStringValue(std::string_view text, bool& terminated);

// Number parsing of card values: "." as separator, Fortran "D" exponents.
bool ParseFitsDouble(std::string_view text, double& value);
bool ParseFitsInt(std::string_view text, int32_t& value);
bool ParseFitsInt64(std::string_view text, int64_t& value);

// The lower-cased extension is ".fit", ".fits" or ".fts".
bool HasFitsExtension(std::string_view fileName);
