/*
 * Translates each module's set layout into one TSimSet and checks whether it can be evaluated. The
 * INI is the source: ParseSimSet derives the profile and the image list from it, on loading and
 * again after edits. ReadSimSet has to come first, since it sets the path that image files and the
 * title are derived from. SaveSimSet writes the INI alone, so changes made directly to the profile
 * or the images are not saved.
 */
#include "sim/TaviSimSet.h"

#include "common/TaviFiles.h"
#include "common/TaviNames.h"
#include "common/TaviText.h"
#include "modules/TaviModules.h"

namespace {

double Num(const TTaviIniFile& ini, const char* section, const char* key, double def) {
  return ini.ReadFloat(section, key, def);
}

// Yields the TestType codes of TSimProfile; empty or unknown text gives the caller's default.
int TestTypeOfText(const std::string& text, int def) {
  std::string t = Trim(text);
  if (SameText(t, "singlepass")) return 0;
  if (SameText(t, "autocollimation")) return 1;
  if (SameText(t, "coc")) return 2;
  return def;
}

// Both layouts share the [Instrument] keys and differ in the name of the double-pass switch and in
// the pixel size. Obstruction is a percentage here: 20 becomes a ratio of 0.2. With RocMm at 0,
// EffectiveRocMm returns twice the focal length, 2000 for 1000.
void ReadRonchiOrRoddier(const TTaviIniFile& ini, bool roddier, TSimProfile& p) {
  p.DiameterMm = Num(ini, "Instrument", "ApertureMm", 200);
  p.FocalMm = Num(ini, "Instrument", "FocalLengthMm", 1000);
  p.RocMm = 0;
  p.ObstructionRatio = Num(ini, "Instrument", "ObstructionPct", 0) / 100;
  p.WavelengthNm = Num(ini, "Instrument", "WavelengthNm", 550);
  const char* doubleKey = roddier ? "Autocollimation" : "DoublePass";
  p.TestType = ini.ReadString("Instrument", doubleKey) == "1" ? 1 : 0;
  if (roddier) p.PixelUm = Num(ini, "Instrument", "PixelSizeUm", 0);
}

// The one layout read here with a title of its own. Its obstruction is already a ratio and must
// not be divided by 100.
void ReadIF(const TTaviIniFile& ini, const std::string& path, TSimProfile& p) {
  p.Title = ini.ReadString("Optics", "Title", BaseNameWithoutExt(path));
  p.DiameterMm = Num(ini, "Optics", "DiameterMm", 200);
  p.FocalMm = Num(ini, "Optics", "FocalMm", 1000);
  p.RocMm = Num(ini, "Optics", "RocMm", 0);
  p.ConicTarget = Num(ini, "Optics", "ConicTarget", -1);
  p.ObstructionRatio = Num(ini, "Optics", "ObstructionRatio", 0);
  p.WavelengthNm = Num(ini, "Optics", "WavelengthNm", 550);
  p.TestType = TestTypeOfText(ini.ReadString("Optics", "TestType"), 1);
  // Parsing and formatting again brings the text to the same wording that ChannelText gives for
  // the numeric channels of other layouts.
  p.Channel = ChannelText(ParseChannel(ini.ReadString("Options", "Channel", "auto")));
}

void ReadSH(const TTaviIniFile& ini, TSimProfile& p) {
  p.PixelUm = Num(ini, "Sensor", "PixelUm", 0);
  p.WavelengthNm = Num(ini, "Sensor", "WavelengthNm", 550);
  p.DiameterMm = Num(ini, "System", "DiameterMm", 200);
  int mode = ini.ReadInteger("System", "TestMode", 0);
  // Mode numbers other than 1 and 2 count as single pass.
  p.TestType = mode == 1 ? 1 : mode == 2 ? 2 : 0;
  // At the centre of curvature the key FocalMm holds the radius: 2000 gives RocMm 2000 and FocalMm
  // 1000. In the other modes it is the focal length itself.
  if (p.TestType == 2) {
    p.RocMm = Num(ini, "System", "FocalMm", 0);
    p.FocalMm = p.RocMm * 0.5;
  } else {
    p.FocalMm = Num(ini, "System", "FocalMm", 1000);
    p.RocMm = 0;
  }
  p.ObstructionRatio = Num(ini, "System", "ObstructionPct", 0) / 100;
  p.ConicTarget = Num(ini, "System", "ConicTarget", -1);
  p.Channel = ChannelText(ini.ReadInteger("Options", "Channel", 0));
}

void ReadFoucault(const TTaviIniFile& ini, TSimProfile& p) {
  p.DiameterMm = Num(ini, "Mirror", "DiameterMm", 200);
  p.RocMm = Num(ini, "Mirror", "RocMm", 0);
  // This layout stores only the radius, so the focal length is derived: 2400 gives 1200.
  p.FocalMm = p.RocMm * 0.5;
  p.ConicTarget = Num(ini, "Mirror", "ConicTarget", -1);
  double obstruction = Num(ini, "Mirror", "ObstructionMm", 0);
  // Obstruction is given in millimetres: 50 on a 200 mm mirror is 0.25. The test avoids dividing
  // by a zero diameter, which SimSetProblem refuses later.
  p.ObstructionRatio = p.DiameterMm > 0 ? obstruction / p.DiameterMm : 0;
  p.WavelengthNm = Num(ini, "Mirror", "WavelengthNm", 550);
  p.Channel = ChannelText(ini.ReadInteger("Images", "Channel", 0));
  p.TestType = 2;
}

// Relative names count from the set's folder, not the working directory. An empty value is
// returned as it is, since joining it would yield the folder itself.
std::string ResolvePath(const std::string& dir, const std::string& value) {
  if (value.empty() || IsAbsolutePath(value)) return value;
  return ExpandFileName(IncludeTrailingSeparator(dir) + value);
}

}  // namespace

