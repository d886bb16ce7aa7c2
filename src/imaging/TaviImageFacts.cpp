/*
 * Turns "NAME=value" header cards or camera RAW metadata into one TTaviImageFacts record.
 * FactsFromCards looks numbers up through CardNumber and texts through CardValue, then moves the
 * card list into the result, so the lookups must come before that move. FactsFromRaw fills what
 * the RAW metadata offers and leaves the other facts at their defaults.
 */
#include "imaging/TaviImageFacts.h"

#include <cmath>
#include <initializer_list>

#include "common/TaviText.h"
#include "imaging/TaviCameraRaw.h"
#include "imaging/TaviFitsCards.h"

namespace {

// The first of the cards that is present and holds a number; NaN when none.
double CardNumber(const std::vector<std::string>& cards, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    for (const std::string& c : cards) {
      if (NameOfLine(c) != key) continue;
      double v = 0;
      // Text that is not a number is passed over: the search goes on with later cards of this
      // name, then with the next key.
      if (ParseFitsDouble(Trim(ValueOfLine(c)), v)) return v;
    }
  return kNaN;
}

double ExposureOf(const std::vector<std::string>& cards) {
  const double exptime = CardNumber(cards, {"EXPTIME"});
  const double exposure = CardNumber(cards, {"EXPOSURE"});
  if (exptime > 0) return exptime;
  if (exposure > 0) return exposure;
  // Neither is positive here: EXPTIME 0 without EXPOSURE gives 0, and a missing EXPTIME gives
  // whatever EXPOSURE holds, NaN included.
  return std::isnan(exptime) ? exposure : exptime;  // 0 s for a bias
}

}  // namespace

TTaviImageFacts FactsFromCards(std::vector<std::string> cards) {
  TTaviImageFacts f;
  f.Exposure = ExposureOf(cards);
  f.Temperature = CardNumber(cards, {"CCD-TEMP", "SET-TEMP", "SENSTEMP"});
  f.Gain = CardNumber(cards, {"GAIN", "EGAIN_SET"});
  f.Offset = CardNumber(cards, {"OFFSET", "BLKLEVEL"});
  const double bin = CardNumber(cards, {"XBINNING"});
  if (bin >= 1) f.Binning = static_cast<int32_t>(std::lround(bin));
  f.Camera = CardValue(cards, "INSTRUME");
  f.Bayer = UpperCase(CardValue(cards, "BAYERPAT"));
  f.Filter = CardValue(cards, "FILTER");
  f.RowOrder = UpperCase(CardValue(cards, "ROWORDER"));
  f.Date = CardValue(cards, "DATE-OBS");
  f.Cards = std::move(cards);
  return f;
}

TTaviImageFacts FactsFromRaw(const TTaviCameraRaw& raw) {
  TTaviImageFacts f;
  f.Exposure = raw.Exposure;
  f.Gain = raw.Iso;
  f.Camera = raw.Camera;
  f.Bayer = UpperCase(raw.Pattern);
  return f;
}

double KnownExposure(const TTaviImageFacts& facts) {
  // NaN fails the comparison, so an unknown exposure gives 0.
  return facts.Exposure > 0 ? facts.Exposure : 0;
}

std::string CardValue(const std::vector<std::string>& cards, std::string_view name) {
  for (const std::string& c : cards)
    if (NameOfLine(c) == name) return ValueOfLine(c);
  return std::string();
}
