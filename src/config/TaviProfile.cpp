/*
 * Checks, compares, saves, loads and lists the profiles, each kept as an INI file in one folder.
 * SaveProfile validates before it writes, whereas LoadProfile takes what the file holds and fills
 * gaps with defaults, without calling ValidateProfile. Writing and reading a section are a matched
 * pair: a new field needs the same key in both. Numbers pass through FloatText and ParseFloatText,
 * so the files do not depend on the locale. The file name is derived from the profile's name, but
 * the name shown in lists comes from inside the file.
 */
#include "config/TaviProfile.h"

#include <algorithm>
#include <filesystem>

#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"

namespace {

constexpr std::string_view kProfileSection = "Profile";

}  // namespace

TTaviProfile DefaultProfile() { return TTaviProfile{}; }

// Returns the first broken rule as a message, or an empty text for a valid profile; SaveProfile
// passes it on to its caller.
std::string ValidateProfile(const TTaviProfile& p) {
  // Comparisons with NaN are false, so a NaN never breaks a rule here.
  if (p.DiameterMm <= 0) return "diameter must be positive";
  // One of the two lengths is enough. A focal length of -5 with a radius of 2000 gets past this
  // test, which is why the next one looks at the signs separately.
  if (p.FocalMm <= 0 && p.RocMm <= 0) return "focal length or radius of curvature is needed";
  if (p.FocalMm < 0 || p.RocMm < 0)
    return "focal length / radius of curvature must not be negative";
  // 0 means no obstruction and is allowed; 1 is excluded.
  if (p.ObstructionRatio < 0 || p.ObstructionRatio >= 1) return "obstruction ratio must be 0 .. 1";
  if (p.WavelengthNm < 200 || p.WavelengthNm > 2000) return "wavelength must be 200 .. 2000 nm";
  if (p.PixelUm < 0) return "pixel size must not be negative";
  // Mirrors lie within a few units of the sphere; beyond this a conic is a typing error.
  if (p.ConicTarget < -100 || p.ConicTarget > 100) return "target conic must be -100 .. 100";
  return std::string();
}

// A given radius wins; otherwise it is twice the focal length, so f = 1200 gives 2400.
double EffectiveRocMm(const TTaviProfile& p) { return p.RocMm > 0 ? p.RocMm : 2 * p.FocalMm; }

std::string ProfileChanges(const TTaviProfile& then, const TTaviProfile& now) {
  std::vector<std::string> changes;
  auto texts = [&](const char* label, const std::string& a, const std::string& b) {
    // Values are compared as they would be printed, so a difference beyond FloatText's 15 digits
    // is not reported as a change.
    if (a != b) changes.push_back(std::string(label) + " " + a + " -> " + b);
  };
  auto numbers = [&](const char* label, double TTaviProfile::*field) {
    texts(label, FloatText(then.*field), FloatText(now.*field));
  };
  numbers("D", &TTaviProfile::DiameterMm);
  numbers("f", &TTaviProfile::FocalMm);
  // Compares the radius in effect, not the stored field. With RocMm at 0, changing f from 1000 to
  // 1200 also reports "ROC 2000 -> 2400", while entering 2400 explicitly for f = 1200 reports
  // nothing.
  texts("ROC", FloatText(EffectiveRocMm(then)), FloatText(EffectiveRocMm(now)));
  numbers("conic", &TTaviProfile::ConicTarget);
  numbers("obstruction", &TTaviProfile::ObstructionRatio);
  numbers("lambda", &TTaviProfile::WavelengthNm);
  texts("test", TestTypeText(then.TestType), TestTypeText(now.TestType));
  numbers("pixel", &TTaviProfile::PixelUm);
  texts("channel", then.Channel, now.Channel);
  return JoinText(changes, ", ");
}

std::string TestTypeText(TTaviTestType type) {
  switch (type) {
    case lttSinglePass: return "singlepass";
    case lttCoc: return "coc";
    // Covers lttAutocollimation and any value outside the enumeration.
    default: return "autocollimation";
  }
}

TTaviTestType ParseTestType(std::string_view text, TTaviTestType def) {
  if (SameText(text, "singlepass")) return lttSinglePass;
  if (SameText(text, "autocollimation")) return lttAutocollimation;
  if (SameText(text, "coc")) return lttCoc;
  return def;
}

