/*
 * Translates an instrument profile to and from the ini sections of five evaluation modules, with
 * one writer and one reader per module, and merges a profile read back with the one the job holds.
 * WriteSetProfile and ReadSetProfile choose the pair by module id; for another id they write
 * nothing and leave the profile untouched. The key tables name the same keys as the pairs, so a
 * key added to a pair must be added to its table too, or IsProfileKey will not know it. Readers
 * reset or derive lengths their file lacks, and ProfileAfterTakeOver repairs that from the job's
 * profile.
 */
#include "jobs/TaviSetProfiles.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "common/TaviIni.h"
#include "common/TaviNames.h"
#include "common/TaviText.h"

namespace {

using TKey = std::pair<const char*, const char*>;  // section, key

// The lists are function-local statics that never change, so the returned reference stays valid. A
// module without a profile gets the empty list, which makes IsProfileKey false for every key.
const std::vector<TKey>& ProfileKeys(TTaviModuleId module) {
  static const std::vector<TKey> none;
  static const std::vector<TKey> ronchi = {{"Instrument", "ApertureMm"},
                                           {"Instrument", "FocalLengthMm"},
                                           {"Instrument", "ObstructionPct"},
                                           {"Instrument", "WavelengthNm"},
                                           {"Instrument", "DoublePass"}};
  static const std::vector<TKey> interferograms = {
      {"Optics", "Title"},        {"Optics", "DiameterMm"},  {"Optics", "FocalMm"},
      {"Optics", "RocMm"},        {"Optics", "ConicTarget"}, {"Optics", "ObstructionRatio"},
      {"Optics", "WavelengthNm"}, {"Optics", "TestType"},    {"Options", "Channel"},
      {"Optics", "MirrorName"},   {"Optics", "RotationDeg"}};
  static const std::vector<TKey> shackHartmann = {
      {"Sensor", "PixelUm"},    {"Sensor", "WavelengthNm"},   {"System", "DiameterMm"},
      {"System", "FocalMm"},    {"System", "ObstructionPct"}, {"System", "ConicTarget"},
      {"System", "TestMode"},   {"Options", "Channel"},       {"System", "MirrorName"},
      {"System", "RotationDeg"}};
  static const std::vector<TKey> foucault = {
      {"Mirror", "DiameterMm"},    {"Mirror", "RocMm"},        {"Mirror", "ConicTarget"},
      {"Mirror", "ObstructionMm"}, {"Mirror", "WavelengthNm"}, {"Images", "Channel"},
      {"Mirror", "MirrorName"},    {"Mirror", "RotationDeg"}};
  static const std::vector<TKey> roddier = {
      {"Instrument", "ApertureMm"},     {"Instrument", "FocalLengthMm"},
      {"Instrument", "PixelSizeUm"},    {"Instrument", "WavelengthNm"},
      {"Instrument", "ObstructionPct"}, {"Instrument", "Autocollimation"}};
  switch (module) {
    case lmRonchi: return ronchi;
    case lmIF: return interferograms;
    case lmSH: return shackHartmann;
    case lmFoucault: return foucault;
    case lmRoddier: return roddier;
    default: return none;
  }
}

// Reads numbers of one section: a missing or unreadable value gives def.
struct TSectionReader {
  // Held by reference, so a reader must not outlive the ini file it was made for; the Read
  // functions below keep theirs as locals.
  const TTaviIniFile& ini;
  std::string_view section;
  double Number(std::string_view key, double def) const {
    return ParseFloatText(ini.ReadString(section, key), def);
  }
  // A missing key reads as false, so a file without DoublePass or Autocollimation gives a
  // single-pass test.
  bool Flag(std::string_view key) const { return ini.ReadBool(section, key, false); }
};

void WriteNumber(TTaviIniFile& ini, std::string_view s, std::string_view key, double v) {
  ini.WriteString(s, key, FloatText(v));
}

// Written as text that TSectionReader::Flag reads back through ReadBool.
const char* Flag(bool on) { return on ? "1" : "0"; }

// The tests that can be made at the centre of curvature, with the mirror on
// its test stand, carry the mirror and the angle it was turned by there.
void WriteMirrorTurn(TTaviIniFile& ini, std::string_view s, const TTaviProfile& p) {
  ini.WriteString(s, "MirrorName", MirrorNameOf(p));
  WriteNumber(ini, s, "RotationDeg", p.RotationDeg);
}

// After the profile's name was read: a mirror of that name needs none of its own.
void ReadMirrorTurn(const TTaviIniFile& ini, std::string_view s, TTaviProfile& p) {
  p.MirrorName = ini.ReadString(s, "MirrorName");
  if (SameMirror(p.MirrorName, p.Name)) p.MirrorName.clear();
  p.RotationDeg = ParseFloatText(ini.ReadString(s, "RotationDeg"), 0);
}

void WriteRonchi(TTaviIniFile& ini, const TTaviProfile& p) {
  WriteNumber(ini, "Instrument", "ApertureMm", p.DiameterMm);
  WriteNumber(ini, "Instrument", "FocalLengthMm", p.FocalMm);
  // The file wants percent while the profile holds a ratio: 0.25 is written as 25, and ReadRonchi
  // divides by 100 again.
  WriteNumber(ini, "Instrument", "ObstructionPct", p.ObstructionRatio * 100);
  WriteNumber(ini, "Instrument", "WavelengthNm", p.WavelengthNm);
  // The flag has room for two test types only: whatever is not autocollimation is written as 0 and
  // reads back as single pass.
  ini.WriteString("Instrument", "DoublePass", Flag(p.TestType == lttAutocollimation));
}

void ReadRonchi(const TTaviIniFile& ini, TTaviProfile& p) {
  TSectionReader r{ini, "Instrument"};
  p.DiameterMm = r.Number("ApertureMm", 200);
  p.FocalMm = r.Number("FocalLengthMm", 1000);
  // The file has no radius of curvature, so an earlier value in p is dropped here;
  // ProfileAfterTakeOver brings the job's radius back when the focal length is unchanged.
  p.RocMm = 0;
  p.ObstructionRatio = r.Number("ObstructionPct", 0) / 100;
  p.WavelengthNm = r.Number("WavelengthNm", 550);
  p.TestType = r.Flag("DoublePass") ? lttAutocollimation : lttSinglePass;
}

void WriteInterferograms(TTaviIniFile& ini, const TTaviProfile& p) {
  ini.WriteString("Optics", "Title", p.Name);
  WriteNumber(ini, "Optics", "DiameterMm", p.DiameterMm);
  WriteNumber(ini, "Optics", "FocalMm", p.FocalMm);
  WriteNumber(ini, "Optics", "RocMm", EffectiveRocMm(p));
  WriteNumber(ini, "Optics", "ConicTarget", p.ConicTarget);
  // Stored as the plain ratio; unlike the Ronchi and Roddier files, nothing is scaled to percent
  // here.
  WriteNumber(ini, "Optics", "ObstructionRatio", p.ObstructionRatio);
  WriteNumber(ini, "Optics", "WavelengthNm", p.WavelengthNm);
  ini.WriteString("Optics", "TestType", TestTypeText(p.TestType));
  // Parsing and formatting again normalises the channel, so only a name that ChannelText produces
  // reaches the file.
  ini.WriteString("Options", "Channel", ChannelText(ParseChannel(p.Channel)));
  WriteMirrorTurn(ini, "Optics", p);
}

void ReadInterferograms(const TTaviIniFile& ini, TTaviProfile& p) {
  TSectionReader r{ini, "Optics"};
  // Without a Title the name the caller put in p stays.
  p.Name = ini.ReadString("Optics", "Title", p.Name);
  p.DiameterMm = r.Number("DiameterMm", 200);
  p.FocalMm = r.Number("FocalMm", 1000);
  p.RocMm = r.Number("RocMm", 0);
  p.ConicTarget = r.Number("ConicTarget", -1);
  p.ObstructionRatio = r.Number("ObstructionRatio", 0);
  p.WavelengthNm = r.Number("WavelengthNm", 550);
  p.TestType = ParseTestType(ini.ReadString("Optics", "TestType"), lttAutocollimation);
  p.Channel = ChannelText(ParseChannel(ini.ReadString("Options", "Channel", "auto")));
  // Has to follow the reading of Title, because the mirror's name is compared with p.Name: with
  // "M1" in both keys MirrorName ends up empty.
  ReadMirrorTurn(ini, "Optics", p);
}

void WriteShackHartmann(TTaviIniFile& ini, const TTaviProfile& p) {
  WriteNumber(ini, "Sensor", "PixelUm", p.PixelUm);
  WriteNumber(ini, "Sensor", "WavelengthNm", p.WavelengthNm);
  WriteNumber(ini, "System", "DiameterMm", p.DiameterMm);
  // At the centre of curvature the module's focal length is the radius of curvature.
  WriteNumber(ini, "System", "FocalMm", p.TestType == lttCoc ? EffectiveRocMm(p) : p.FocalMm);
  WriteNumber(ini, "System", "ObstructionPct", p.ObstructionRatio * 100);
  WriteNumber(ini, "System", "ConicTarget", p.ConicTarget);
  // The enum's own number goes into the file, while ReadShackHartmann tests for the literal values
  // 1 and 2; reordering the test types would change the meaning of existing files.
  ini.WriteInteger("System", "TestMode", static_cast<int>(p.TestType));
  // This file keeps the channel as a number; the interferogram file keeps it as text.
  ini.WriteInteger("Options", "Channel", ParseChannel(p.Channel));
  WriteMirrorTurn(ini, "System", p);
}

void ReadShackHartmann(const TTaviIniFile& ini, TTaviProfile& p) {
  TSectionReader sensor{ini, "Sensor"}, system{ini, "System"};
  p.PixelUm = sensor.Number("PixelUm", 0);
  p.WavelengthNm = sensor.Number("WavelengthNm", 550);
  p.DiameterMm = system.Number("DiameterMm", 200);
  int mode = ini.ReadInteger("System", "TestMode", 0);
  // A missing key and any number other than 1 or 2 mean single pass.
  p.TestType = mode == 1 ? lttAutocollimation : mode == 2 ? lttCoc : lttSinglePass;
  // FocalMm has two meanings, so the test type must be known before it is read. With TestMode 2
  // and FocalMm 2400 the radius becomes 2400 and the focal length 1200; in the other modes 2400 is
  // the focal length itself and the radius is reset to 0.
  if (p.TestType == lttCoc) {
    p.RocMm = system.Number("FocalMm", 0);
    p.FocalMm = p.RocMm * 0.5;
  } else {
    p.FocalMm = system.Number("FocalMm", 1000);
    p.RocMm = 0;
  }
  p.ObstructionRatio = system.Number("ObstructionPct", 0) / 100;
  p.ConicTarget = system.Number("ConicTarget", -1);
  p.Channel = ChannelText(ini.ReadInteger("Options", "Channel", 0));
  ReadMirrorTurn(ini, "System", p);
}

void WriteFoucault(TTaviIniFile& ini, const TTaviProfile& p) {
  WriteNumber(ini, "Mirror", "DiameterMm", p.DiameterMm);
  // The effective radius is written, not the raw RocMm field, which is why ProfileAfterTakeOver
  // compares the value read back with EffectiveRocMm of the job's profile.
  WriteNumber(ini, "Mirror", "RocMm", EffectiveRocMm(p));
  WriteNumber(ini, "Mirror", "ConicTarget", p.ConicTarget);
  // The file wants the obstruction as a diameter: a ratio of 0.25 on a 200 mm mirror is written as
  // 50, and the reader gets 50 / 200 = 0.25 back.
  WriteNumber(ini, "Mirror", "ObstructionMm", p.ObstructionRatio * p.DiameterMm);
  WriteNumber(ini, "Mirror", "WavelengthNm", p.WavelengthNm);
  ini.WriteInteger("Images", "Channel", ParseChannel(p.Channel));
  WriteMirrorTurn(ini, "Mirror", p);
}

void ReadFoucault(const TTaviIniFile& ini, TTaviProfile& p) {
  TSectionReader r{ini, "Mirror"};
  p.DiameterMm = r.Number("DiameterMm", 200);
  p.RocMm = r.Number("RocMm", 0);
  p.FocalMm = p.RocMm * 0.5;
  p.ConicTarget = r.Number("ConicTarget", -1);
  // DiameterMm must have been read by now, as it is the divisor. When it is zero or negative the
  // division is skipped and p keeps the ratio it came with.
  if (p.DiameterMm > 0) p.ObstructionRatio = r.Number("ObstructionMm", 0) / p.DiameterMm;
  p.WavelengthNm = r.Number("WavelengthNm", 550);
  p.Channel = ChannelText(ini.ReadInteger("Images", "Channel", 0));
  // The file has no key for the test type; a profile read from it is a centre of curvature test
  // whatever p held before.
  p.TestType = lttCoc;
  ReadMirrorTurn(ini, "Mirror", p);
}

void WriteRoddier(TTaviIniFile& ini, const TTaviProfile& p) {
  WriteNumber(ini, "Instrument", "ApertureMm", p.DiameterMm);
  WriteNumber(ini, "Instrument", "FocalLengthMm", p.FocalMm);
  WriteNumber(ini, "Instrument", "PixelSizeUm", p.PixelUm);
  WriteNumber(ini, "Instrument", "WavelengthNm", p.WavelengthNm);
  WriteNumber(ini, "Instrument", "ObstructionPct", p.ObstructionRatio * 100);
  ini.WriteString("Instrument", "Autocollimation", Flag(p.TestType == lttAutocollimation));
}

void ReadRoddier(const TTaviIniFile& ini, TTaviProfile& p) {
  TSectionReader r{ini, "Instrument"};
  p.DiameterMm = r.Number("ApertureMm", 200);
  p.FocalMm = r.Number("FocalLengthMm", 1000);
  // As for Ronchi, the file gives only the focal length; the radius is left for
  // ProfileAfterTakeOver to restore.
  p.RocMm = 0;
  p.PixelUm = r.Number("PixelSizeUm", 0);
  p.WavelengthNm = r.Number("WavelengthNm", 550);
  p.ObstructionRatio = r.Number("ObstructionPct", 0) / 100;
  p.TestType = r.Flag("Autocollimation") ? lttAutocollimation : lttSinglePass;
}

bool SameValue(double a, double b) {
  return std::fabs(a - b) <= std::max(std::fabs(a), 1.0) * 1e-6;
}

}  // namespace

