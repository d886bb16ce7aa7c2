/*
 * Keeps a job in memory and carries it to and from job.ini in the job's folder. CreateFolder or
 * Load sets that folder, and Save refuses to work without it. Save builds the file anew from the
 * fields, while Load clears the fields before it fills them, so a new field needs its place in
 * Clear, Save and Load alike. Image names inside SourceDir are held relative to it and ImagePath
 * joins the two again. Image settings, results and set sections share one form, lists of key=value
 * lines, searched by the same few functions without regard to letter case.
 */
#include "jobs/TaviJob.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"

namespace {

// 2.5 seconds in days, the unit of the time values. The stored time has lost its fraction of a
// second while the time on disk still has it, so an exact comparison would report untouched files
// as changed.
constexpr double kTimeToleranceDays = 2.5 / 86400.0;
constexpr std::string_view kInfoBreak = " | ";

// Keys of an image section that belong to the job, not to the method settings.
bool IsImageFieldKey(std::string_view key) {
  // "Time" is reserved as well, although only "TimeUtc" is read and written here.
  for (std::string_view k : {"File", "Size", "Time", "TimeUtc", "Use", "Quality"})
    if (SameText(key, k)) return true;
  return false;
}

// Last-write time in UTC. The job keeps it as its file does (whole seconds,
// the value of the text form), so a saved and loaded job compares equal.
double FileTimeUtc(const std::string& path, bool asStored) {
  struct stat st;
  // 0 is also what an image holds for an unknown time.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  if (asStored) return ParseDateTimeText(DateTimeText(UnixTimeToUtc(st.st_mtim.tv_sec, 0)));
  return UnixTimeToUtc(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// The rest of path after base when path begins with it (file names compare
// exactly on this system); otherwise path itself.
std::string RelativeTo(const std::string& base, const std::string& path) {
  // The base must end with a separator, as the callers see to; otherwise "/data/m1" would also
  // match "/data/m10/a.fits".
  if (!base.empty() && path.size() >= base.size() && path.compare(0, base.size(), base) == 0)
    return path.substr(base.size());
  return path;
}

// yyMMdd-hhmm of a local date-time value.
std::string FolderStamp(double created) {
  TTaviDateParts p = DecodeDateTime(created);
  return Format("%02d%02d%02d-%02d%02d", p.Year % 100, p.Month, p.Day, p.Hour, p.Minute);
}

// Line breaks of the calibration description become " | " on one line.
std::string InfoOnOneLine(const std::string& info) {
  std::string out;
  for (size_t i = 0; i < info.size(); ++i) {
    char c = info[i];
    if (c == '\r' || c == '\n') {
      // A CR LF pair is one break, so "a\r\nb" becomes "a | b" and not two breaks in a row.
      if (c == '\r' && i + 1 < info.size() && info[i + 1] == '\n') ++i;
      out += kInfoBreak;
    } else {
      out += c;
    }
  }
  return out;
}

std::string InfoFromOneLine(const std::string& line) {
  std::string out;
  size_t start = 0;
  // Each turn copies the text before one break; what follows the last break is added after the
  // loop, so a line without a break comes back unchanged.
  for (size_t p; (p = line.find(kInfoBreak, start)) != std::string::npos;
       start = p + kInfoBreak.size())
    out += line.substr(start, p - start) + "\n";
  return out + line.substr(start);
}

void WriteLines(TTaviIniFile& ini, const std::string& section,
                const std::vector<std::string>& lines) {
  // Added before any line is written, so that a section without lines is not lost: Load finds the
  // set sections by their names.
  ini.AddSection(section);
  for (const std::string& line : lines) {
    std::string name = NameOfLine(line);
    if (!name.empty()) ini.WriteString(section, name, ValueOfLine(line));
  }
}

std::vector<std::string> ReadLines(const TTaviIniFile& ini, const std::string& section) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : ini.SectionValues(section)) lines.push_back(key + "=" + value);
  return lines;
}

void WriteImageSection(TTaviIniFile& ini, const std::string& s, const TTaviJobImage& img) {
  ini.WriteString(s, "File", img.File);
  ini.WriteInteger(s, "Size", img.Size);
  ini.WriteString(s, "TimeUtc", DateTimeText(img.TimeUtc));
  // Default values are left out. The round trip therefore relies on ImageUseFromName turning an
  // empty text into liuUsed.
  if (img.Use != liuUsed) ini.WriteString(s, "Use", ImageUseName(img.Use));
  if (img.Quality.Valid) ini.WriteString(s, "Quality", QualityToText(img.Quality));
  for (const std::string& entry : img.Settings) {
    if (!HasLineKey(entry)) continue;
    std::string key = NameOfLine(entry);
    // A setting under a name of the job's own keys would overwrite that key.
    if (!IsImageFieldKey(Trim(key))) ini.WriteString(s, key, ValueOfLine(entry));
  }
}

TTaviJobImage ReadImageSection(const TTaviIniFile& ini, const std::string& s) {
  TTaviJobImage img;
  img.File = ini.ReadString(s, "File");
  // A missing size becomes -1, unknown, and CheckImages then leaves the size out of its
  // comparison.
  img.Size = ini.ReadInt64(s, "Size", -1);
  img.TimeUtc = ParseDateTimeText(ini.ReadString(s, "TimeUtc"));
  img.Use = ImageUseFromName(ini.ReadString(s, "Use"));
  std::string quality = ini.ReadString(s, "Quality");
  if (!Trim(quality).empty()) img.Quality = QualityFromText(quality);
  // Every key that is not one of the job's own is taken as a method setting, so settings this code
  // does not know survive a load and a save.
  for (const TTaviIniFile::TEntry& entry : ini.SectionValues(s)) {
    const std::string& key = entry.first;
    if (IsImageFieldKey(key)) continue;
    // Appended as stored (an empty value too); a repeated key replaces the first.
    auto it = std::find_if(img.Settings.begin(), img.Settings.end(), [&](const std::string& e) {
      return HasLineKey(e) && SameText(NameOfLine(e), key);
    });
    if (it != img.Settings.end())
      *it = key + "=" + entry.second;
    else
      img.Settings.push_back(key + "=" + entry.second);
  }
  return img;
}

// The numbers K of the sections "Image" + K from 1 to count, in order: only
// the images whose section exists are read, whatever count says.
std::vector<int> ImageSectionNumbers(const TTaviIniFile& ini, long long count) {
  std::vector<int> numbers;
  for (const std::string& name : ini.Sections()) {
    int k = 0;
    // The limit keeps substr from throwing on section names shorter than five characters.
    const std::string digits = name.substr(std::min<size_t>(name.size(), 5));
    // The number must read back as the same digits: "Image07" parses as 7 but is refused, since
    // Load builds the section name again from the number and would look for "Image7".
    if (StartsWithText(name, "Image") && TryParseInt(digits, k) && k >= 1 && k <= count &&
        std::to_string(k) == digits)
      numbers.push_back(k);
  }
  // Sorted as numbers, since sections may stand in any order in the file and a text order would
  // put 10 before 2.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// A master path as stored; a relative one (older job files) is taken in the
// job folder, else as it was meant, in the current folder.
std::string StoredMasterPath(const std::string& folder, const std::string& stored) {
  if (stored.empty() || IsAbsolutePath(stored)) return stored;
  const std::string inJob = ExpandFileName(folder + stored);
  // The job folder wins when both places have the file and also when neither has; the current
  // folder is taken only when the file exists there alone.
  return FileExists(inJob) || !FileExists(stored) ? inJob : ExpandFileName(stored);
}

}  // namespace

// Names that differ only in letter case are one map entry, which keeps the spelling it was first
// added with.
bool TTaviNoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return LowerCase(a) < LowerCase(b);
}

