#pragma once
// The widgets of the modules page as its logic sees them: the list of the
// six modules, the parameter line, and the buttons with the note.

#include <string>
#include <vector>

#include "pages/TaviModulesPageRules.h"

class TTaviModulesPageView {
 public:
  virtual ~TTaviModulesPageView() = default;

  // The row of a module (row index = module id); missing rows up to it are added.
  virtual void SetModuleRow(TTaviModuleId id, const std::vector<std::string>& texts) = 0;
  // The module of the selected row; false when none is selected.
  virtual bool SelectedModule(TTaviModuleId& id) = 0;
  // Selects the module's row as a click does (the buttons follow the selection).
  virtual void SelectModule(TTaviModuleId id) = 0;
  // The parameters typed for Start.
  virtual std::string ParameterLine() = 0;
  virtual void SetControls(const TTaviModuleControls& controls) = 0;
};