std::string SetImagesSection(TTaviModuleId module) { return module == lmRonchi ? "Set" : "Images"; }

void WriteSetProfile(TTaviIniFile& ini, TTaviModuleId module, const TTaviProfile& profile) {
  switch (module) {
    case lmRonchi: WriteRonchi(ini, profile); break;
    case lmIF: WriteInterferograms(ini, profile); break;
    case lmSH: WriteShackHartmann(ini, profile); break;
    case lmFoucault: WriteFoucault(ini, profile); break;
    case lmRoddier: WriteRoddier(ini, profile); break;
    default: break;
  }
}

void ReadSetProfile(const TTaviIniFile& ini, TTaviModuleId module, TTaviProfile& profile) {
  switch (module) {
    case lmRonchi: ReadRonchi(ini, profile); break;
    case lmIF: ReadInterferograms(ini, profile); break;
    case lmSH: ReadShackHartmann(ini, profile); break;
    case lmFoucault: ReadFoucault(ini, profile); break;
    case lmRoddier: ReadRoddier(ini, profile); break;
    default: break;
  }
}

// Section and key must match as a pair: for lmFoucault "Mirror" with "RocMm" is true, "Optics"
// with "RocMm" is false.
bool IsProfileKey(TTaviModuleId module, std::string_view section, std::string_view key) {
  const std::vector<TKey>& keys = ProfileKeys(module);
  return std::any_of(keys.begin(), keys.end(), [&](const TKey& k) {
    return SameText(section, k.first) && SameText(key, k.second);
  });
}