const std::array<const char*, 4>& MasterKindKeys() {
  // The order is that of the Masters array: Save and Load pair key and path by index, so a change
  // here would swap masters in existing job files.
  static const std::array<const char*, 4> keys = {"Dark", "Flat", "FlatDark", "Bias"};
  return keys;
}

bool HasLineKey(std::string_view line) {
  size_t p = line.find('=');
  // "Gain=" has a key with an empty value; "=5" and "Gain" have none.
  return p != std::string_view::npos && p > 0;
}

std::string LineListValue(const std::vector<std::string>& lines, std::string_view key) {
  // The first match wins. An absent key and a key with an empty value both give an empty text; a
  // caller that must tell them apart has to search the list itself.
  for (const std::string& line : lines)
    if (HasLineKey(line) && SameText(NameOfLine(line), key)) return ValueOfLine(line);
  return std::string();
}

void SetLineListValue(std::vector<std::string>& lines, std::string_view key,
                      std::string_view value) {
  // Only the first match is replaced or removed, so the list is expected to hold a key once. A
  // replaced line keeps its place but takes the spelling of key.
  auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return HasLineKey(line) && SameText(NameOfLine(line), key);
  });
  if (it != lines.end()) {
    if (value.empty())
      lines.erase(it);
    else
      *it = std::string(key) + "=" + std::string(value);
  } else if (!value.empty()) {
    lines.push_back(std::string(key) + "=" + std::string(value));
  }
}

