/*
 * Renders a simulated frame and encodes it as FITS: SimFramePixels computes the ADU values,
 * SimFitsData packs them, and SimFitsHeader describes them from the same TSimFrameSpec. All
 * randomness comes from TSimRng seeded with hashes of the spec's text, so equal specs give equal
 * pixels. The star field depends on the target alone, the noise also on camera and frame number.
 * Header and data are each padded to whole blocks, so the data unit can directly follow the
 * header.
 */
#include "sim/TaviSimFits.h"

#include <algorithm>
#include <cmath>

#include "common/TaviText.h"

namespace {

constexpr size_t kBlock = 2880;

// Linear congruential generator modulo 2^32. Uniform drops the low 8 bits because they repeat with
// short periods. Results depend on the order of the draws, so an extra draw changes everything
// after it.
struct TSimRng {
  explicit TSimRng(uint32_t seed) : state(seed * 2654435761u + 12345u) {}
  double Uniform() {  // [0, 1)
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1u << 24);
  }
  // Four uniforms have mean 2 and variance 1/3; subtracting 2 and scaling by about sqrt(3) gives
  // mean 0 and variance 1. Values stay within about 3.46 of 0.
  double Gauss() {  // about N(0, 1): sum of four uniforms
    return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0) * 1.732;
  }
  uint32_t state;
};

// 32-bit FNV-1a. Unlike std::hash its value is fixed by the algorithm, which keeps the seeds the
// same between builds.
uint32_t HashText(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// The final resize pads or cuts to exactly 80 characters; any other length would shift all
// following cards.
std::string Card(const std::string& key, const std::string& value, const std::string& comment) {
  std::string card = key;
  card.resize(8, ' ');
  card += "= " + value;
  if (!comment.empty()) card += " / " + comment;
  card.resize(80, ' ');
  return card;
}

// Right-aligned after "= ", the value ends in column 30, the fixed FITS format for numbers.
std::string Number(const std::string& v) {
  std::string s = v;
  if (s.size() < 20) s.insert(0, 20 - s.size(), ' ');
  return s;
}

// A quote inside the text is doubled: a'b becomes 'a''b', then four blanks fill it to 10
// characters.
std::string Str(const std::string& v) {
  std::string s = "'";
  for (char c : v) s += c == '\'' ? std::string("''") : std::string(1, c);
  s += "'";
  if (s.size() < 10) s.resize(10, ' ');
  return s;
}

void AddStars(const TSimFrameSpec& frame, std::vector<double>& img) {
  TSimRng field(HashText(frame.Target));
  // A defocused second camera spreads its stars (the EXTRA side of a pair).
  double sigma = 1.6;
  // The hash picks one of three widths, 1.6, 2.2 or 2.8 pixels, so a camera keeps its width in
  // each frame.
  if (!frame.Camera.empty() && frame.McSeq > 0) sigma += 0.6 * (HashText(frame.Camera) % 3);
  // Frame 10 is shifted 3.5 pixels right and 2 up from the undrifted field.
  double driftX = 0.35 * frame.Index, driftY = -0.2 * frame.Index;
  int stars = 25 + static_cast<int>(field.Uniform() * 20);
  for (int s = 0; s < stars; ++s) {
    double x0 = field.Uniform() * (frame.Width - 20) + 10 + driftX;
    double y0 = field.Uniform() * (frame.Height - 20) + 10 + driftY;
    // The cube makes faint stars common: a draw of 0.5 gives 300 + 1125 = 1425 ADU per second.
    double peak = (300 + 9000 * std::pow(field.Uniform(), 3)) * std::max(0.05, frame.ExposureS);
    int r = static_cast<int>(std::ceil(4 * sigma));
    // The box ends at 4 sigma, where the star has faded to 0.03 %, and is clipped because drift
    // can carry a star past the edge.
    for (int y = std::max(0, int(y0) - r); y <= std::min(frame.Height - 1, int(y0) + r); ++y)
      for (int x = std::max(0, int(x0) - r); x <= std::min(frame.Width - 1, int(x0) + r); ++x) {
        double d2 = (x - x0) * (x - x0) + (y - y0) * (y - y0);
        img[static_cast<size_t>(y) * frame.Width + x] += peak * std::exp(-d2 / (2 * sigma * sigma));
      }
  }
}

}  // namespace