// Section and key must match what the readers above look up, or an edit would leave the profile
// unchanged. The tables are static, so the returned reference stays valid.
const std::vector<TSimEditKey>& SimEditKeys(TTaviModuleId module) {
  static const std::vector<TSimEditKey> kRonchi = {
      {"Instrument", "ApertureMm", "Aperture [mm]"},
      {"Instrument", "FocalLengthMm", "Focal length [mm]"},
      {"Instrument", "ObstructionPct", "Obstruction [%]"},
      {"Instrument", "WavelengthNm", "Wavelength [nm]"}};
  static const std::vector<TSimEditKey> kIF = {{"Optics", "DiameterMm", "Diameter [mm]"},
                                               {"Optics", "FocalMm", "Focal length [mm]"},
                                               {"Optics", "RocMm", "Radius of curvature [mm]"},
                                               {"Optics", "WavelengthNm", "Wavelength [nm]"}};
  static const std::vector<TSimEditKey> kSH = {{"System", "DiameterMm", "Diameter [mm]"},
                                               {"System", "FocalMm", "Focal length [mm]"},
                                               {"Sensor", "PixelUm", "Lenslet pixel [um]"},
                                               {"Sensor", "WavelengthNm", "Wavelength [nm]"}};
  static const std::vector<TSimEditKey> kFoucault = {
      {"Mirror", "DiameterMm", "Diameter [mm]"},
      {"Mirror", "RocMm", "Radius of curvature [mm]"},
      {"Mirror", "WavelengthNm", "Wavelength [nm]"}};
  static const std::vector<TSimEditKey> kRoddier = {
      {"Instrument", "ApertureMm", "Aperture [mm]"},
      {"Instrument", "FocalLengthMm", "Focal length [mm]"},
      {"Instrument", "PixelSizeUm", "Pixel size [um]"},
      {"Instrument", "WavelengthNm", "Wavelength [nm]"}};
  switch (module) {
    case lmIF: return kIF;
    case lmSH: return kSH;
    case lmFoucault: return kFoucault;
    case lmRoddier: return kRoddier;
    default: return kRonchi;
  }
}

std::string SimImagesSection(TTaviModuleId module) { return module == lmRonchi ? "Set" : "Images"; }

// set.Path and set.Ini must be filled in before the call. Profile and images are rebuilt from
// nothing, so repeated calls don't accumulate, but a list from SetSimImages is lost.
void ParseSimSet(TTaviModuleId module, TSimSet& set) {
  set.Module = module;
  set.Profile = TSimProfile();
  const TTaviIniFile& ini = set.Ini;
  switch (module) {
    case lmIF: ReadIF(ini, set.Path, set.Profile); break;
    case lmSH: ReadSH(ini, set.Profile); break;
    case lmFoucault: ReadFoucault(ini, set.Profile); break;
    case lmRoddier: ReadRonchiOrRoddier(ini, true, set.Profile); break;
    default: ReadRonchiOrRoddier(ini, false, set.Profile); break;
  }
  // Covers the layouts without a title as well as a title left blank.
  if (set.Profile.Title.empty()) set.Profile.Title = BaseNameWithoutExt(set.Path);

  set.Images.clear();
  std::string dir = ExtractFilePath(set.Path);
  int count = ini.ReadInteger(SimImagesSection(module), "Count", 0);
  // Sections are numbered from 1. Each one up to Count adds an entry, even without a File key, so
  // a gap is not silently skipped.
  for (int k = 1; k <= count; ++k) {
    std::string section = "Image" + std::to_string(k);
    TSimImage image;
    for (const auto& [key, value] : ini.SectionValues(section)) {
      // Keys other than File are kept in order as text, for lookups such as SimImageCalibrated.
      if (SameText(key, "File"))
        image.File = ResolvePath(dir, value);
      else
        image.Settings.emplace_back(key, value);
    }
    set.Images.push_back(image);
  }
}