// Folder stays because Load still needs it for its message after clearing a refused job. The
// constructor also gets its starting values from here.
void TTaviJob::Clear() {
  Name.clear();
  Created = 0;
  Module.clear();
  SetModule.clear();
  Preset.clear();
  State = "new";
  Profile = DefaultProfile();
  SourceDir.clear();
  Images.clear();
  SetSections.clear();
  Result.clear();
  Masters = {};
  CalibInfo.clear();
}

bool TTaviJob::CreateFolder(const std::string& dataDir, const std::string& name,
                            std::string& error) {
  Created = ParseDateTimeText(DateTimeText(NowLocal()));  // the value the job file keeps
  Name = name;
  std::string stamp = FolderStamp(Created);
  // A blank name leaves the folder with the time stamp alone.
  if (!Trim(name).empty()) stamp += "-" + SafeFileName(name);
  std::string base = IncludeTrailingSeparator(dataDir) + "Jobs/" + stamp;
  std::string candidate = base;
  // The stamp only goes down to the minute, so two jobs of the same name can meet. The second gets
  // "-2", the third "-3".
  for (int n = 2; PathExists(candidate); ++n) candidate = base + "-" + std::to_string(n);
  Folder = IncludeTrailingSeparator(candidate);
  // Only folders are made here; job.ini appears with the first Save. On failure Folder, Name and
  // Created already hold the new values.
  if (!ForceDirectories(Folder) || !ForceDirectories(Folder + "sets/") ||
      !ForceDirectories(Folder + "out")) {
    error = "cannot create the job folder " + Folder;
    return false;
  }
  return true;
}

std::string TTaviJob::JobIniPath() const {
  // Without a folder the path is empty, not a "job.ini" in the current folder.
  return Folder.empty() ? std::string() : Folder + "job.ini";
}

std::string TTaviJob::SetsFolder() const { return Folder + "sets/"; }

std::string TTaviJob::OutFolder(const std::string& module) const {
  return Folder + "out/" + SafeFileName(module) + "/";
}

std::string TTaviJob::ImagePath(int index) const {
  // An index out of range throws; a negative one turns into a huge number by the cast and throws
  // too.
  const std::string& file = Images.at(static_cast<size_t>(index)).File;
  if (!IsAbsolutePath(file) && !SourceDir.empty()) return ExpandFileName(SourceDir + file);
  return ExpandFileName(file);
}

int TTaviJob::AddImage(const std::string& path, const std::vector<std::string>& settings) {
  if (HasLineBreak(path)) return -1;  // a line of job.ini could not hold it
  std::string full = ExpandFileName(path);
  // The first image decides the source folder of the job. With "/data/m1/", a later
  // "/data/m1/b/2.fits" is kept as "b/2.fits" and "/data/m2/3.fits" stays absolute.
  if (SourceDir.empty()) SourceDir = ExtractFilePath(full);
  std::string base = IncludeTrailingSeparator(ExpandFileName(SourceDir));
  TTaviJobImage img;
  img.File = RelativeTo(base, full);
  // A file that does not exist is still added, with size and time unknown; its State tells so only
  // after CheckImages.
  if (FileExists(full)) {
    img.Size = FileSizeOf(full);
    img.TimeUtc = FileTimeUtc(full, true);
  }
  img.Settings = settings;
  Images.push_back(std::move(img));
  return static_cast<int>(Images.size()) - 1;
}

