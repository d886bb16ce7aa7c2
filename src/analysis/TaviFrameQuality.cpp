#include "analysis/TaviFrameQuality.h"

#include "common/TaviText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr std::array<const char*, 5> kImageUseNames = {"used", "reference", "rejected-quality",
                                                       "rejected-manual", "stacked"};

bool SameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// General format, 7 significant digits; unknown and infinite values stay empty.
std::string QualityNumber(double v) { return std::isfinite(v) ? Format("%.7g", v) : std::string(); }

int32_t RoundedCount(double v) {
  if (std::isnan(v)) return 0;
  double r = std::nearbyint(v);
  return static_cast<int32_t>(std::clamp(r, double(std::numeric_limits<int32_t>::min()),
                                         double(std::numeric_limits<int32_t>::max())));
}

}  // namespace

bool TTaviFrameQuality::operator==(const TTaviFrameQuality& o) const {
  return Valid == o.Valid && Stars == o.Stars && SameNumber(Hfr, o.Hfr) &&
         SameNumber(Fwhm, o.Fwhm) && SameNumber(Ecc, o.Ecc) && SameNumber(Sharp, o.Sharp) &&
         SameNumber(Bg, o.Bg) && SameNumber(Noise, o.Noise) && SameNumber(Peak, o.Peak) &&
         SameNumber(Sat, o.Sat) && SameNumber(Score, o.Score);
}

std::string QualityToText(const TTaviFrameQuality& q) {
  if (!q.Valid) return std::string();
  return Format("Stars=%d;Hfr=%s;Fwhm=%s;Ecc=%s;Sharp=%s;Bg=%s;Noise=%s;Peak=%s;Sat=%s;Score=%s",
                q.Stars, QualityNumber(q.Hfr), QualityNumber(q.Fwhm), QualityNumber(q.Ecc),
                QualityNumber(q.Sharp), QualityNumber(q.Bg), QualityNumber(q.Noise),
                QualityNumber(q.Peak), QualityNumber(q.Sat), QualityNumber(q.Score));
}

TTaviFrameQuality QualityFromText(std::string_view text) {
  TTaviFrameQuality q;
  if (Trim(text).empty()) return q;
  for (const std::string& part : SplitText(text, ';')) {
    size_t eq = part.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string key = LowerCase(Trim(part.substr(0, eq)));
    double v = ParseFloatText(part.substr(eq + 1), kNaN);
    if (key == "stars") q.Stars = RoundedCount(v);
    else if (key == "hfr") q.Hfr = v;
    else if (key == "fwhm") q.Fwhm = v;
    else if (key == "ecc") q.Ecc = v;
    else if (key == "sharp") q.Sharp = v;
    else if (key == "bg") q.Bg = v;
    else if (key == "noise") q.Noise = v;
    else if (key == "peak") q.Peak = v;
    else if (key == "sat") q.Sat = v;
    else if (key == "score") q.Score = v;
  }
  q.Valid = true;
  return q;
}

std::string ImageUseName(TTaviImageUse use) {
  int i = static_cast<int>(use);
  return (i >= 0 && i < static_cast<int>(kImageUseNames.size())) ? kImageUseNames[i]
                                                                  : kImageUseNames[0];
}

TTaviImageUse ImageUseFromName(std::string_view text) {
  std::string t = Trim(text);
  for (size_t i = 0; i < kImageUseNames.size(); ++i)
    if (SameText(t, kImageUseNames[i])) return static_cast<TTaviImageUse>(i);
  return liuUsed;
}

double MedianInPlace(std::vector<double>& values) {
  auto known = std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); });
  values.erase(known, values.end());
  size_t n = values.size();
  if (n == 0) return kNaN;
  auto mid = values.begin() + static_cast<long>(n / 2);
  std::nth_element(values.begin(), mid, values.end());
  double upper = *mid;
  if (n % 2 == 1) return upper;
  double lower = *std::max_element(values.begin(), mid);
  return (lower + upper) / 2;
}

double Median(const std::vector<double>& values) {
  std::vector<double> copy(values);
  return MedianInPlace(copy);
}