std::vector<uint16_t> SimFramePixels(const TSimFrameSpec& frame) {
  size_t n = static_cast<size_t>(frame.Width) * static_cast<size_t>(frame.Height);
  std::vector<double> img(n, 0.0);
  TSimRng noise(HashText(frame.Target + "|" + frame.Camera) + static_cast<uint32_t>(frame.Index));
  // Bias values; an unrecognized type keeps them too.
  double level = 300, noiseSigma = 6;
  if (SameText(frame.Type, "Light")) {
    level = 800 + 40 * frame.ExposureS;
    noiseSigma = 12;
    AddStars(frame, img);
  } else if (SameText(frame.Type, "Dark")) {
    level = 300 + 5 * frame.ExposureS;
  } else if (SameText(frame.Type, "Flat")) {
    level = 25000;
    noiseSigma = 150;
  }
  // rr is the squared distance from centre to corner, so a flat falls from 25000 to 17500 there.
  double cx = frame.Width / 2.0, cy = frame.Height / 2.0, rr = cx * cx + cy * cy;
  for (int y = 0; y < frame.Height; ++y)
    for (int x = 0; x < frame.Width; ++x) {
      double base = level;
      if (SameText(frame.Type, "Flat"))
        base *= 1 - 0.3 * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / rr;  // vignetting
      size_t i = static_cast<size_t>(y) * frame.Width + x;
      img[i] += base + noiseSigma * noise.Gauss();
    }
  std::vector<uint16_t> out(n);
  // Clamped before the cast, which would otherwise wrap bright stars round to dark pixels.
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint16_t>(std::clamp(std::lround(img[i]), 0L, 65535L));
  return out;
}

std::string SimFitsHeader(const TSimFrameSpec& frame, const std::string& dateObs) {
  // FITS requires SIMPLE, BITPIX, NAXIS and the NAXISn cards first, in this order.
  std::vector<std::string> cards = {
      Card("SIMPLE", Number("T"), "file conforms to FITS"),
      Card("BITPIX", Number("16"), "16-bit samples"),
      Card("NAXIS", Number("2"), ""),
      Card("NAXIS1", Number(std::to_string(frame.Width)), ""),
      Card("NAXIS2", Number(std::to_string(frame.Height)), ""),
      Card("BZERO", Number("32768"), "unsigned 16-bit data"),
      Card("BSCALE", Number("1"), ""),
      Card("EXPTIME", Number(FloatText(frame.ExposureS)), "exposure [s]"),
      Card("EXPOSURE", Number(FloatText(frame.ExposureS)), "exposure [s]"),
      Card("IMAGETYP", Str(frame.Type + " Frame"), ""),
      Card("OBJECT", Str(frame.Target), ""),
      Card("DATE-OBS", Str(dateObs), "UTC"),
      Card("INSTRUME", Str("TaviCapture simulator"), "simulated camera"),
      Card("XBINNING", Number(std::to_string(std::max(1, frame.Bin))), ""),
      Card("YBINNING", Number(std::to_string(std::max(1, frame.Bin))), "")};
  if (!frame.Filter.empty()) cards.push_back(Card("FILTER", Str(frame.Filter), ""));
  // Negative means not set; a gain of 0 is a real value and is written.
  if (frame.Gain >= 0) cards.push_back(Card("GAIN", Number(std::to_string(frame.Gain)), ""));
  if (frame.Offset >= 0) cards.push_back(Card("OFFSET", Number(std::to_string(frame.Offset)), ""));
  if (!frame.Camera.empty() && frame.McSeq > 0) {
    cards.push_back(Card("CAMID", Str(frame.Camera), "camera of the synchronized sequence"));
    cards.push_back(Card("MCSEQ", Number(std::to_string(frame.McSeq)), "frame of the sequence"));
  }
  std::string header;
  for (const std::string& c : cards) header += c;
  header += std::string("END").append(77, ' ');
  // Rounds up to whole blocks: 15 cards and END make 1280 bytes, padded to 2880. Header padding
  // must be blanks, data padding zeros.
  header.resize((header.size() + kBlock - 1) / kBlock * kBlock, ' ');
  return header;
}

std::string SimFitsData(const std::vector<uint16_t>& pixels) {
  std::string data;
  data.reserve((pixels.size() * 2 + kBlock - 1) / kBlock * kBlock);
  for (uint16_t v : pixels) {
    uint16_t stored = static_cast<uint16_t>(v ^ 0x8000);  // v - 32768 as two's complement
    // High byte first: 300 is stored as 0x812C and written as 81 2C.
    data += static_cast<char>(stored >> 8);
    data += static_cast<char>(stored & 0xff);
  }
  data.resize((data.size() + kBlock - 1) / kBlock * kBlock, '\0');
  return data;
}
