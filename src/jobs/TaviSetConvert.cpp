/*
 * Gives the set writer a FITS file for images in XISF or raw format and hands other files back
 * unchanged. The converted file's name contains a hash of source path and write time, so an
 * unchanged source reuses its file and a rewritten one gets a new name. Data goes to a temporary
 * file first and takes the final name only when written completely, because the mere existence of
 * that name counts as converted.
 */
#include "jobs/TaviSetConvert.h"

#include <sys/stat.h>

#include <charconv>
#include <vector>

#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsWriter.h"
#include "imaging/TaviImageLoad.h"

namespace {

// The source's last-write time in 100-ns units: it changes whenever the file is
// rewritten.
long long FileAgeValue(const std::string& path) {
  struct stat st;
  // A source that cannot be queried gets age 0, so a name can still be formed.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtim.tv_sec) * 10000000LL + st.st_mtim.tv_nsec / 100;
}

std::string ShortestNumberText(double value) {
  char buf[64];
  // Gives the fewest digits that read back to the same value, with a decimal point in any locale.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

bool NeedsConversion(const std::string& source) {
  return SameText(ExtractFileExt(source), ".xisf") || IsRawFile(source);
}

std::string ExposureCard(const TTaviImageFacts& facts) {
  return "EXPTIME = " + ShortestNumberText(KnownExposure(facts));
}

// The plane to write and its cards: the undebayered mosaic when there is one,
// else the luminance of the loaded image.
bool LoadPlaneToConvert(const std::string& source, TDoubleImage& plane,
                        std::vector<std::string>& cards, std::string& error) {
  TTaviCfaImage cfa;
  if (LoadCfaPlane(source, cfa, error)) {
    plane = std::move(cfa.Plane);
    if (!cfa.Pattern.empty()) cards.push_back(Format("BAYERPAT= '%s'", cfa.Pattern));
    cards.push_back(ExposureCard(cfa.Facts));
    return true;
  }
  TTaviRawImage image;
  TTaviChannel used = lcLuminance;
  if (LoadRawImage(source, image, error) && ChannelPlane(image, lcLuminance, plane, used)) {
    // Clears what the failed mosaic attempt left in error, since the fallback succeeded.
    error.clear();
    cards.push_back(ExposureCard(image.Facts));
    return true;
  }
  return false;
}

}  // namespace

uint32_t Fnv1a32(std::string_view bytes) {
  uint32_t hash = 2166136261u;
  // The bytes are taken as unsigned, because a negative char would alter the upper bits of the
  // hash. Changing the constants or the order of the two steps would rename every converted file
  // and force new conversions.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

std::string ConvertedFitsName(const std::string& source, const std::string& folder) {
  std::string key = source + "|" + std::to_string(FileAgeValue(source));
  return IncludeTrailingSeparator(folder) + "converted/" + BaseNameWithoutExt(source) + "-" +
         Format("%08X", Fnv1a32(key)) + ".fits";
}

std::string ConvertToFits(const std::string& source, const std::string& folder,
                          std::string& error) {
  error.clear();
  if (!NeedsConversion(source)) return source;
  std::string target = ConvertedFitsName(source, folder);
  if (FileExists(target)) return target;  // this version of the file was converted before
  ForceDirectories(ExtractFilePath(target));
  TDoubleImage plane;
  std::vector<std::string> cards;
  if (!LoadPlaneToConvert(source, plane, cards, error)) {
    if (error.empty()) error = "cannot convert " + source;
    return std::string();
  }
  std::string temp = target + ".tmp";
  const std::string problem = WriteFileProblem(temp, FitsFloatBytes(plane, cards));
  if (!problem.empty()) {
    DeleteFileIfExists(temp);
    error = "cannot convert " + source + ": " + problem;
    return std::string();
  }
  return CommitTempFile(temp, target, error) ? target : std::string();
}
