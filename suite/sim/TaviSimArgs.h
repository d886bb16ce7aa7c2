#pragma once
// The command line of a simulated evaluation module:
//   --job=SET --out=FOLDER [--batch | --setup] [--parent-pid=PID]
//   --test-set="SET;FOLDER"      (batch run of a set; modules that take images)
//   SET or IMAGE files           (a set file by its extension; images when accepted)

#include <string>
#include <vector>

#include "common/TaviTypes.h"

struct TSimEvalArgs {
  std::string Job;  // the set file
  std::string Out;  // the output folder
  bool Batch = false;
  bool Setup = false;
  int ParentPid = 0;
  std::vector<std::string> Images;
};

// False with an error text for an option the module does not know.
bool ParseSimEvalArgs(TTaviModuleId module, const std::vector<std::string>& args, TSimEvalArgs& out,
                      std::string& error);
