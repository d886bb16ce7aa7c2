#pragma once
// Synthetic camera frames for calibration, with known truth: a bias level
// with a column pattern, a dark current that grows with exposure and doubles
// every few degrees (with hot pixels), a vignetting and dust flat field, and
// a star sky; noise as a camera has it (shot noise through the gain, read
// noise). Frames are written as 16-bit FITS with the cards capture programs
// write. Only the standard library and the core types are used, so
// benchmarks and helper programs can include this header too.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TaviSynthFrames.h"
#include "common/TaviTypes.h"

enum TSynthCalibFrame { scfLight, scfDark, scfFlat, scfFlatDark, scfBias };

struct TSynthCalibModel {
  int Width = 2000, Height = 1500;
  double BiasLevel = 1000;  // ADU
  double ColumnRipple = 6;  // amplitude of the bias column pattern
  double ReadNoise = 4;     // ADU
  double Gain = 1.5;        // electrons per ADU (shot noise)
  double DarkRate = 0.04;   // ADU per second at RefTemperature
  double RefTemperature = -10;
  double DoublingDegrees = 6;  // the dark current doubles per this many degrees
  double HotFraction = 2e-4;   // pixels with a strong dark current
  double HotRate = 3;          // their ADU per second
  double Vignetting = 0.35;    // the flat falls by this fraction at the corners
  int DustSpots = 4;
  double DustDepth = 0.35;  // light taken away at a spot's centre
  double DustRadius = 25;   // pixels
  int DeadCorner = 0;       // side of a corner square that receives < 5 % light
  double Sky = 300;         // ADU of sky per light (before vignetting)
  double StarAmplitude = 4000;
  int StarSpacing = 120;
  double FlatLevel = 20000;  // ADU of the flat illumination
  std::string BayerPattern;  // written as BAYERPAT when not empty (a colour camera)
  uint32_t Seed = 7;
};

// The fixed bias pattern, noise-free.
inline TDoubleImage SynthBiasPattern(const TSynthCalibModel& m) {
  TDoubleImage bias(m.Width, m.Height, TPlaneNoFill{});
  for (int y = 0; y < m.Height; ++y)
    for (int x = 0; x < m.Width; ++x)
      bias[y][x] = m.BiasLevel + m.ColumnRipple * std::sin(0.7 * x) + 0.002 * y;
  return bias;
}

// Dark current per second at the temperature, noise-free.
inline TDoubleImage SynthDarkRate(const TSynthCalibModel& m, double temperature) {
  const double factor = std::pow(2.0, (temperature - m.RefTemperature) / m.DoublingDegrees);
  TDoubleImage rate(m.Width, m.Height, TPlaneNoFill{});
  for (int y = 0; y < m.Height; ++y)
    for (int x = 0; x < m.Width; ++x)  // an amp glow at the left edge
      rate[y][x] = m.DarkRate * factor * (1 + 2 * std::exp(-x / 80.0));
  std::mt19937 rng(m.Seed * 31 + 5);
  std::uniform_int_distribution<int> px(0, m.Width - 1), py(0, m.Height - 1);
  const int hot = static_cast<int>(m.HotFraction * m.Width * m.Height);
  for (int i = 0; i < hot; ++i) rate[py(rng)][px(rng)] = m.HotRate * factor;
  return rate;
}

// The light the optics deliver per unit of illumination (1 on the axis).
inline TDoubleImage SynthVignetting(const TSynthCalibModel& m) {
  TDoubleImage v(m.Width, m.Height, TPlaneNoFill{});
  const double cx = (m.Width - 1) / 2.0, cy = (m.Height - 1) / 2.0;
  const double r2max = cx * cx + cy * cy;
  for (int y = 0; y < m.Height; ++y)
    for (int x = 0; x < m.Width; ++x) {
      const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2max;
      v[y][x] = 1 - m.Vignetting * r2 * r2;
    }
  std::mt19937 rng(m.Seed * 17 + 3);
  std::uniform_real_distribution<double> fx(0.1, 0.9);
  for (int s = 0; s < m.DustSpots; ++s) {
    const double sx = fx(rng) * m.Width, sy = fx(rng) * m.Height;
    const int reach = static_cast<int>(3 * m.DustRadius);
    for (int y = std::max(0, int(sy) - reach); y < std::min(m.Height, int(sy) + reach); ++y)
      for (int x = std::max(0, int(sx) - reach); x < std::min(m.Width, int(sx) + reach); ++x) {
        const double d2 =
            ((x - sx) * (x - sx) + (y - sy) * (y - sy)) / (m.DustRadius * m.DustRadius);
        v[y][x] *= 1 - m.DustDepth * std::exp(-d2 / 2);
      }
  }
  for (int y = 0; y < std::min(m.DeadCorner, m.Height); ++y)
    for (int x = 0; x < std::min(m.DeadCorner, m.Width); ++x) v[y][x] = 0.01;
  return v;
}

// The sky and stars above the atmosphere, noise-free, per light.
inline TDoubleImage SynthSky(const TSynthCalibModel& m) {
  TSynthStar star;
  star.Amplitude = m.StarAmplitude;
  star.Fwhm = 3.5;
  return SynthStarField(m.Width, m.Height, m.Sky, 0, m.StarSpacing, star, nullptr, m.Seed);
}

