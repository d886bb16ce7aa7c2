#pragma once
// What the analyser exchanges with the capture program TaviCapture: the
// measurement's sequence file, the names of the frames it saves, the capture
// folder kept in its configuration file, and its instance file.

#include <string>

// The target of the sequence from the job's name: line breaks become blanks
// and "=" becomes "-"; "Tavi" when nothing is left.
std::string MeasureTarget(const std::string& jobName);
// The file-name prefix of the measurement's light frames: the target made
// safe for a file name, then "_Light_".
std::string MeasurePrefix(const std::string& jobName);
// A file of the measurement: no "_snapshot" in its name, and its name begins
// with prefix (any letter case) unless prefix is empty.
bool IsMeasureFile(const std::string& path, const std::string& prefix);

// The text of the sequence file: one light step of count frames of exposure
// seconds (exposure <= 0 gives 0.1, count < 1 gives 1).
std::string MeasureSequenceText(const std::string& target, double exposure, int count);
// Writes that text to path, creating its folder first; false with the error.
[[nodiscard]] bool WriteSequenceFile(const std::string& path, const std::string& target,
                                     double exposure, int count, std::string& error);

// The capture program's configuration file; empty when it has none.
std::string CaptureConfigFile();
// Section "Capture", key "Folder" of that file; false when there is no file.
bool ReadCaptureFolder(std::string& folder, bool& hasSection);
// Sets "Capture"/"Folder" in the file, keeping every other line as it is.
[[nodiscard]] bool WriteCaptureFolder(const std::string& file, const std::string& folder,
                                      std::string& error);
// The file whose first line is the capture program's pid while it runs.
std::string CaptureInstanceFile();
