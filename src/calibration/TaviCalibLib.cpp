/*
 * Picks the calibration frames that fit a light frame and names the master made from them. A
 * folder search gathers candidates by kind; each file is reduced to a frame key, which is compared
 * with the light's key, and the frames left out are counted by reason. A signature over the chosen
 * files goes into the master's file name, so changed input leads to another name. The library
 * search compares finished masters through the same keys and takes the closest.
 */
#include "calibration/TaviCalibLib.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"

namespace fs = std::filesystem;

namespace {

// Name goes into master file names and is compared with the CALKIND card. FolderWords must be
// lower case without separators, because CalibFolderKind strips folder names to that form before
// comparing.
struct TKindTexts {
  const char* Name;
  const char* Label;
  const char* StateLabel;
  std::vector<const char*> FolderWords;
};

// The enumerator's value is the index, so the rows must stand in the order of TTaviCalibKind.
const TKindTexts& Texts(TTaviCalibKind kind) {
  static const std::array<TKindTexts, kCalibKindCount> texts = {{
      {"dark", "Dark", "Dark", {"dark", "darks"}},
      {"flat", "Flat", "Flat", {"flat", "flats"}},
      {"flatdark", "Flat dark", "FlatDark", {"flatdark", "flatdarks", "darkflat", "darkflats"}},
      {"bias", "Bias (offset)", "Bias", {"bias", "biases", "offset", "offsets"}},
  }};
  return texts[static_cast<size_t>(kind)];
}

// NaN marks a value the image does not state.
bool Known(double v) { return !std::isnan(v); }

TTaviFrameKey FrameKeyOf(const TTaviImageFacts& facts, int32_t width, int32_t height) {
  TTaviFrameKey key;
  key.Width = width;
  key.Height = height;
  key.Camera = facts.Camera;
  key.Bayer = facts.Bayer;
  key.Filter = facts.Filter;
  key.RowOrder = facts.RowOrder;
  key.Binning = facts.Binning;
  key.Gain = facts.Gain;
  key.Offset = facts.Offset;
  key.Temperature = facts.Temperature;
  key.Exposure = facts.Exposure;
  // SelectCalibFrames reports an invalid key as unreadable, and FindLibraryMaster skips it.
  key.Valid = width >= 1 && height >= 1;
  return key;
}

std::string LowerNoCase(const std::string& s) { return LowerCase(s); }

void SortNoCase(TStringArray& list) {
  std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return LowerNoCase(a) < LowerNoCase(b);
  });
}

// The calibration image files directly in a folder, sorted ignoring case.
TStringArray CalibImagesIn(const fs::path& folder) {
  TStringArray files;
  std::error_code ec;
  // The error-code overloads do not throw: a folder that cannot be opened gives an empty list, and
  // an error on the way ends the loop with the files found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate code, so that one entry with an unreadable status is skipped without ending the
    // loop.
    std::error_code fe;
    if (!it->is_regular_file(fe)) continue;
    const std::string path = it->path().string();
    if (IsCalibImageFile(path)) files.push_back(path);
  }
  SortNoCase(files);
  return files;
}

