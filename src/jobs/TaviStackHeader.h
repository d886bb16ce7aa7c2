#pragma once
// The header of a stack file beyond how it was stacked: the facts its frames
// share, so that the stack passes for a frame of that camera and exposure
// (in a calibration search, say); the calibration every frame had before it
// was aligned, so that nothing calibrates the stack again; and reading a
// file back as a stack.

#include <string>
#include <vector>

#include "calibration/TaviCalibration.h"
#include "imaging/TaviImageFacts.h"
#include "jobs/TaviJob.h"

// EXPTIME (the exposure of one frame, when all have it) and LIVETIME (their
// total), INSTRUME, GAIN, OFFSET, XBINNING / YBINNING and FILTER when all
// frames agree, CCD-TEMP (the mean of the known ones) and DATE-OBS (the
// first).
std::vector<std::string> SharedFactCards(const std::vector<TTaviImageFacts>& frames);

// CALSTAT with the calibrations the masters apply (B bias, D dark, F flat)
// and the signature (CALSIG) of each master file: CALDARK, CALFLAT,
// CALFDARK, CALBIAS. Without masters: the frames' own CALSTAT when they all
// have the same; else nothing.
std::vector<std::string> CalibrationCards(const TTaviCalibMasters* masters,
                                          const TTaviJobMasters& files,
                                          const std::vector<TTaviImageFacts>& frames);

// A stack file as its header tells it.
struct TTaviStackHeader {
  int Frames = 0;      // STACKN
  int Reference = -1;  // STACKREF as a job image index; -1 when not given
};
// True for a FITS file with a STACKN card.
bool ReadStackHeader(const std::string& fileName, TTaviStackHeader& header);