std::string TTaviJob::ImageSetting(int index, std::string_view key) const {
  return LineListValue(Images.at(static_cast<size_t>(index)).Settings, key);
}

void TTaviJob::SetImageSetting(int index, std::string_view key, std::string_view value) {
  SetLineListValue(Images.at(static_cast<size_t>(index)).Settings, key, value);
}

// Compares each file with what was noted when it was added. Unknown values (size -1, time 0) are
// not compared, so an image without either counts as lisOk as long as its file is there.
int TTaviJob::CheckImages() {
  int bad = 0;
  for (size_t i = 0; i < Images.size(); ++i) {
    TTaviJobImage& img = Images[i];
    std::string path = ImagePath(static_cast<int>(i));
    if (!IsRegularFile(path)) {  // a FIFO or a device is no image either
      img.State = lisMissing;
    } else {
      bool sizeDiffers = img.Size >= 0 && img.Size != FileSizeOf(path);
      // A file written at 10.7 s was noted as 10 s; the 0.7 s between them is within the
      // tolerance, while a rewrite 3 s later is not.
      bool timeDiffers = img.TimeUtc != 0 &&
                         std::fabs(img.TimeUtc - FileTimeUtc(path, false)) > kTimeToleranceDays;
      img.State = sizeDiffers || timeDiffers ? lisChanged : lisOk;
    }
    if (img.State != lisOk) ++bad;
  }
  return bad;
}

bool TTaviJob::FindImageFolder(const std::string& folder, int& missing) {
  std::string dir = IncludeTrailingSeparator(ExpandFileName(folder));
  missing = 0;
  // Images with absolute paths do not depend on the folder and are not counted.
  for (const TTaviJobImage& img : Images)
    if (!IsAbsolutePath(img.File) && !FileExists(dir + img.File)) ++missing;
  // All or nothing: SourceDir changes only when every relative image is found, since a partly
  // matching folder would lose the others.
  if (missing > 0) return false;
  SourceDir = dir;
  CheckImages();
  return true;
}

void TTaviJob::RebaseImages(const std::string& folder) {
  std::string base = IncludeTrailingSeparator(ExpandFileName(folder));
  // ImagePath still resolves against the old SourceDir, so SourceDir may only change after the
  // loop. The files stay the same and only their names change: "a.fits" in "/data/m1/" becomes
  // "m1/a.fits" when rebased to "/data/".
  for (size_t i = 0; i < Images.size(); ++i)
    Images[i].File = RelativeTo(base, ImagePath(static_cast<int>(i)));
  SourceDir = base;
}

std::string TTaviJob::JobRelativePath(const std::string& path) const {
  if (path.empty() || Folder.empty()) return path;
  std::string full = ExpandFileName(path);
  std::string base = IncludeTrailingSeparator(ExpandFileName(Folder));
  // A path outside the job folder is returned as it was given, not in its expanded form.
  return full.compare(0, base.size(), base) == 0 ? full.substr(base.size()) : path;
}

std::string TTaviJob::ResultPath(std::string_view key) const {
  std::string value = LineListValue(Result, key);
  // The counterpart of JobRelativePath: a relative value is joined to the job folder, so results
  // are still found after the whole folder has moved.
  if (!value.empty() && !IsAbsolutePath(value) && !Folder.empty()) return Folder + value;
  return value;
}

std::vector<std::string>& TTaviJob::SetSection(const std::string& name) {
  // Creates the section when it is absent, and Save would then write it; to only look, search
  // SetSections with find.
  return SetSections[name];
}

bool TTaviJob::HasMasters() const {
  return std::any_of(Masters.begin(), Masters.end(),
                     [](const std::string& m) { return !m.empty(); });
}

