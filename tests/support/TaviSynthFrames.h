#pragma once
// Synthetic star fields with known truth, for tests and benchmarks: point-
// sampled Gaussian or Moffat stars on a flat sky with Gaussian noise. Only
// the standard library is used, so benchmarks can include this header too.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/TaviTypes.h"

struct TSynthStar {
  double X = 0, Y = 0;
  double Amplitude = 1000;  // peak above the sky
  double Fwhm = 3;          // along the major axis
  double Axis = 1;          // minor / major
  double Angle = 0;         // of the major axis, radians
  double Beta = 0;          // Moffat beta; 0 = Gaussian
};

// Adds a star, evaluated at the pixel centres within 8 FWHM.
inline void AddSynthStar(TDoubleImage& img, const TSynthStar& s) {
  const double ca = std::cos(s.Angle), sa = std::sin(s.Angle);
  const double fMajor = s.Fwhm, fMinor = s.Fwhm * s.Axis;
  // Gaussian: sigma = FWHM / 2.3548; Moffat: alpha = FWHM / (2 sqrt(2^(1/beta) - 1)).
  const double gMajor =
      s.Beta > 0 ? fMajor / (2 * std::sqrt(std::pow(2.0, 1 / s.Beta) - 1)) : fMajor / 2.354820045;
  const double gMinor = gMajor * fMinor / fMajor;
  const int reach = static_cast<int>(std::ceil(8 * s.Fwhm));
  for (int y = std::max(0, int(s.Y) - reach); y <= std::min(img.Height() - 1, int(s.Y) + reach);
       ++y)
    for (int x = std::max(0, int(s.X) - reach); x <= std::min(img.Width() - 1, int(s.X) + reach);
         ++x) {
      double dx = x - s.X, dy = y - s.Y;
      double u = (dx * ca + dy * sa) / gMajor, v = (-dx * sa + dy * ca) / gMinor;
      double r2 = u * u + v * v;
      img[y][x] += s.Amplitude * (s.Beta > 0 ? std::pow(1 + r2, -s.Beta) : std::exp(-r2 / 2));
    }
}

inline void AddSynthNoise(TDoubleImage& img, double sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0, sigma);
  for (double& v : img.Samples()) v += n(rng);
}

// A defocused star: the evenly lit annulus of the pupil between the radii,
// sampled on 4 x 4 points per pixel so that its centre is known to a small
// fraction of a pixel.
inline void AddSynthDonut(TDoubleImage& img, double cx, double cy, double outer, double inner,
                          double level) {
  for (int y = std::max(0, int(cy - outer - 1));
       y <= std::min(img.Height() - 1, int(cy + outer + 1)); ++y)
    for (int x = std::max(0, int(cx - outer - 1));
         x <= std::min(img.Width() - 1, int(cx + outer + 1)); ++x) {
      int lit = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const double r = std::hypot(x - 0.375 + 0.25 * i - cx, y - 0.375 + 0.25 * j - cy);
          lit += r >= inner && r <= outer;
        }
      img[y][x] += level * lit / 16;
    }
}

// A w x h sky at level sky with noise, and a grid of stars spaced apart by
// `spacing` pixels with sub-pixel offsets; truth receives the stars.
inline TDoubleImage SynthStarField(int w, int h, double sky, double noise, int spacing,
                                   const TSynthStar& model, std::vector<TSynthStar>* truth,
                                   uint32_t seed = 1) {
  TDoubleImage img(w, h, sky);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> frac(0, 1);
  for (int gy = spacing; gy <= h - spacing; gy += spacing)
    for (int gx = spacing; gx <= w - spacing; gx += spacing) {
      TSynthStar s = model;
      s.X = gx + frac(rng) - 0.5;
      s.Y = gy + frac(rng) - 0.5;
      s.Amplitude = model.Amplitude * (0.5 + frac(rng));
      AddSynthStar(img, s);
      if (truth) truth->push_back(s);
    }
  if (noise > 0) AddSynthNoise(img, noise, seed + 1);
  return img;
}

// A random catalogue of n stars over w x h (a margin of `margin` pixels
// left free), amplitudes spread over two decades so that brightness orders
// the stars; the model gives the shape.
inline std::vector<TSynthStar> SynthRandomStars(int w, int h, int n, int margin,
                                                const TSynthStar& model, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(margin, w - 1 - margin), uy(margin, h - 1 - margin),
      decade(0, 2);
  std::vector<TSynthStar> stars;
  for (int i = 0; i < n; ++i) {
    TSynthStar s = model;
    s.X = ux(rng);
    s.Y = uy(rng);
    s.Amplitude = model.Amplitude * std::pow(10.0, -decade(rng));
    stars.push_back(s);
  }
  return stars;
}

// The stars drawn on a flat sky with Gaussian noise (none when noise <= 0).
inline TDoubleImage RenderSynthStars(int w, int h, double sky, double noise,
                                     const std::vector<TSynthStar>& stars, uint32_t seed = 1) {
  TDoubleImage img(w, h, sky);
  for (const TSynthStar& s : stars) AddSynthStar(img, s);
  if (noise > 0) AddSynthNoise(img, noise, seed);
  return img;
}