void SearchLevel(const std::string& level, TTaviCalibFiles& result) {
  std::error_code ec;
  for (fs::directory_iterator it(level, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code de;
    if (!it->is_directory(de)) continue;
    TTaviCalibKind kind;
    if (!CalibFolderKind(it->path().filename().string(), kind)) continue;
    TStringArray& list = result.Files[kind];
    // The first folder with images settles a kind; later ones are not merged in. An empty folder
    // leaves the kind open for the next match.
    if (!list.empty()) continue;
    TStringArray found = CalibImagesIn(it->path());
    list.insert(list.end(), found.begin(), found.end());
  }
}

// For these kinds SelectCalibFrames keeps only frames of one common exposure.
bool IsDarkLike(TTaviCalibKind kind) { return kind == lckDark || kind == lckFlatDark; }

// The index of the fitting frame whose exposure the kept frames must share.
size_t ReferenceFrame(const std::vector<TTaviFrameKey>& keys, const std::vector<size_t>& fitting,
                      double referenceExposure) {
  // Needs a non-empty list; the caller checks that.
  size_t best = fitting.front();
  if (std::isnan(referenceExposure)) {
    int bestCount = -1;
    // Without a reference the most frequent exposure wins: 60, 60 and 120 s give the counts 2, 2
    // and 1, so the first 60 s frame is taken. The strict comparison keeps the earlier frame on a
    // tie.
    for (size_t i : fitting) {
      int count = 0;
      for (size_t j : fitting)
        if (ExposureDistance(keys[j].Exposure, keys[i].Exposure) < kSameExposure) ++count;
      if (count > bestCount) {
        bestCount = count;
        best = i;
      }
    }
  } else {
    // Nearness is a ratio, not a difference: for a reference of 60 s, 100 s (0.51) beats 30 s
    // (0.69).
    double bestDistance = INFINITY;
    for (size_t i : fitting) {
      const double d = ExposureDistance(keys[i].Exposure, referenceExposure);
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
  }
  return best;
}

// The reasons frames were left out, each with its count, in the order met.
struct TLeftOut {
  int Total = 0;
  std::vector<std::pair<std::string, int>> Reasons;

  void Add(const std::string& reason) {
    ++Total;
    for (auto& [text, count] : Reasons)
      if (text == reason) {
        ++count;
        return;
      }
    Reasons.emplace_back(reason, 1);
  }
  // "4 binning 2, 2 exposure 120 s"
  std::string Text() const {
    std::vector<std::string> parts;
    for (const auto& [text, count] : Reasons) parts.push_back(Format("%d %s", count, text));
    return JoinText(parts, ", ");
  }
};

// The platform file time as an integer; -1 when missing.
long long FileTicks(const std::string& path) {
  const std::string stamp = FileStamp(path);
  long long ticks = -1;
  // Only the part of the stamp before the first colon is parsed. The -1 for a failure makes such a
  // file lose a tie against one with a positive time.
  if (stamp.empty() || !TryParseInt64(stamp.substr(0, stamp.find(':')), ticks)) return -1;
  return ticks;
}

}  // namespace

std::string CalibKindName(TTaviCalibKind kind) { return Texts(kind).Name; }
std::string KindLabel(TTaviCalibKind kind) { return Texts(kind).Label; }
std::string KindStateLabel(TTaviCalibKind kind) { return Texts(kind).StateLabel; }

std::string SecondsText(double seconds) {
  return Known(seconds) ? Format("%g s", seconds) : std::string("- s");
}

TTaviFrameKey ReadFrameKey(const std::string& fileName) {
  TTaviImageHeader header;
  // The header alone is enough when it can be read; otherwise the whole image is loaded to get its
  // size and facts.
  if (ReadImageHeader(fileName, header))
    return FrameKeyOf(header.Facts, header.Width, header.Height);
  TTaviRawImage image;
  std::string error;
  if (!LoadRawImage(fileName, image, error)) return TTaviFrameKey();
  TTaviFrameKey key = FrameKeyOf(image.Facts, image.Planes[0].Width(), image.Planes[0].Height());
  // Gives a colour image a pattern text of its own, so that it does not match a light with a known
  // pattern such as RGGB.
  if (image.IsColour && key.Bayer.empty()) key.Bayer = "RGB";
  return key;
}

// Unknown parts are left out, as is binning 1. A full text without a camera reads "3000x2000 bin 2
// RGGB gain 100 -10.0 °C 120 s Ha".
std::string FrameKeyText(const TTaviFrameKey& key) {
  std::string text = Format("%dx%d", key.Width, key.Height);
  if (key.Binning > 1) text += Format(" bin %d", key.Binning);
  if (!key.Bayer.empty()) text += " " + key.Bayer;
  if (Known(key.Gain)) text += Format(" gain %g", key.Gain);
  if (Known(key.Temperature)) text += Format(" %.1f °C", key.Temperature);
  if (Known(key.Exposure)) text += Format(" %g s", key.Exposure);
  if (!key.Filter.empty()) text += " " + key.Filter;
  return key.Camera.empty() ? text : key.Camera + " " + text;
}

// Reports only the first mismatch; an empty reason means a match. Size and binning must be equal,
// while the other values count only when both sides state them. Exposure and filter are not
// compared here, so callers deal with them.
bool FrameKeysMatch(const TTaviFrameKey& frame, const TTaviFrameKey& light, bool checkTemperature,
                    std::string& reason) {
  auto differ = [](double a, double b, double tolerance) {
    // A difference equal to the tolerance still fits: for a light at -10 °C a frame at -13 °C
    // passes and one at -13.5 °C does not.
    return Known(a) && Known(b) && std::fabs(a - b) > tolerance;
  };
  auto textsDiffer = [](const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && !SameText(a, b);
  };
  reason.clear();
  if (frame.Width != light.Width || frame.Height != light.Height)
    reason = Format("size %dx%d", frame.Width, frame.Height);
  else if (frame.Binning != light.Binning)
    reason = Format("binning %d", frame.Binning);
  else if (textsDiffer(frame.Camera, light.Camera))
    reason = "camera " + frame.Camera;
  else if (textsDiffer(frame.Bayer, light.Bayer))
    reason = "Bayer " + frame.Bayer;
  else if (differ(frame.Gain, light.Gain, 0.5))
    reason = Format("gain %g", frame.Gain);
  else if (differ(frame.Offset, light.Offset, 0.5))
    reason = Format("offset %g", frame.Offset);
  else if (checkTemperature && differ(frame.Temperature, light.Temperature, 3.0))
    reason = Format("temperature %.1f °C", frame.Temperature);
  return reason.empty();
}

double ExposureDistance(double a, double b) {
  // Zero and negative exposures count as unknown because the logarithm needs a positive ratio.
  const bool aUnknown = std::isnan(a) || a <= 0, bUnknown = std::isnan(b) || b <= 0;
  // Two NaN exposures agree; one missing on a single side is put far beyond any real ratio.
  if (aUnknown || bUnknown) return std::isnan(a) && std::isnan(b) ? 0 : 1000000;
  // Symmetric in both arguments: 60 against 120 s gives 0.69, as does 120 against 60 s.
  return std::fabs(std::log(a / b));
}

bool CalibFolderKind(std::string_view folderName, TTaviCalibKind& kind) {
  std::string word = LowerCase(folderName);
  // "Dark-Flats" becomes "darkflats" and so a flat dark. The whole word must match, so "darks2" is
  // no calibration folder; kind is then left unchanged.
  std::erase_if(word, [](char c) { return c == '-' || c == '_' || c == ' '; });
  for (TTaviCalibKind k : kCalibKinds)
    for (const char* w : Texts(k).FolderWords)
      if (word == w) {
        kind = k;
        return true;
      }
  return false;
}

bool IsCalibImageFile(const std::string& fileName) {
  static const std::array<const char*, 8> extensions = {".fit", ".fits", ".fts",  ".xisf",
                                                        ".png", ".tif",  ".tiff", ".bmp"};
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  for (const char* e : extensions)
    if (ext == e) return true;
  return IsRawFile(fileName);
}

TTaviCalibFiles FindCalibFolders(const std::string& folder) {
  TTaviCalibFiles result;
  if (Trim(folder).empty()) return result;
  const std::string here = IncludeTrailingSeparator(ExpandFileName(Trim(folder)));
  // The folder itself goes first, so its frames take precedence; the parent only fills kinds still
  // empty.
  SearchLevel(here, result);
  const std::string parent = ExtractFilePath(ExcludeTrailingSeparator(here));
  // The comparison keeps a folder that is its own parent from being searched twice.
  if (!parent.empty() && parent != here) SearchLevel(parent, result);
  return result;
}

TStringArray SelectCalibFrames(const TStringArray& files, TTaviCalibKind kind,
                               const TTaviFrameKey& light, double referenceExposure,
                               std::string& text) {
  std::vector<TTaviFrameKey> keys(files.size());
  // Holds indices into files and keys, which keeps the selection in the order of the input.
  std::vector<size_t> fitting;
  TLeftOut leftOut;
  for (size_t i = 0; i < files.size(); ++i) {
    keys[i] = ReadFrameKey(files[i]);
    std::string reason;
    if (!keys[i].Valid)
      reason = "unreadable";
    else if (FrameKeysMatch(keys[i], light, kind != lckFlat, reason) && kind == lckFlat &&
             !keys[i].Filter.empty() && !light.Filter.empty() &&
             !SameText(keys[i].Filter, light.Filter))
      reason = "filter " + keys[i].Filter;
    // FrameKeysMatch fills the reason when it fails. Flats skip its temperature check but must
    // agree in filter when both sides name one.
    if (reason.empty())
      fitting.push_back(i);
    else
      leftOut.Add(reason);
  }
  TStringArray selected;
  if (!fitting.empty()) {
    const double reference =
        IsDarkLike(kind) ? keys[ReferenceFrame(keys, fitting, referenceExposure)].Exposure : kNaN;
    // A second pass, since the common exposure is known only after all keys have been read.
    for (size_t i : fitting) {
      if (IsDarkLike(kind) && ExposureDistance(keys[i].Exposure, reference) >= kSameExposure) {
        leftOut.Add("exposure " + SecondsText(keys[i].Exposure));
        continue;
      }
      selected.push_back(files[i]);
    }
  }
  // Gives for example "6 of 10 frames (4 left out: 3 binning 2, 1 exposure 120 s)".
  text =
      Format("%d of %d frames", static_cast<int>(selected.size()), static_cast<int>(files.size()));
  if (leftOut.Total > 0) text += Format(" (%d left out: %s)", leftOut.Total, leftOut.Text());
  return selected;
}

std::string MasterSignatureText(TTaviCalibKind kind, const TStringArray& files,
                                const std::string& subtractedMaster) {
  TStringArray lines;
  for (const std::string& f : files) {
    const std::string path = ExpandFileName(f);
    const bool found = FileExists(path);
    // Size and time make the signature change when a file is replaced under the same name; a
    // missing file counts as -1 and 0.
    lines.push_back(Format("%s|%d|%.6f", LowerCase(path), found ? FileSizeOf(path) : -1LL,
                           found ? FileDateTime(path) : 0.0));
  }
  // Makes the signature independent of the order in which the files were listed.
  SortNoCase(lines);
  // Only the name of the subtracted master enters, not its folder. A name from MasterFileName
  // carries its own signature, so a change in that master's frames reaches this one too. Any
  // change to this layout changes the signatures and thus the file names.
  std::string text = "v1|" + CalibKindName(kind) + "|" +
                     LowerCase(subtractedMaster.empty() ? "" : ExtractFileName(subtractedMaster)) +
                     "|";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

uint32_t MasterSignature(TTaviCalibKind kind, const TStringArray& files,
                         const std::string& subtractedMaster) {
  // 32-bit FNV-1a: xor, then multiply, with unsigned wrap-around. The unsigned char keeps bytes
  // above 127 from being sign-extended.
  uint32_t hash = 0x811C9DC5u;
  for (unsigned char c : MasterSignatureText(kind, files, subtractedMaster)) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

std::string MasterFileName(TTaviCalibKind kind, uint32_t signature) {
  // Padded to eight hex digits: 0x2a gives "master-dark-0000002a.fits". FindLibraryMaster relies
  // on this prefix and extension.
  return Format("master-%s-%.8x.fits", CalibKindName(kind), signature);
}

std::string FindLibraryMaster(const std::string& libraryFolder, TTaviCalibKind kind,
                              const TTaviFrameKey& light, std::string& text) {
  text.clear();
  if (Trim(libraryFolder).empty() || !DirectoryExists(libraryFolder)) return std::string();
  // The closing dash keeps "master-flat-" from matching flat dark masters.
  const std::string prefix = "master-" + CalibKindName(kind) + "-";
  std::string best;
  TTaviFrameKey bestKey;
  double bestScore = 1e30;
  long long bestTime = 0;
  std::error_code ec;
  for (fs::directory_iterator it(libraryFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".fits")) continue;
    const std::string path = it->path().string();
    TTaviImageHeader header;
    // The name alone is not enough; the header must name the same kind.
    if (!ReadImageHeader(path, header) ||
        !SameText(CardValue(header.Facts.Cards, "CALKIND"), CalibKindName(kind)))
      continue;
    const TTaviFrameKey key = FrameKeyOf(header.Facts, header.Width, header.Height);
    std::string reason;
    if (!key.Valid || !FrameKeysMatch(key, light, true, reason)) continue;
    // Lower is better, and one degree weighs 0.01. For a light of 60 s at -10 °C, a dark of 60 s
    // at -12 °C scores 0.02 and beats one of 66 s at -10 °C with 0.095.
    double score = kind == lckDark ? ExposureDistance(key.Exposure, light.Exposure) : 0;
    if (Known(key.Temperature) && Known(light.Temperature))
      score += 0.01 * std::fabs(key.Temperature - light.Temperature);
    const long long time = FileTicks(path);
    // Scores within 1e-9 count as equal, and then the newer file wins.
    if (score < bestScore - 1e-9 || (std::fabs(score - bestScore) <= 1e-9 && time > bestTime)) {
      best = path;
      bestKey = key;
      bestScore = score;
      bestTime = time;
    }
  }
  if (!best.empty()) text = "library " + ExtractFileName(best) + " (" + FrameKeyText(bestKey) + ")";
  return best;
}
