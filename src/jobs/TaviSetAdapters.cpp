/*
 * Converts between a job and the INI set of an evaluation module, in both directions. Writing
 * checks the job with SetRefusal and then builds the INI in memory in layers: the stored sections
 * of the set last read, version keys, calibration, profile and image sections, so that a later
 * layer overrides an earlier one, and the file is saved last. Reading finds the module by the file
 * extension and splits the INI into profile, images and remaining options, which the next write
 * puts back as the first layer. TakeOverSet wraps ReadSet, which clears the job, and therefore
 * copies beforehand what it must restore or merge afterwards.
 */
#include "jobs/TaviSetAdapters.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviNames.h"
#include "common/TaviText.h"
#include "jobs/TaviJobImageLoad.h"
#include "jobs/TaviSetConvert.h"
#include "jobs/TaviSetProfiles.h"
#include "modules/TaviModules.h"

namespace {

// The key of an image section that tells the module the image is calibrated
// already (a stack of calibrated frames): the set's calibration is not for it.
constexpr const char* kCalibratedKey = "Calibrated";

// An empty text is no number here, and a sign or a space fails too, so callers can test the form
// before they parse.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Image" followed by a decimal number: the image sections of a set.
bool IsImageSectionName(std::string_view name) {
  return name.size() > 5 && StartsWithText(name, "Image") && AllDigits(name.substr(5));
}

std::string ImageSection(int k) { return "Image" + std::to_string(k); }

int UsedImageCount(const TTaviJob& job) {
  return static_cast<int>(std::count_if(job.Images.begin(), job.Images.end(), IsUsedImage));
}

// The ten checks a job must pass before it is written as the module's set.
std::string SetRefusal(const TTaviJob& job, TTaviModuleId module) {
  // The first failing check gives the text, and an empty text means the job may be written. A
  // module without a set extension ends here, before its profile is looked at.
  const TTaviModuleDef& def = ModuleDef(module);
  if (def.SetExt.empty()) return def.Caption + " has no set file";
  std::string m = ValidateProfile(job.Profile);
  if (!m.empty()) return "profile: " + m;
  TTaviTestType t = job.Profile.TestType;
  if (module == lmRonchi && t == lttCoc)
    return "the Ronchi test of the module is at the focus (single pass or autocollimation), not "
           "at the centre of curvature";
  if (module == lmFoucault && t != lttCoc)
    return "the Foucault test of the module is at the centre of curvature";
  if (module == lmRoddier && t == lttCoc)
    return "the Roddier test of the module is a star test at the focus (single pass or "
           "autocollimation), not at the centre of curvature";
  // Written as a negated comparison so that a NaN pixel size is refused as well as zero and
  // negative ones.
  if (module == lmRoddier && !(job.Profile.PixelUm > 0))
    return "the Roddier test needs the camera pixel size of the profile";
  // The limits apply to used images only: a Ronchi job of 10 images with 3 rejected counts 7 and
  // passes the limit of 8.
  int used = UsedImageCount(job);
  if (module == lmRonchi && used > 8)
    return Format("the Ronchi test takes at most %d images (the job uses %d)", 8, used);
  if (module == lmSH && used > 200)
    return Format("the Shack-Hartmann test takes at most %d images (the job uses %d)", 200, used);
  if (module == lmFoucault && used > 40)
    return Format("the Foucault test takes at most %d images (the job uses %d)", 40, used);
  if (module == lmRoddier && used < 2) return "the Roddier test needs an INTRA and an EXTRA image";
  return std::string();
}

void WriteStoredCopy(TTaviIniFile& ini, const TTaviJob& job) {
  for (const auto& [name, lines] : job.SetSections) {
    // The section is added before its lines, so one that holds no lines still gets into the INI.
    ini.AddSection(name);
    for (const std::string& line : lines)
      if (HasLineKey(line)) ini.WriteString(name, NameOfLine(line), ValueOfLine(line));
  }
}

// Must run after the stored copy, because it only fills gaps: a version the copied set brought
// stays. For Ronchi a number below 1 counts as missing, so 0 becomes 1 while 2 is kept.
void WriteVersionKeys(TTaviIniFile& ini, TTaviModuleId module) {
  auto writeMissing = [&](const char* section, const char* key, const char* value) {
    if (!ini.ValueExists(section, key)) ini.WriteString(section, key, value);
  };
  switch (module) {
    case lmRonchi:
      if (ini.ReadInteger("Set", "Version", 0) < 1) ini.WriteString("Set", "Version", "1");
      break;
    case lmIF: writeMissing("IFSet", "Version", "1"); break;
    case lmSH: writeMissing("SHSet", "Version", "1"); break;
    case lmFoucault: writeMissing("FoucaultSet", "Version", "1"); break;
    case lmRoddier:
      writeMissing("Set", "Format", "TaviRoddierSet");
      writeMissing("Set", "Version", "1");
      break;
    default: break;
  }
}

// A master path relative to the set's folder, with parent-folder steps.
std::string RelativeToSetFolder(const std::string& setDir, const std::string& path) {
  // Works on the path text alone: /jobs/m/flat.fits seen from /jobs/a/sets gives
  // ../../m/flat.fits. The result is empty when no relative path exists, for instance between
  // different roots, and then the full path is used.
  std::filesystem::path rel =
      std::filesystem::path(ExpandFileName(path)).lexically_relative(ExpandFileName(setDir));
  return rel.empty() ? ExpandFileName(path) : rel.string();
}

// A set whose images are all calibrated already asks for no calibration, so
// that a module which does not read the per-image mark cannot apply it twice.
void WriteNoCalibration(TTaviIniFile& ini, TTaviModuleId module) {
  // Roddier keeps its masters in one section and the switch in another, so only the masters'
  // section is erased and the other Registration keys survive. The other modules have both in
  // Dark. Erasing first removes masters that came with the stored copy.
  if (module == lmRoddier) {
    ini.EraseSection("Calibration");
    ini.WriteString("Registration", "PhotometricCalibration", "0");
    return;
  }
  ini.EraseSection("Dark");
  ini.WriteString("Dark", "Enabled", "0");
}

void WriteCalibration(TTaviIniFile& ini, const TTaviJob& job, TTaviModuleId module,
                      const std::string& setDir) {
  // The key names run parallel to job.Masters, so the same index kind picks the master and its
  // key.
  const auto& keys = MasterKindKeys();
  if (module == lmRoddier) {
    ini.EraseSection("Calibration");
    ini.AddSection("Calibration");
    int frames = 0;
    for (size_t kind = 0; kind < job.Masters.size(); ++kind) {
      if (job.Masters[kind].empty()) continue;
      ini.WriteString("Calibration", std::string(keys[kind]) + "1", job.Masters[kind]);
      ++frames;
    }
    // Frames is the number of masters written, not of the kinds: with two masters set and the
    // others empty it is 2.
    ini.WriteInteger("Calibration", "Frames", frames);
    ini.WriteString("Registration", "PhotometricCalibration", "1");
    return;
  }
  ini.EraseSection("Dark");
  ini.WriteString("Dark", "Enabled", "1");
  ini.WriteString("Dark", "File", job.Masters[0]);
  // Index 0 has its own key File above, so the numbered keys start with kind 1. Here the path is
  // stored relative to the set's folder, which lets set and masters move together.
  for (size_t kind = 1; kind < job.Masters.size(); ++kind)
    if (!job.Masters[kind].empty())
      ini.WriteString("Dark", std::string(keys[kind]) + "1",
                      RelativeToSetFolder(setDir, job.Masters[kind]));
}

// PairIds (decimal, 1 or more) of the Roddier images for which both an INTRA
// and an EXTRA image are used.
std::set<std::string> CompleteRoddierPairs(const TTaviJob& job) {
  // Collects entries such as "1|intra" and adds a pair once both its sides are there, in whichever
  // order they come. Images 1 intra, 2 intra, 1 extra give only pair 1. Pairs are compared as
  // text, so "01" and "1" are different pairs.
  std::set<std::string> sides, pairs;
  for (size_t i = 0; i < job.Images.size(); ++i) {
    if (!IsUsedImage(job.Images[i])) continue;
    std::string pair = job.ImageSetting(static_cast<int>(i), "PairId");
    int id = 0;
    if (!AllDigits(pair) || !TryParseInt(pair, id) || id < 1) continue;
    sides.insert(pair + "|" + LowerCase(job.ImageSetting(static_cast<int>(i), "Side")));
    if (sides.count(pair + "|intra") && sides.count(pair + "|extra")) pairs.insert(pair);
  }
  return pairs;
}

// Per image of the job: its file says it is calibrated already.
std::vector<bool> CalibratedImages(const TTaviJob& job) {
  // One entry for each job image, unused ones included, so that the index stays that of
  // job.Images. The file of an unused image is not examined, because the test of its use comes
  // first.
  std::vector<bool> calibrated(job.Images.size(), false);
  for (size_t i = 0; i < job.Images.size(); ++i)
    calibrated[i] =
        IsUsedImage(job.Images[i]) && ImageFileCalibrated(job.ImagePath(static_cast<int>(i)));
  return calibrated;
}

// The image sections of the used images; the number written.
int WriteSetImages(TTaviIniFile& ini, const TTaviJob& job, TTaviModuleId module,
                   const std::string& setDir, const std::vector<bool>& calibrated) {
  std::set<std::string> pairs;
  if (module == lmRoddier) pairs = CompleteRoddierPairs(job);
  std::string channel = ChannelText(ParseChannel(job.Profile.Channel));
  int n = 0;
  for (size_t i = 0; i < job.Images.size(); ++i) {
    const TTaviJobImage& img = job.Images[i];
    if (!IsUsedImage(img)) continue;
    // Sections are numbered by used images, not by job index: if the second of three images is
    // rejected, the first and third become Image1 and Image2.
    std::string s = ImageSection(++n);
    // Starts the section empty, so no key of another image that had this number can remain.
    ini.EraseSection(s);
    std::string file = job.ImagePath(static_cast<int>(i));
    if (module == lmRoddier) {
      std::string error;
      // A failed conversion throws, which ends the build before the INI is saved; WriteSet turns
      // the exception into its error text. Files that need no conversion come back under their own
      // path.
      file = ConvertToFits(file, setDir, error);
      if (file.empty()) throw TTaviError(error);
    }
    ini.WriteString(s, "File", file);
    for (const std::string& entry : img.Settings) {
      if (!HasLineKey(entry)) continue;
      std::string key = NameOfLine(entry), value = ValueOfLine(entry);
      if (SameText(Trim(key), "File")) continue;          // would replace the image's own path
      if (SameText(Trim(key), kCalibratedKey)) continue;  // the file's, written below
      // An image whose partner is missing or rejected loses its PairId but keeps its other
      // settings, so the set names complete pairs only.
      if (module == lmRoddier && SameText(Trim(key), "PairId") && !pairs.count(value)) continue;
      ini.WriteString(s, key, value);
    }
    // A profile channel that parses to a value other than 0 replaces the image's own; with 0 the
    // image's Channel stays and only a missing one is filled in.
    if (module == lmRonchi &&
        (ParseChannel(job.Profile.Channel) != 0 || !ini.ValueExists(s, "Channel")))
      ini.WriteString(s, "Channel", channel);
    if (calibrated[i]) ini.WriteString(s, kCalibratedKey, "1");
  }
  // Two complete pairs or more select multiframe, but only where Method is still blank, so a
  // method already in the INI wins. This has to follow the loop and the stored copy.
  if (module == lmRoddier && pairs.size() >= 2 && Trim(ini.ReadString("Set", "Method")).empty())
    ini.WriteString("Set", "Method", "multiframe");
  return n;
}

void BuildSet(TTaviIniFile& ini, const TTaviJob& job, TTaviModuleId module,
              const std::string& setDir) {
  // The stored sections are reused only for the module they were read from, since another module's
  // keys would not belong in this set.
  if (SameText(job.SetModule, ModuleDef(module).Name) && !job.SetSections.empty())
    WriteStoredCopy(ini, job);
  WriteVersionKeys(ini, module);
  const std::vector<bool> calibrated = CalibratedImages(job);
  // One uncalibrated used image is enough to require the masters. With three calibrated images and
  // one raw one, calibration is switched on and the three carry the Calibrated mark. Without
  // masters neither branch runs, and the calibration keys of the stored copy stay as they are.
  bool needed = false;
  for (size_t i = 0; i < job.Images.size(); ++i)
    needed = needed || (IsUsedImage(job.Images[i]) && !calibrated[i]);
  if (job.HasMasters()) {
    if (needed)
      WriteCalibration(ini, job, module, setDir);
    else
      WriteNoCalibration(ini, module);
  }
  WriteSetProfile(ini, module, job.Profile);
  int n = WriteSetImages(ini, job, module, setDir, calibrated);
  ini.WriteInteger(SetImagesSection(module), "Count", n);
  // Removes image sections above the new count: a job of 5 images with 3 used erases Image4 and
  // Image5.
  for (int k = n + 1; k <= static_cast<int>(job.Images.size()); ++k)
    ini.EraseSection(ImageSection(k));
}

// The Ronchi module keeps the channel per image: one channel for all of them
// is the profile's channel.
bool UniformRonchiChannel(const TTaviIniFile& ini, int count, int& channel) {
  // Compares parsed channels, so spellings that parse alike are equal and a missing key counts as
  // auto. The value in channel is meaningful only when the result is true; a set without images
  // returns false and leaves it untouched.
  if (count <= 0) return false;
  channel = ParseChannel(ini.ReadString("Image1", "Channel", "auto"));
  for (int k = 2; k <= count; ++k)
    if (ParseChannel(ini.ReadString(ImageSection(k), "Channel", "auto")) != channel) return false;
  return true;
}

void ReadSetImages(TTaviJob& job, const TTaviIniFile& ini, const std::string& setDir, int count,
                   bool dropChannel) {
  for (int k = 1; k <= count; ++k) {
    std::string s = ImageSection(k);
    std::vector<std::string> settings;
    // File becomes the image's path, and Calibrated is left out because writing determines it anew
    // from the image file. A uniform Channel is dropped since the profile holds it; kept here, it
    // would override a profile channel that parses to 0.
    for (const auto& [key, value] : ini.SectionValues(s)) {
      if (SameText(key, "File") || SameText(key, kCalibratedKey) ||
          (dropChannel && SameText(key, "Channel")))
        continue;
      settings.push_back(key + "=" + value);
    }
    job.AddImage(ResolveSetPath(setDir, ini.ReadString(s, "File")), settings);
  }
}

void ReadSetOptions(TTaviJob& job, const TTaviIniFile& ini, TTaviModuleId module,
                    const std::string& setDir) {
  std::string imagesSection = SetImagesSection(module);
  for (const std::string& section : ini.Sections()) {
    if (IsImageSectionName(section)) continue;
    const auto& entries = ini.SectionValues(section);
    if (entries.empty()) job.SetSection(section);  // an empty section survives too
    for (const auto& [key, raw] : entries) {
      // Count and the profile's keys are left out because BuildSet writes them from the job; a
      // stored copy could only be outdated.
      if (SameText(section, imagesSection) && SameText(key, "Count")) continue;
      if (IsProfileKey(module, section, key)) continue;
      std::string value = raw;
      // Relative paths are resolved now, because the next set may be written to another folder,
      // where they would point elsewhere.
      if (IsPathKey(key) && !value.empty()) value = ResolveSetPath(setDir, value);
      job.SetSection(section).push_back(key + "=" + value);
    }
  }
}

// Images listed in a set: its Count, but never beyond the image sections it
// has (a huge count would otherwise add millions of empty images).
int SetImageCount(const TTaviIniFile& ini, TTaviModuleId module) {
  int highest = 0;
  for (const std::string& name : ini.Sections()) {
    int k = 0;
    if (IsImageSectionName(name) && TryParseInt(name.substr(5), k)) highest = std::max(highest, k);
  }
  // Count=1000000 with Image1 to Image3 gives 3, Count=2 gives 2, and a negative or missing Count
  // gives 0.
  return std::clamp(ini.ReadInteger(SetImagesSection(module), "Count", 0), 0, highest);
}

}  // namespace