bool TTaviJob::Save(std::string& error) const {
  if (Folder.empty()) {
    error = "the job has no folder";
    return false;
  }
  ForceDirectories(Folder);
  // Starts empty and not from the present file, so the sections of removed images and old results
  // do not linger.
  TTaviIniFile ini;
  ini.WriteString("Job", "Version", "1");
  ini.WriteString("Job", "Name", Name);
  ini.WriteString("Job", "Created", DateTimeText(Created));
  ini.WriteString("Job", "Module", Module);
  ini.WriteString("Job", "SetModule", SetModule);
  ini.WriteString("Job", "Preset", Preset);
  ini.WriteString("Job", "State", State);
  WriteProfileSection(ini, "Profile", Profile);
  ini.WriteString("Images", "SourceDir", SourceDir);
  // Has to agree with the sections written below, because Load ignores image sections numbered
  // above this count.
  ini.WriteInteger("Images", "Count", static_cast<long long>(Images.size()));
  for (size_t k = 0; k < Images.size(); ++k)
    WriteImageSection(ini, "Image" + std::to_string(k + 1), Images[k]);
  for (size_t kind = 0; kind < Masters.size(); ++kind)
    if (!Masters[kind].empty())
      ini.WriteString("Calibration", MasterKindKeys()[kind], Masters[kind]);
  if (!CalibInfo.empty()) ini.WriteString("Calibration", "Info", InfoOnOneLine(CalibInfo));
  if (!Result.empty()) WriteLines(ini, "Result", Result);
  // The prefix keeps the names of the set apart from the job's own: a set section "Images" is
  // stored as "Set.Images".
  for (const auto& [name, lines] : SetSections) WriteLines(ini, "Set." + name, lines);
  return ini.SaveFile(JobIniPath(), error);
}

bool TTaviJob::Load(const std::string& folder, std::string& error) {
  Clear();
  // Set before anything can fail, so Folder names the requested folder even when Load returns
  // false.
  Folder = IncludeTrailingSeparator(ExpandFileName(folder));
  TTaviIniFile ini;
  if (!IsRegularFile(JobIniPath()) || !ini.LoadFile(JobIniPath())) {
    error = "no job.ini in " + Folder + NotRegularFileNote(JobIniPath());
    return false;
  }
  Name = ini.ReadString("Job", "Name");
  Created = ParseDateTimeText(ini.ReadString("Job", "Created"));
  Module = ini.ReadString("Job", "Module");
  Preset = ini.ReadString("Job", "Preset");
  State = ini.ReadString("Job", "State", "new");
  Profile = ReadProfileSection(ini, "Profile");
  SourceDir = ini.ReadString("Images", "SourceDir");
  // ImagePath appends the file name directly, so the separator must be there whatever the file
  // says.
  if (!SourceDir.empty()) SourceDir = IncludeTrailingSeparator(SourceDir);
  // An image count the file cannot mean is refused: read as 0, the next save
  // would drop every image.
  const std::string countText = Trim(ini.ReadString("Images", "Count"));
  long long count = 0;
  // An absent count passes as 0 images; 100000 is accepted and 100001 is not.
  if ((!countText.empty() && !TryParseInt64(countText, count)) || count > kMaxJobImages) {
    // Cleared again so that the caller does not get a job with a name and profile but without its
    // images.
    Clear();
    error = Format("job.ini in %s: an image count of %s is not plausible (a job holds at most %d)",
                   Folder, countText, kMaxJobImages);
    return false;
  }
  // Gaps close here: with a count of 3 but only sections 1 and 3, the job has two images, and the
  // next save numbers them 1 and 2.
  for (int k : ImageSectionNumbers(ini, count))
    Images.push_back(ReadImageSection(ini, "Image" + std::to_string(k)));
  Result = ReadLines(ini, "Result");
  for (size_t kind = 0; kind < Masters.size(); ++kind)
    Masters[kind] = StoredMasterPath(Folder, ini.ReadString("Calibration", MasterKindKeys()[kind]));
  CalibInfo = InfoFromOneLine(ini.ReadString("Calibration", "Info"));
  for (const std::string& section : ini.Sections())
    if (StartsWithText(section, "Set.")) SetSection(section.substr(4)) = ReadLines(ini, section);
  SetModule = ini.ReadString("Job", "SetModule");
  // A file with a stored set but no SetModule is taken to hold the set of the chosen module. This
  // has to follow the loop that fills SetSections.
  if (SetModule.empty() && !SetSections.empty()) SetModule = Module;
  // The image states are not stored, so they are worked out anew. Missing or changed images do not
  // make the load fail.
  CheckImages();
  return true;
}
