#pragma once
// The wavefront map a simulated module leaves, and its file. The map is
// written in one place (WriteSimWft) so that the file format can be chosen
// there.

#include <string>
#include <vector>

struct TSimWftMap {
  int Width = 0;
  int Height = 0;
  std::vector<double> Waves;              // Width * Height samples, row 0 at the bottom, 0 outside
  double Cx = 0, Cy = 0, Rx = 0, Ry = 0;  // the pupil outline in samples
  double ObstructionRatio = 0;            // of the pupil radius; 0 = none
  double DiameterMm = 0;
  double RocMm = 0;
  double WavelengthNm = 0;
};

// The map in DFTFringe's text format (DftFringeFileText) with "Do not use
// null".
std::string SimWftText(const TSimWftMap& map);
// With TAVI_SIM_WFT_FORMAT=internal the file is the suite's internal variant.
bool WriteSimWft(const std::string& path, const TSimWftMap& map, std::string& error);
