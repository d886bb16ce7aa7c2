#include "sim/TaviSimSurface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviResult.h"

namespace {

constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

void Mix(uint32_t& h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
}

// The first megabyte of a file is enough to tell images apart.
void MixFileContent(uint32_t& h, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  std::string buf(1 << 20, '\0');
  size_t n = std::fread(buf.data(), 1, buf.size(), f);
  std::fclose(f);
  Mix(h, std::string_view(buf.data(), n));
}

// Uniform values in [-1, 1) from a small linear congruential generator.
struct TSimRandom {
  explicit TSimRandom(uint32_t seed) : state(seed ? seed : 1) {}
  double Next() {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1u << 23) - 1.0;
  }
  uint32_t state;
};

double Evaluate(const TSimAberrations& a, double x, double y) {
  double r2 = x * x + y * y;
  return a.Astig0 * (x * x - y * y) + a.Astig45 * 2 * x * y + a.ComaX * (3 * r2 - 2) * x +
         a.ComaY * (3 * r2 - 2) * y + a.Spherical * (6 * r2 * r2 - 6 * r2 + 1) +
         a.TrefoilX * (x * x * x - 3 * x * y * y) + a.TrefoilY * (3 * x * x * y - y * y * y) +
         a.Zone * (20 * r2 * r2 * r2 - 30 * r2 * r2 + 12 * r2 - 1);
}

}  // namespace

uint32_t SimSetSeed(const TSimSet& set) {
  uint32_t h = kFnvBasis;
  const TSimProfile& p = set.Profile;
  Mix(h, std::to_string(static_cast<int>(set.Module)));
  for (double v : {p.DiameterMm, p.FocalMm, p.RocMm, p.ConicTarget, p.ObstructionRatio,
                   p.WavelengthNm, p.PixelUm, double(p.TestType)})
    Mix(h, FloatText(v) + ";");
  Mix(h, p.Channel);
  for (const TSimImage& image : set.Images) {
    Mix(h, ExtractFileName(image.File) + "|");
    MixFileContent(h, image.File);
    for (const auto& [key, value] : image.Settings) Mix(h, key + "=" + value + ";");
  }
  return h;
}

namespace {

// The test stand's own astigmatism (a sling that pinches the mirror), in
// the stand's frame: it stays where it is however the mirror is turned.
constexpr double kStandAstig0 = 0.030, kStandAstig45 = 0.012;

// The mirror's figure from a seed.
TSimAberrations FigureOf(uint32_t seed, const TSimProfile& p) {
  TSimRandom rnd(seed);
  // Fast mirrors are harder to figure: more spherical aberration.
  double focal = p.TestType == 2 ? p.EffectiveRocMm() / 2 : p.FocalMm;
  double fNumber = p.DiameterMm > 0 && focal > 0 ? focal / p.DiameterMm : 6;
  double sphericalScale = std::clamp(6.0 / fNumber, 0.3, 3.0);
  TSimAberrations a;
  a.Astig0 = 0.06 * rnd.Next();
  a.Astig45 = 0.06 * rnd.Next();
  a.ComaX = 0.03 * rnd.Next();
  a.ComaY = 0.03 * rnd.Next();
  a.Spherical = 0.04 * sphericalScale * rnd.Next();
  a.TrefoilX = 0.025 * rnd.Next();
  a.TrefoilY = 0.025 * rnd.Next();
  a.Zone = 0.015 * rnd.Next();
  return a;
}

// The cos and sin terms of azimuthal order m of a figure turned
// counter-clockwise by the angle: the pair turns by m times the angle.
void TurnPair(double& c, double& s, int m, double degrees) {
  const double t = m * degrees * M_PI / 180;
  const double turnedC = c * std::cos(t) - s * std::sin(t);
  s = c * std::sin(t) + s * std::cos(t);
  c = turnedC;
}

TSimAberrations Turned(TSimAberrations a, double degrees) {
  TurnPair(a.Astig0, a.Astig45, 2, degrees);
  TurnPair(a.ComaX, a.ComaY, 1, degrees);
  TurnPair(a.TrefoilX, a.TrefoilY, 3, degrees);
  return a;
}

// A mirror named in the set keeps one figure from test to test, whatever
// the images; its name, its size and its shape say which mirror it is.
uint32_t MirrorSeed(const TSimProfile& p) {
  uint32_t h = kFnvBasis;
  Mix(h, "mirror|" + LowerCase(p.MirrorName) + "|");
  for (double v : {p.DiameterMm, p.EffectiveRocMm(), p.ConicTarget, p.ObstructionRatio})
    Mix(h, FloatText(v) + ";");
  return h;
}

// The air of one test: small low-order terms that differ from test to test.
TSimAberrations AirOf(uint32_t seed) {
  TSimRandom rnd(seed ^ 0x5bd1e995u);
  TSimAberrations a;
  a.Astig0 = 0.004 * rnd.Next();
  a.Astig45 = 0.004 * rnd.Next();
  a.ComaX = 0.003 * rnd.Next();
  a.ComaY = 0.003 * rnd.Next();
  a.TrefoilX = 0.002 * rnd.Next();
  a.TrefoilY = 0.002 * rnd.Next();
  return a;
}

}  // namespace

