#pragma once
// The simulated surface error of a set: a few low-order aberrations whose
// sizes follow deterministically from the set (its profile, its images'
// names and contents), so that different jobs give different maps and the
// same job always the same one.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/TaviSimSet.h"
#include "sim/TaviSimWft.h"

struct TSimAberrations {  // coefficients in waves
  double Astig0 = 0, Astig45 = 0, ComaX = 0, ComaY = 0, Spherical = 0, TrefoilX = 0, TrefoilY = 0,
         Zone = 0;
};

struct TSimFigures {
  double RmsNm = 0, PvNm = 0, Strehl = 0, RmsUncNm = 0;
};

// 32-bit FNV-1a of the set's content that matters for the evaluation.
uint32_t SimSetSeed(const TSimSet& set);
// The aberrations of the map, in the test stand's frame. A set that names
// its mirror gets that mirror's own figure turned by the set's angle
// (counter-clockwise seen facing the mirror, y up), the stand's fixed
// astigmatism, and a little air of its own; any other set a figure of its own.
TSimAberrations SimAberrations(const TSimSet& set);
// The map on a size x size grid covering the pupil.
TSimWftMap SimulateWavefront(const TSimSet& set, int size = 128);
// The figures of a written map, read back and computed as the analyser
// computes a result's (piston, tilt and defocus removed, Strehl ratio of the
// PSF), so that what a stand-in reports agrees with what is shown of its map.
bool SimFiguresOfFile(const std::string& wftPath, TSimFigures& figures, std::string& error);
// One protocol line per aberration ("Astigmatism 0 deg: +0.0123 waves").
std::vector<std::string> SimAberrationLines(const TSimAberrations& a);
