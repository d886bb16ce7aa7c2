#pragma once
// Instrument profiles: the optics under test, their defaults and checks,
// their INI section, and the folder of named profiles.

#include <string>
#include <string_view>
#include <vector>

#include "common/TaviTypes.h"

class TTaviIniFile;

struct TTaviProfile {
  std::string Name = "Default";
  double DiameterMm = 200;
  double FocalMm = 1000;
  double RocMm = 0;  // 0 or less: twice the focal length
  double ConicTarget = -1;
  double ObstructionRatio = 0;
  double WavelengthNm = 550;
  TTaviTestType TestType = lttAutocollimation;
  double PixelUm = 0;  // 0 = unknown
  std::string Channel = "auto";
  // The test stand's or the null system's own error as a wavefront map
  // (".wft"), subtracted from every result of the profile; empty: none. A
  // relative name is taken against the job folder.
  std::string ReferenceMap;
  std::string ReferenceDate;  // when that error was measured, as the user gives it

  bool operator==(const TTaviProfile&) const = default;
};

TTaviProfile DefaultProfile();
// The first rule the profile breaks, as the user is to read it; empty when valid.
std::string ValidateProfile(const TTaviProfile& profile);
double EffectiveRocMm(const TTaviProfile& profile);
// The fields that differ from then to now, as "D 300 -> 310, conic -1 -> 2450"
// (the name and the reference map aside: a result always takes the job's
// present reference); empty when none does.
std::string ProfileChanges(const TTaviProfile& then, const TTaviProfile& now);

// "singlepass", "coc", and "autocollimation" for every other value.
std::string TestTypeText(TTaviTestType type);
// Case-insensitive; def for any other text.
TTaviTestType ParseTestType(std::string_view text, TTaviTestType def);

// The ten profile keys of a section, in their file order, then the
// reference map's two keys when the profile names one.
void WriteProfileSection(TTaviIniFile& ini, std::string_view section, const TTaviProfile& p);
// Missing or unreadable keys take the default profile's values.
TTaviProfile ReadProfileSection(const TTaviIniFile& ini, std::string_view section);

// The named profiles live in the configuration folder; the folder is created.
std::string ProfilesFolder();
std::string ProfileFileName(const std::string& name);
[[nodiscard]] bool SaveProfile(const TTaviProfile& profile, std::string& message);
// False (and the default profile) when no file of that name exists.
bool LoadProfile(const std::string& name, TTaviProfile& profile);
// Names of every saved profile, sorted without regard to case.
void ListProfiles(std::vector<std::string>& list);
