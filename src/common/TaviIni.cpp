/*
 * Parses INI text into an ordered list of sections, answers typed reads and writes against it, and
 * turns the list back into text. sections_ holds the data in file order, while index_ maps each
 * lower-case section name to its position there, so both must change together. Reads go through
 * FindValue and fall back to the caller's default; the typed writers format their value and end in
 * WriteString. Comment lines and lines without "=" are not stored, so saving a loaded file drops
 * them.
 */
#include "common/TaviIni.h"

#include <algorithm>

#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace {

// SectionValues returns a reference, so the empty result for a missing section needs an object
// that outlives the call.
const std::vector<TTaviIniFile::TEntry> kNoEntries;

// Each break character is replaced on its own, so "a\r\nb" becomes "a", two blanks, "b".
std::string OneLine(std::string_view value) {
  std::string v(value);
  std::replace(v.begin(), v.end(), '\r', ' ');
  std::replace(v.begin(), v.end(), '\n', ' ');
  return v;
}

}  // namespace

bool TTaviIniFile::LoadFile(const std::string& path) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) {
    Clear();
    return false;
  }
  SetText(bytes);
  return true;
}

bool TTaviIniFile::SaveFile(const std::string& path, std::string& error) const {
  return WriteFileThroughTemp(path, Text(), error);
}

void TTaviIniFile::Clear() {
  sections_.clear();
  index_.clear();
}

void TTaviIniFile::SetText(std::string_view text) {
  Clear();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Points into sections_, which may reallocate when a section is added; that happens only at a
  // header line, where the pointer is set anew.
  TSection* current = nullptr;
  for (const std::string& raw : SplitLines(text)) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    // A lone "[" fails the second test, so the line has at least two characters and size() - 2
    // cannot wrap.
    if (line.front() == '[' && line.back() == ']') {
      current = &SectionForWrite(Trim(std::string_view(line).substr(1, line.size() - 2)));
      continue;
    }
    // The raw line is split at its first "=": "a = b=c" gives key "a" and value " b=c", leading
    // blank included.
    size_t eq = raw.find('=');
    // Entries ahead of the first header belong to no section and are dropped.
    if (!current || eq == std::string::npos) continue;
    std::string key = Trim(std::string_view(raw).substr(0, eq));
    if (key.empty()) continue;
    // The value is kept as written; only the line break is gone.
    current->Entries.emplace_back(std::move(key), raw.substr(eq + 1));
  }
}

// The blank line after each section is skipped again by SetText.
std::string TTaviIniFile::Text() const {
  std::string out;
  for (const TSection& s : sections_) {
    out += '[';
    out += s.Name;
    out += "]\n";
    for (const TEntry& e : s.Entries) {
      out += e.first;
      out += '=';
      out += e.second;
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

const TTaviIniFile::TSection* TTaviIniFile::FindSection(std::string_view name) const {
  auto it = index_.find(LowerCase(name));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

TTaviIniFile::TSection& TTaviIniFile::SectionForWrite(std::string_view name) {
  std::string lower = LowerCase(name);
  auto it = index_.find(lower);
  if (it != index_.end()) return sections_[it->second];
  // The index entry comes first because size() is the new section's position only until push_back.
  index_.emplace(std::move(lower), sections_.size());
  sections_.push_back(TSection{std::string(name), {}});
  return sections_.back();
}

// Needed after an erase, since later sections move down: with three sections, removing position 1
// puts the one at 2 into 1.
void TTaviIniFile::RebuildIndex() {
  index_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) index_.emplace(LowerCase(sections_[i].Name), i);
}

// A key repeated in the file keeps all its entries; the first one wins here, and WriteString
// replaces that same one.
const std::string* TTaviIniFile::FindValue(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  if (!s) return nullptr;
  for (const TEntry& e : s->Entries)
    if (SameText(e.first, key)) return &e.second;
  return nullptr;
}

bool TTaviIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TTaviIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindValue(section, key) != nullptr;
}

std::string TTaviIniFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view def) const {
  const std::string* v = FindValue(section, key);
  return v ? *v : std::string(def);
}

int TTaviIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const std::string* v = FindValue(section, key);
  int value = def;
  // The parsed number counts only when the parse succeeded, so whatever a failed parse leaves in
  // value is ignored.
  return v && TryParseInt(*v, value) ? value : def;
}

long long TTaviIniFile::ReadInt64(std::string_view section, std::string_view key,
                                  long long def) const {
  const std::string* v = FindValue(section, key);
  long long value = def;
  return v && TryParseInt64(*v, value) ? value : def;
}

double TTaviIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  const std::string* v = FindValue(section, key);
  return v ? ParseFloatText(*v, def) : def;
}

bool TTaviIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  const std::string* v = FindValue(section, key);
  // A key that is present with an empty value reads as false, not as def.
  return v ? (!v->empty() && (*v)[0] == '1') : def;
}

void TTaviIniFile::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
  TSection& s = SectionForWrite(section);
  for (TEntry& e : s.Entries)
    if (SameText(e.first, key)) {
      e.second = OneLine(value);
      return;
    }
  s.Entries.emplace_back(OneLine(key), OneLine(value));
}

void TTaviIniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
  WriteString(section, key, std::to_string(value));
}

void TTaviIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  WriteString(section, key, FloatText(value));
}

void TTaviIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> TTaviIniFile::Sections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const TSection& s : sections_) names.push_back(s.Name);
  return names;
}

std::vector<std::string> TTaviIniFile::SectionKeys(std::string_view section) const {
  std::vector<std::string> keys;
  for (const TEntry& e : SectionValues(section)) keys.push_back(e.first);
  return keys;
}

// The reference points into sections_, so it must not be used after a change to the INI.
const std::vector<TTaviIniFile::TEntry>& TTaviIniFile::SectionValues(
    std::string_view section) const {
  const TSection* s = FindSection(section);
  return s ? s->Entries : kNoEntries;
}

void TTaviIniFile::EraseSection(std::string_view section) {
  auto it = std::find_if(sections_.begin(), sections_.end(),
                         [&](const TSection& s) { return SameText(s.Name, section); });
  if (it == sections_.end()) return;
  sections_.erase(it);
  RebuildIndex();
}

// Removes every entry with this key, repeated ones too. The section stays even when emptied, so
// the index remains valid.
void TTaviIniFile::DeleteKey(std::string_view section, std::string_view key) {
  auto it = index_.find(LowerCase(section));
  if (it == index_.end()) return;
  auto& entries = sections_[it->second].Entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const TEntry& e) { return SameText(e.first, key); }),
                entries.end());
}