bool IsUsedImage(const TTaviJobImage& image) {
  return image.Use == liuUsed || image.Use == liuReference;
}

bool WriteSet(const TTaviJob& job, TTaviModuleId module, const std::string& path,
              std::string& error) {
  error = SetRefusal(job, module);
  if (!error.empty()) return false;
  try {
    // The folder must exist before BuildSet, which may put converted images below it. An exception
    // from any of these steps ends as error text and false.
    std::string setDir = ExtractFilePath(ExpandFileName(path));
    if (!ForceDirectories(setDir)) throw TTaviError("cannot create the folder " + setDir);
    TTaviIniFile ini;
    BuildSet(ini, job, module, setDir);
    return ini.SaveFile(path, error);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool WriteJobSet(const TTaviJob& job, TTaviModuleId module, std::string& setPath,
                 std::string& error) {
  setPath.clear();
  if (job.Folder.empty()) {
    error = "the job has no folder";
    return false;
  }
  // The file name is fixed, so each write replaces the module's previous set in this folder.
  std::string path = job.SetsFolder() + "job" + ModuleDef(module).SetExt;
  if (!WriteSet(job, module, path, error)) return false;
  setPath = path;
  return true;
}

bool ModuleOfSetFile(const std::string& path, TTaviModuleId& module) {
  std::string ext = ExtractFileExt(path);
  for (int i = 0; i < kModuleCount; ++i) {
    const TTaviModuleDef& def = ModuleDef(static_cast<TTaviModuleId>(i));
    // Modules without a set extension are passed over; otherwise a file without an extension would
    // match them. When nothing matches, module keeps its previous value.
    if (!def.SetExt.empty() && SameText(def.SetExt, ext)) {
      module = static_cast<TTaviModuleId>(i);
      return true;
    }
  }
  return false;
}

bool ReadSet(TTaviJob& job, const std::string& path, std::string& error) {
  if (!FileExists(path)) {
    error = "set not found: " + path;
    return false;
  }
  TTaviModuleId module;
  if (!ModuleOfSetFile(path, module)) {
    error = "unknown set: " + ExtractFileName(path);
    return false;
  }
  TTaviIniFile ini;
  if (!ini.LoadFile(path)) {
    error = "cannot read " + path;
    return false;
  }
  std::string setDir = ExtractFileDir(ExpandFileName(path));
  // The defaults come first so that fields the set has no key for still have a value. Up to
  // job.Clear() below only locals are filled, so a return with false leaves the job as it was.
  TTaviProfile p = DefaultProfile();
  p.Name = BaseNameWithoutExt(path);
  p.Channel = "auto";
  ReadSetProfile(ini, module, p);
  int count = SetImageCount(ini, module);
  int channel = 0;
  bool uniform = module == lmRonchi && UniformRonchiChannel(ini, count, channel);
  if (uniform) p.Channel = ChannelText(channel);

  std::string name = job.Name;
  double created = job.Created;
  job.Clear();
  job.Name = name.empty() ? p.Name : name;
  job.Created = created;
  job.Profile = p;
  // SetModule records whose sections are stored; BuildSet compares it before it copies them.
  job.Module = job.SetModule = ModuleDef(module).Name;
  job.SourceDir = IncludeTrailingSeparator(setDir);
  ReadSetImages(job, ini, setDir, count, uniform);
  ReadSetOptions(job, ini, module, setDir);
  return true;
}

// The old order leads: a matched image takes the set's content with the old quality, an unmatched
// used image is dropped, an unmatched rejected or stacked one is kept, and the set's new images
// follow. Old A used, B rejected, C used with a set of C and D give B, C, D and the result 1.
// oldPaths must run parallel to oldImages and be taken before ReadSet.
int MergeKeptImages(TTaviJob& job, const TTaviJobImages& oldImages,
                    const std::vector<std::string>& oldPaths) {
  std::vector<std::string> newPaths;
  for (size_t k = 0; k < job.Images.size(); ++k)
    newPaths.push_back(job.ImagePath(static_cast<int>(k)));
  std::vector<bool> matched(job.Images.size(), false);
  TTaviJobImages merged;
  int kept = 0;
  for (size_t j = 0; j < oldImages.size() && j < oldPaths.size(); ++j) {
    const TTaviJobImage& old = oldImages[j];
    // A new image already matched is skipped, so a path listed twice is paired one to one.
    size_t k = 0;
    while (k < newPaths.size() && (matched[k] || newPaths[k] != oldPaths[j])) ++k;
    if (k < newPaths.size()) {
      matched[k] = true;
      TTaviJobImage taken = job.Images[k];
      // Restores the reference mark. An old image that was rejected but is listed in the set keeps
      // the set's use instead.
      if (IsUsedImage(old)) taken.Use = old.Use;
      taken.Quality = old.Quality;
      merged.push_back(std::move(taken));
    } else if (!IsUsedImage(old)) {
      TTaviJobImage keep = old;
      keep.File = oldPaths[j];
      merged.push_back(std::move(keep));
      ++kept;
    }
  }
  for (size_t k = 0; k < job.Images.size(); ++k)
    if (!matched[k]) merged.push_back(job.Images[k]);
  job.Images = std::move(merged);
  return kept;
}

bool TakeOverSet(TTaviTakeOverContext& context, const std::string& path) {
  TTaviJob* job = context.OpenJob();
  if (!job) return false;
  // Everything up to ReadSet is copied while the job still has its old content and SourceDir; the
  // image paths could not be obtained in the same way afterwards.
  TTaviProfile oldProfile = job->Profile;
  std::string oldSourceDir = job->SourceDir;
  TTaviJobImages oldImages = job->Images;
  std::vector<std::string> oldPaths;
  for (size_t i = 0; i < oldImages.size(); ++i)
    oldPaths.push_back(job->ImagePath(static_cast<int>(i)));
  TTaviJobMasters masters = job->Masters;
  std::string calibInfo = job->CalibInfo;
  // A set carries no result: the evaluation the job holds stays until the
  // module produces a new one.
  std::string state = job->State, preset = job->Preset;
  std::vector<std::string> result = job->Result;

  std::string error;
  if (!ReadSet(*job, path, error)) {
    context.Log("set not taken over: " + error);
    return false;
  }
  int kept = MergeKeptImages(*job, oldImages, oldPaths);
  if (kept > 0)
    context.Log(
        Format("%d rejected / stacked image(s) of the job kept (they are not in a set)", kept));
  job->Masters = masters;
  job->CalibInfo = calibInfo;
  job->State = state;
  job->Preset = preset;
  job->Result = result;
  // Only a starting value: ReadSet has succeeded, so the extension is known and the call below
  // sets the module.
  TTaviModuleId module = lmRonchi;
  ModuleOfSetFile(path, module);
  job->Profile = ProfileAfterTakeOver(job->Profile, module, oldProfile);
  // ReadSet made the set's folder the SourceDir. A job that had one before goes back to it;
  // otherwise the set's folder stays.
  if (!oldSourceDir.empty()) job->RebaseImages(oldSourceDir);
  job->CheckImages();
  // A failed save is logged but does not undo the take-over: the open job already holds the new
  // content, so its owner is told and the result is true.
  bool saved = job->Save(error);
  if (!saved) context.Log("job not saved: " + error);
  context.Log("set taken over from " + path);
  context.JobChanged();
  return true;
}

bool IsPathKey(std::string_view key) {
  if (SameText(key, "File") || SameText(key, "CalFile") || SameText(key, "ImageFile")) return true;
  for (std::string_view prefix : {"FlatDark", "Dark", "Flat", "Bias"}) {
    // Needs a number of 1 or more after the prefix: Dark1 and FlatDark12 are paths, while Dark,
    // Dark0 and DarkScale are not.
    if (key.size() <= prefix.size() || !StartsWithText(key, prefix)) continue;
    std::string_view rest = key.substr(prefix.size());
    int n = 0;
    if (AllDigits(rest) && TryParseInt(rest, n) && n > 0) return true;
  }
  return false;
}

std::string ResolveSetPath(const std::string& dir, const std::string& value) {
  // An empty value stays empty; joined to dir it would turn into the folder itself.
  if (value.empty() || IsAbsolutePath(value)) return value;
  return ExpandFileName(IncludeTrailingSeparator(dir) + value);
}
