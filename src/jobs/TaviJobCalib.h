#pragma once
// The calibration of a job: finds the calibration frames beside the job's
// images (or a fitting master in the library), builds the masters and
// reports every step, for the job page's Calibration command and tavi-tool.

#include <functional>
#include <string>
#include <vector>

#include "calibration/TaviCalibLib.h"
#include "jobs/TaviJob.h"

// Receives each report line as it is made, and a line before each master is
// made (building one can take a while), for a status line.
using TTaviCalibProgress = std::function<void(const std::string& line)>;

// What a search made: the master of each kind (absolute paths, empty where
// none), the report (one line per step, joined by CR LF), and the kinds whose
// frames were found but gave no master (unreadable, not written).
struct TTaviCalibSearch {
  TTaviCalibMasterFiles Masters;
  std::string Report;
  std::vector<TTaviCalibKind> Failed;

  bool AnyMaster() const;
  // "no master made of the dark and flat frames (see the report)"; "" when
  // no kind failed.
  std::string FailureText() const;
};

// Builds (or reuses) one master per kind found; dark and bias masters go to
// the library folder (the job masters folder when it is empty), flat and flat
// dark masters to the job masters folder. Flat darks are chosen for the
// flats' key (temperature, exposure), not the light's.
TTaviCalibSearch FindJobCalibration(const std::string& sourceFolder, const std::string& lightFile,
                                    const std::string& jobMastersFolder,
                                    const std::string& libraryFolder,
                                    const TTaviCalibProgress& progress = nullptr);

// The light a job's calibration is chosen for: the first used or reference
// image, else image 0; -1 for a job without images.
int JobCalibrationLight(const TTaviJob& job);

// The master library of a data folder: dataDir + "/Masters", absolute; empty
// for an empty data folder.
std::string CalibLibraryFolder(const std::string& dataDir);

// FindJobCalibration for the job's light. When it made any master, the job's
// Masters and CalibInfo are set (not saved); a kind the search made no master
// for keeps the job's earlier master, with a report line that says so.
TTaviCalibSearch RunJobCalibration(TTaviJob& job, const std::string& dataDir,
                                   const TTaviCalibProgress& progress = nullptr);