// The noise-free signal of a frame (before the bias), in ADU.
inline TDoubleImage SynthSignal(const TSynthCalibModel& m, TSynthCalibFrame kind, double exposure,
                                double temperature, const TDoubleImage* sky = nullptr) {
  TDoubleImage signal(m.Width, m.Height, 0.0);
  if (kind != scfBias) {
    const TDoubleImage rate = SynthDarkRate(m, temperature);
    for (size_t i = 0; i < signal.Size(); ++i) signal.Data()[i] = rate.Data()[i] * exposure;
  }
  if (kind == scfLight || kind == scfFlat) {
    const TDoubleImage v = SynthVignetting(m);
    TDoubleImage ownSky;
    if (kind == scfLight && !sky) ownSky = SynthSky(m);
    const TDoubleImage* s = sky ? sky : &ownSky;
    for (size_t i = 0; i < signal.Size(); ++i)
      signal.Data()[i] += v.Data()[i] * (kind == scfFlat ? m.FlatLevel : s->Data()[i]);
  }
  return signal;
}

// One frame with noise: bias + signal, shot noise of the signal through the
// gain and read noise; clipped to 16 bits.
inline TDoubleImage SynthCalibFrame(const TSynthCalibModel& m, TSynthCalibFrame kind,
                                    double exposure, double temperature, uint32_t seed,
                                    const TDoubleImage* sky = nullptr) {
  TDoubleImage frame = SynthSignal(m, kind, exposure, temperature, sky);
  const TDoubleImage bias = SynthBiasPattern(m);
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0, 1);
  for (size_t i = 0; i < frame.Size(); ++i) {
    const double s = std::max(0.0, frame.Data()[i]);
    const double sigma = std::sqrt(s / m.Gain + m.ReadNoise * m.ReadNoise);
    frame.Data()[i] = std::clamp(bias.Data()[i] + s + sigma * n(rng), 0.0, 65535.0);
  }
  return frame;
}

// ---- 16-bit FITS ---------------------------------------------------------------

inline std::string SynthFitsCard(const std::string& text) {
  std::string card = text.substr(0, 80);
  card.resize(80, ' ');
  return card;
}

inline std::string SynthFitsNumber(const char* key, double value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%-8s= %20.10g", key, value);
  return buf;
}

inline std::string SynthFitsText(const char* key, const std::string& value) {
  return std::string(key) + std::string(8 - std::min<size_t>(8, std::strlen(key)), ' ') + "= '" +
         value + "'";
}

// BITPIX 16 with BZERO 32768; extra cards follow the mandatory ones.
inline std::string SynthFits16(const TDoubleImage& plane, const std::vector<std::string>& extra) {
  std::string out;
  for (const std::string& c :
       {std::string("SIMPLE  =                    T"),
        std::string("BITPIX  =                   16"),
        std::string("NAXIS   =                    2"), SynthFitsNumber("NAXIS1", plane.Width()),
        SynthFitsNumber("NAXIS2", plane.Height()), SynthFitsNumber("BZERO", 32768),
        SynthFitsNumber("BSCALE", 1)})
    out += SynthFitsCard(c);
  for (const std::string& c : extra) out += SynthFitsCard(c);
  out += SynthFitsCard("END");
  out.resize((out.size() + 2879) / 2880 * 2880, ' ');
  const size_t header = out.size();
  out.resize(header + plane.Size() * 2);
  for (size_t i = 0; i < plane.Size(); ++i) {
    const long v = std::lround(std::clamp(plane.Data()[i], 0.0, 65535.0)) - 32768;
    const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out[header + 2 * i] = static_cast<char>(u >> 8);
    out[header + 2 * i + 1] = static_cast<char>(u & 0xFF);
  }
  out.resize((out.size() + 2879) / 2880 * 2880, '\0');
  return out;
}

// The cards of a capture program: camera, gain, temperature, exposure, type.
inline std::vector<std::string> SynthCameraCards(const char* imageType, double exposure,
                                                 double temperature, double gain = 120,
                                                 const std::string& camera = "SynthCam 1",
                                                 const std::string& filter = "") {
  std::vector<std::string> cards = {
      SynthFitsText("INSTRUME", camera), SynthFitsText("IMAGETYP", imageType),
      SynthFitsNumber("GAIN", gain), SynthFitsNumber("CCD-TEMP", temperature)};
  if (exposure >= 0) cards.push_back(SynthFitsNumber("EXPTIME", exposure));
  if (!filter.empty()) cards.push_back(SynthFitsText("FILTER", filter));
  return cards;
}

inline const char* SynthImageType(TSynthCalibFrame kind) {
  switch (kind) {
    case scfLight: return "Light Frame";
    case scfDark: return "Dark Frame";
    case scfFlat: return "Flat Field";
    case scfFlatDark: return "Dark Flat";
    case scfBias: return "Bias Frame";
  }
  return "";
}

// Writes bytes to path; false when it cannot.
inline bool SynthWriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A frame of the model written as 16-bit FITS with the camera cards.
inline bool SynthWriteCalibFrame(const std::string& path, const TSynthCalibModel& m,
                                 TSynthCalibFrame kind, double exposure, double temperature,
                                 uint32_t seed, const TDoubleImage* sky = nullptr) {
  const TDoubleImage frame = SynthCalibFrame(m, kind, exposure, temperature, seed, sky);
  std::vector<std::string> cards = SynthCameraCards(SynthImageType(kind), exposure, temperature);
  if (!m.BayerPattern.empty()) cards.push_back(SynthFitsText("BAYERPAT", m.BayerPattern));
  return SynthWriteFile(path, SynthFits16(frame, cards));
}