bool ReadSimSet(TTaviModuleId module, const std::string& path, TSimSet& set, std::string& error) {
  const TTaviModuleDef& def = ModuleDef(module);
  if (!FileExists(path)) {
    error = "set not found: " + path;
    return false;
  }
  // The extension alone tells whose set it is; the content is not compared with the module.
  if (!SameText(ExtractFileExt(path), def.SetExt)) {
    error = "not a " + def.SetExt + " set: " + path;
    return false;
  }
  // Made absolute before parsing, because the image paths are resolved against this folder.
  set.Path = ExpandFileName(path);
  if (!set.Ini.LoadFile(set.Path)) {
    error = "cannot read the set " + path;
    return false;
  }
  ParseSimSet(module, set);
  return true;
}

// Lists the kinds of master by name only; whether the files exist is not checked here.
std::string SimCalibration(const TSimSet& set) {
  const TTaviIniFile& ini = set.Ini;
  const bool roddier = set.Module == lmRoddier;
  const char* section = roddier ? "Calibration" : "Dark";
  // The Roddier switch is in [Registration] although its files are in [Calibration]; the others
  // keep both in [Dark]. Any value but "1" means no calibration, even with files listed.
  if (roddier ? ini.ReadString("Registration", "PhotometricCalibration") != "1"
              : ini.ReadString("Dark", "Enabled") != "1")
    return std::string();
  const std::pair<const char*, const char*> kinds[] = {{roddier ? "Dark1" : "File", "dark"},
                                                       {"Flat1", "flat"},
                                                       {"FlatDark1", "flat dark"},
                                                       {"Bias1", "bias"}};
  std::vector<std::string> used;
  for (const auto& [key, name] : kinds)
    if (!Trim(ini.ReadString(section, key)).empty()) used.push_back(name);
  return JoinText(used, ", ");
}

bool SimImageCalibrated(const TSimImage& image) {
  // The first Calibrated key decides; without one the image counts as uncalibrated.
  for (const auto& [key, value] : image.Settings)
    if (SameText(key, "Calibrated")) return Trim(value) == "1";
  return false;
}

// Replaces the list in memory and leaves the INI alone. Call it after ApplySimEdits, whose new
// parse would bring back the images of the INI. The entries have no settings, so none counts as
// calibrated.
void SetSimImages(TSimSet& set, const std::vector<std::string>& files) {
  set.Images.clear();
  for (const std::string& f : files) set.Images.push_back({ExpandFileName(f), {}});
}

void ApplySimEdits(TSimSet& set, const std::string& edits) {
  for (const std::string& raw : SplitText(edits, ';')) {
    std::string edit = Trim(raw);
    size_t slash = edit.find('/');
    size_t eq = edit.find('=');
    // Malformed edits are skipped without a message. With "=" before "/" the key length below
    // would wrap round to a huge number.
    if (slash == std::string::npos || eq == std::string::npos || eq < slash) continue;
    // In "Optics/RocMm=2400" the slash is at 6 and the equals sign at 12, so the key has 12 - 6 -
    // 1 = 5 characters. Only the first of each sign separates, so a value may contain both, but
    // not ";".
    set.Ini.WriteString(Trim(edit.substr(0, slash)), Trim(edit.substr(slash + 1, eq - slash - 1)),
                        edit.substr(eq + 1));
  }
  // Parsed once after all edits, so that the profile and the images match the INI again.
  ParseSimSet(set.Module, set);
}

bool SaveSimSet(const TSimSet& set, std::string& error) {
  if (set.Path.empty()) {
    error = "no set file";
    return false;
  }
  return set.Ini.SaveFile(set.Path, error);
}

// Returns the first problem found: the checks common to all modules come first, then the limits of
// the module. It looks at the profile and images in memory, so it belongs after edits and image
// replacement.
std::string SimSetProblem(const TSimSet& set) {
  const TSimProfile& p = set.Profile;
  int used = static_cast<int>(set.Images.size());
  if (p.DiameterMm <= 0) return "the diameter must be greater than 0";
  if (p.WavelengthNm <= 0) return "the wavelength must be greater than 0";
  if (used == 0) return "the set lists no images";
  // One missing file refuses the whole set, and the message names the first.
  for (const TSimImage& image : set.Images)
    if (!FileExists(image.File)) return "image not found: " + image.File;
  switch (set.Module) {
    case lmRonchi:
      if (p.TestType == 2) return "the Ronchi test is made at the focus";
      if (used > 8) return Format("at most %d images (the set has %d)", 8, used);
      break;
    case lmSH:
      if (used > 200) return Format("at most %d images (the set has %d)", 200, used);
      break;
    case lmFoucault:
      if (used > 40) return Format("at most %d images (the set has %d)", 40, used);
      break;
    case lmRoddier:
      // The pixel size defaults to 0 when its key is absent, so a missing key ends up here as
      // well.
      if (p.PixelUm <= 0) return "the pixel size is missing";
      if (used < 2) return "an INTRA and an EXTRA image are needed";
      break;
    default: break;
  }
  return std::string();
}
