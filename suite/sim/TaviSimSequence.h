#pragma once
// The capture sequence file (".cvseq") as the simulated capture program
// reads it, and the names of the frames it saves.

#include <string>
#include <vector>

struct TSimStep {
  bool Enabled = true;
  std::string Type = "Light";
  std::string Filter;
  double Exposure = 1;  // seconds
  int Count = 1;
  int Gain = -1, Offset = -1, Bin = 0;
};

struct TSimSequence {
  std::string Target = "Tavi";
  std::string FileTemplate = "{target}_{type}_{exp}";
  int Repeats = 1;
  std::vector<TSimStep> Steps;
  // Cameras of a synchronized sequence ("Cameras=A,B" in [Sequence]); empty
  // for a single camera.
  std::vector<std::string> Cameras;
};

bool ReadSimSequence(const std::string& path, TSimSequence& seq, std::string& error);
// The target as it may stand in a file name: control characters and
// < > : " / \ | ? * become "_"; never empty.
std::string SimFileTarget(const std::string& target);
// The file name (without folder and counter) of a frame of that step:
// FileTemplate with {target}, {type}, {exp} and {filter} filled in, then
// "_" + camera for a synchronized sequence.
std::string SimFrameStem(const TSimSequence& seq, const TSimStep& step, const std::string& camera);
