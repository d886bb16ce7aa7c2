#pragma once
// An INI text file held in memory: "[Section]" lines and "key=value" lines.
// Section and key names compare without regard to ASCII case; sections and
// keys keep their file order; a repeated section header merges into the
// first; values are kept byte for byte. Reading accepts LF and CR LF and
// skips a UTF-8 byte-order mark; saving writes name + ".tmp" and moves it
// over the target, so a failed save leaves the old file intact.

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class TTaviIniFile {
 public:
  using TEntry = std::pair<std::string, std::string>;  // key, value

  // False (and an empty INI) when the file is missing or cannot be read.
  bool LoadFile(const std::string& path);
  [[nodiscard]] bool SaveFile(const std::string& path, std::string& error) const;

  void SetText(std::string_view text);
  std::string Text() const;
  void Clear();

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def = {}) const;
  // A missing key or a value that is not a decimal integer gives def.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  long long ReadInt64(std::string_view section, std::string_view key, long long def) const;
  // ParseFloatText of the value; def when missing or not a number.
  double ReadFloat(std::string_view section, std::string_view key, double def) const;
  // True exactly when the value begins with "1"; def when the key is missing.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Line breaks inside a value become blanks: a value can never add lines.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, long long value);
  void WriteFloat(std::string_view section, std::string_view key, double value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  // Creates an empty section at the end when it does not exist yet.
  void AddSection(std::string_view section) { SectionForWrite(section); }
  std::vector<std::string> Sections() const;
  std::vector<std::string> SectionKeys(std::string_view section) const;
  const std::vector<TEntry>& SectionValues(std::string_view section) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  bool operator==(const TTaviIniFile& other) const { return sections_ == other.sections_; }

 private:
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
    bool operator==(const TSection&) const = default;
  };

  const TSection* FindSection(std::string_view name) const;
  TSection& SectionForWrite(std::string_view name);
  const std::string* FindValue(std::string_view section, std::string_view key) const;
  void RebuildIndex();

  std::vector<TSection> sections_;
  std::unordered_map<std::string, size_t> index_;  // lower-case name -> position
};