// Starts from a copy of the set's profile and puts job values back where the module's file has no
// key for them or where the reader could only derive them. For the focal length and radius the
// value the file does carry decides: unchanged within SameValue, the job's own numbers return;
// changed, the set's numbers stand.
TTaviProfile ProfileAfterTakeOver(const TTaviProfile& set, TTaviModuleId module,
                                  const TTaviProfile& old) {
  TTaviProfile r = set;
  // The job's name wins even over a Title read from the set; only a job without a name takes the
  // set's.
  if (!old.Name.empty()) r.Name = old.Name;
  // The job page sets them; a module only carries them, if it does.
  r.MirrorName = old.MirrorName;
  r.RotationDeg = old.RotationDeg;
  // For readers that make the focal length half the radius. A job with a focal length of 1210 and
  // an effective radius of 2400 comes back as 1200 and 2400; as the radius did not change, both
  // fields return to the job's values.
  auto keepFocalAndRoc = [&] {
    r.FocalMm = old.FocalMm;
    r.RocMm = old.RocMm;
  };
  switch (module) {
    case lmRonchi:
      r.PixelUm = old.PixelUm;
      r.ConicTarget = old.ConicTarget;
      // ReadRonchi set the radius to 0. If the focal length is still 1000 in both profiles the
      // job's radius holds; if the set now says 1200 the old radius no longer belongs to it and 0
      // stays.
      if (SameValue(old.FocalMm, set.FocalMm)) r.RocMm = old.RocMm;
      break;
    // This file carries focal length and radius under separate keys, so neither needs repair.
    case lmIF: r.PixelUm = old.PixelUm; break;
    case lmSH:
      // The test type of the set, not of the job, tells which of the two lengths FocalMm carried
      // and so which one can be compared.
      if (set.TestType == lttCoc) {
        if (SameValue(EffectiveRocMm(old), set.RocMm)) keepFocalAndRoc();
      } else if (SameValue(old.FocalMm, set.FocalMm)) {
        r.RocMm = old.RocMm;
      }
      break;
    case lmFoucault:
      r.PixelUm = old.PixelUm;
      if (SameValue(EffectiveRocMm(old), set.RocMm)) keepFocalAndRoc();
      break;
    case lmRoddier:
      r.Channel = old.Channel;
      r.ConicTarget = old.ConicTarget;
      if (SameValue(old.FocalMm, set.FocalMm)) r.RocMm = old.RocMm;
      break;
    default: break;
  }
  return r;
}
