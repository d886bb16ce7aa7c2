#pragma once
// The calibration of a job: finds the calibration frames beside the job's
// images (or a fitting master in the library), builds the masters and
// reports every step, for the job page's Calibration command and tavi-tool.

#include <functional>
#include <string>

#include "calibration/TaviCalibLib.h"
#include "jobs/TaviJob.h"

// Receives each report line as it is made, and a line before each master is
// made (building one can take a while), for a status line.
using TTaviCalibProgress = std::function<void(const std::string& line)>;

// Builds (or reuses) one master per kind found; dark and bias masters go to
// the library folder (the job masters folder when it is empty), flat and flat
// dark masters to the job masters folder. report holds one line per step,
// joined by CR LF. False when no master resulted (the report says why).
bool FindJobCalibration(const std::string& sourceFolder, const std::string& lightFile,
                        const std::string& jobMastersFolder, const std::string& libraryFolder,
                        TTaviCalibMasterFiles& masters, std::string& report,
                        const TTaviCalibProgress& progress = nullptr);

// The light a job's calibration is chosen for: the first used or reference
// image, else image 0; -1 for a job without images.
int JobCalibrationLight(const TTaviJob& job);

// The master library of a data folder: dataDir + "/Masters".
std::string CalibLibraryFolder(const std::string& dataDir);

// FindJobCalibration for the job's light; on success the job's Masters and
// CalibInfo are set (not saved). report as above.
bool RunJobCalibration(TTaviJob& job, const std::string& dataDir, std::string& report,
                       const TTaviCalibProgress& progress = nullptr);