TSimAberrations SimAberrations(const TSimSet& set) {
  const TSimProfile& p = set.Profile;
  if (p.MirrorName.empty()) return FigureOf(SimSetSeed(set), p);
  // The mirror turned on its stand, the stand's astigmatism and the air.
  TSimAberrations a = Turned(FigureOf(MirrorSeed(p), p), p.RotationDeg);
  uint32_t testSeed = SimSetSeed(set);
  Mix(testSeed, FloatText(p.RotationDeg));
  const TSimAberrations air = AirOf(testSeed);
  a.Astig0 += kStandAstig0 + air.Astig0;
  a.Astig45 += kStandAstig45 + air.Astig45;
  a.ComaX += air.ComaX;
  a.ComaY += air.ComaY;
  a.TrefoilX += air.TrefoilX;
  a.TrefoilY += air.TrefoilY;
  return a;
}

TSimWftMap SimulateWavefront(const TSimSet& set, int size) {
  const TSimProfile& p = set.Profile;
  TSimAberrations a = SimAberrations(set);
  TSimWftMap map;
  map.Width = map.Height = size;
  map.Cx = map.Cy = (size - 1) / 2.0;
  map.Rx = map.Ry = size / 2.0 - 0.5;
  map.ObstructionRatio = std::clamp(p.ObstructionRatio, 0.0, 0.95);
  map.DiameterMm = p.DiameterMm;
  map.RocMm = p.EffectiveRocMm();
  map.WavelengthNm = p.WavelengthNm;
  map.Waves.assign(static_cast<size_t>(size) * static_cast<size_t>(size), 0.0);
  for (int row = 0; row < size; ++row) {  // row 0 is the bottom of the pupil
    double y = (row - map.Cy) / (map.Ry + 0.5);
    for (int col = 0; col < size; ++col) {
      double x = (col - map.Cx) / (map.Rx + 0.5);
      double r = std::sqrt(x * x + y * y);
      if (r > 1 || r < map.ObstructionRatio) continue;
      double v = Evaluate(a, x, y);
      // An exact 0 marks "outside" in the file; nudge the rare exact hit.
      map.Waves[static_cast<size_t>(row) * static_cast<size_t>(size) + static_cast<size_t>(col)] =
          v == 0 ? 1e-9 : v;
    }
  }
  return map;
}

bool SimFiguresOfFile(const std::string& wftPath, TSimFigures& figures, std::string& error) {
  TTaviResult r;
  if (!ReadWftMap(wftPath, kResultGrid, kResultZernikeOrder, r.Wft, error)) return false;
  ComputeMapFigures(r);
  figures.RmsNm = r.MapRms;
  figures.PvNm = r.MapPv;
  figures.Strehl = r.Optics.Strehl;
  figures.RmsUncNm = 0.05 * r.MapRms;
  return true;
}

std::vector<std::string> SimAberrationLines(const TSimAberrations& a) {
  return {Format("Astigmatism 0 deg: %+.4f waves", a.Astig0),
          Format("Astigmatism 45 deg: %+.4f waves", a.Astig45),
          Format("Coma X: %+.4f waves", a.ComaX),
          Format("Coma Y: %+.4f waves", a.ComaY),
          Format("Spherical aberration: %+.4f waves", a.Spherical),
          Format("Trefoil X: %+.4f waves", a.TrefoilX),
          Format("Trefoil Y: %+.4f waves", a.TrefoilY),
          Format("Zone (secondary spherical): %+.4f waves", a.Zone)};
}