// The section name comes from the caller, so a profile can also be embedded in another INI file.
void WriteProfileSection(TTaviIniFile& ini, std::string_view section, const TTaviProfile& p) {
  ini.WriteString(section, "Name", p.Name);
  ini.WriteString(section, "DiameterMm", FloatText(p.DiameterMm));
  ini.WriteString(section, "FocalMm", FloatText(p.FocalMm));
  ini.WriteString(section, "RocMm", FloatText(p.RocMm));
  ini.WriteString(section, "ConicTarget", FloatText(p.ConicTarget));
  ini.WriteString(section, "ObstructionRatio", FloatText(p.ObstructionRatio));
  ini.WriteString(section, "WavelengthNm", FloatText(p.WavelengthNm));
  ini.WriteString(section, "TestType", TestTypeText(p.TestType));
  ini.WriteString(section, "PixelUm", FloatText(p.PixelUm));
  ini.WriteString(section, "Channel", p.Channel);
  // Only when named, so that a profile without one keeps its older file form.
  if (!p.ReferenceMap.empty()) ini.WriteString(section, "ReferenceMap", p.ReferenceMap);
  if (!p.ReferenceDate.empty()) ini.WriteString(section, "ReferenceDate", p.ReferenceDate);
}

TTaviProfile ReadProfileSection(const TTaviIniFile& ini, std::string_view section) {
  const TTaviProfile d = DefaultProfile();
  TTaviProfile p = d;
  auto number = [&](std::string_view key, double def) {
    // A missing, empty or malformed number falls back to the field's default instead of failing
    // the whole load.
    return ParseFloatText(ini.ReadString(section, key), def);
  };
  p.Name = ini.ReadString(section, "Name", d.Name);
  p.DiameterMm = number("DiameterMm", d.DiameterMm);
  p.FocalMm = number("FocalMm", d.FocalMm);
  p.RocMm = number("RocMm", d.RocMm);
  p.ConicTarget = number("ConicTarget", d.ConicTarget);
  p.ObstructionRatio = number("ObstructionRatio", d.ObstructionRatio);
  p.WavelengthNm = number("WavelengthNm", d.WavelengthNm);
  p.TestType = ParseTestType(ini.ReadString(section, "TestType"), lttAutocollimation);
  p.PixelUm = number("PixelUm", d.PixelUm);
  p.Channel = ini.ReadString(section, "Channel", d.Channel);
  p.ReferenceMap = ini.ReadString(section, "ReferenceMap");
  p.ReferenceDate = ini.ReadString(section, "ReferenceDate");
  return p;
}

std::string ProfilesFolder() {
  std::string dir = ProgramConfigSubdir("TaviAnalyser") + "Profiles/";
  // The folder is created on each call, so loading or listing profiles creates it as well.
  ForceDirectories(dir);
  return dir;
}

std::string ProfileFileName(const std::string& name) {
  // The name "M1/a" is stored in "M1_a.ini"; the Name key inside the file keeps the original
  // spelling.
  return ProfilesFolder() + SafeFileName(name) + ".ini";
}

bool SaveProfile(const TTaviProfile& profile, std::string& message) {
  message = ValidateProfile(profile);
  if (!message.empty()) return false;
  // ValidateProfile does not look at the name, and SafeFileName would turn a blank one into "_",
  // so it is refused here.
  if (Trim(profile.Name).empty()) {
    message = "the profile needs a name";
    return false;
  }
  TTaviIniFile ini;
  WriteProfileSection(ini, kProfileSection, profile);
  return ini.SaveFile(ProfileFileName(profile.Name), message);
}

bool LoadProfile(const std::string& name, TTaviProfile& profile) {
  // Resets the result first: after a failure the caller holds the defaults, not the profile from
  // before.
  profile = DefaultProfile();
  std::string path = ProfileFileName(name);
  TTaviIniFile ini;
  if (!FileExists(path) || !ini.LoadFile(path)) return false;
  profile = ReadProfileSection(ini, kProfileSection);
  return true;
}

void ListProfiles(std::vector<std::string>& list) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(ProfilesFolder(), ec)) {
    std::string path = entry.path().string();
    if (!entry.is_regular_file(ec) || ExtractFileExt(path) != ".ini") continue;
    TTaviIniFile ini;
    ini.LoadFile(path);
    // A file without a Name entry is listed under its file name.
    names.push_back(ini.ReadString(kProfileSection, "Name", BaseNameWithoutExt(path)));
  }
  // Case-insensitive order; ties by exact text so the order never depends on the folder scan.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = LowerCase(a), lb = LowerCase(b);
    return la != lb ? la < lb : a < b;
  });
  // unique removes adjacent duplicates only, so it relies on the sort above. "A" and "a" remain
  // two entries.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  list = std::move(names);
}
