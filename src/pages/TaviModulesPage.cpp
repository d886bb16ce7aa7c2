/*
 * Connects the page's buttons and list to the module runner and the settings. RunCommand sends a
 * button's action through OnSelected, which finds the selected module, runs the action and then
 * shows that row and the buttons afresh. Tick does the same for the whole list when the runner
 * reports a change. Both kinds of start end in StartModule, which handles the busy display and the
 * error box. The texts and enabled states come from the rules functions, so the methods here
 * decide just when to ask for them.
 */
#include "pages/TaviModulesPage.h"

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "modules/TaviProcess.h"
#include "modules/TaviRunner.h"
#include "pages/TaviModulesPageRules.h"

// The view, runner, settings and user interface are held by reference and must outlive the page.
// saveSettings and refillStatus may be empty, as they are tested before use; log is called
// untested and must be set.
TTaviModulesPage::TTaviModulesPage(TTaviModulesPageView& view, TTaviRunner& runner,
                                   TTaviSettings& settings, TTaviUserIo& io,
                                   std::function<void(const std::string&)> log,
                                   std::function<bool()> saveSettings,
                                   std::function<void()> refillStatus)
    : view_(view),
      runner_(runner),
      settings_(settings),
      io_(io),
      log_(std::move(log)),
      saveSettings_(std::move(saveSettings)),
      refillStatus_(std::move(refillStatus)) {}

void TTaviModulesPage::InitPage() {
  FillModuleList();
  TTaviModuleId last = lmTaviCapture;
  // Set again on failure, so that an unknown stored name selects the default whatever the lookup
  // left in last.
  if (!ModuleIdFromName(settings_.LastModule, last)) last = lmTaviCapture;
  view_.SelectModule(last);
  UpdateModuleControls();
}

void TTaviModulesPage::Tick() {
  if (!runner_.Poll()) return;
  FillModuleList();
  UpdateModuleControls();
}

void TTaviModulesPage::StoreOptions(TTaviSettings& settings) {
  TTaviModuleId selected;
  // Writes to the settings passed in, by name and not by number; with no selection the old value
  // stays.
  if (view_.SelectedModule(selected)) settings.LastModule = ModuleDef(selected).Name;
}

void TTaviModulesPage::FillModuleList() {
  for (int i = 0; i < kModuleCount; ++i) UpdateModuleRow(static_cast<TTaviModuleId>(i));
}

void TTaviModulesPage::UpdateModuleRow(TTaviModuleId id) {
  view_.SetModuleRow(id, ModuleRowTexts(runner_, id));
}

void TTaviModulesPage::UpdateModuleControls() {
  TTaviModuleId id = lmTaviCapture;
  const bool selected = view_.SelectedModule(id);
  // Without a selection the runner is not asked, and id is merely a placeholder.
  view_.SetControls(ModuleControlsFor(selected,
                                      selected ? runner_.ModuleInfo(id) : TTaviModuleInfo(),
                                      selected && runner_.IsRunning(id), settings_));
}

void TTaviModulesPage::OnSelected(const std::function<void(TTaviModuleId)>& action) {
  TTaviModuleId id;
  if (!view_.SelectedModule(id)) return;
  action(id);
  // Done even when the user cancelled or the action failed, as actions do not report back.
  UpdateModuleRow(id);
  UpdateModuleControls();
}

// True means that the command belongs to this page, not that it succeeded; it is returned even
// when no module is selected.
bool TTaviModulesPage::RunCommand(TTaviCommandId command) {
  switch (command) {
    case cmModStart:
      OnSelected([this](TTaviModuleId id) { Start(id, view_.ParameterLine()); });
      return true;
    case cmModStartFiles: OnSelected([this](TTaviModuleId id) { StartWithFiles(id); }); return true;
    case cmModClose: OnSelected([this](TTaviModuleId id) { Close(id); }); return true;
    case cmModKill: OnSelected([this](TTaviModuleId id) { EndNow(id); }); return true;
    case cmModLocate: OnSelected([this](TTaviModuleId id) { ChooseExe(id); }); return true;
    case cmModAuto: OnSelected([this](TTaviModuleId id) { Automatic(id); }); return true;
    case cmModRefresh:
      SearchAgain();
      FillModuleList();
      UpdateModuleControls();
      return true;
    default: return false;
  }
}

bool TTaviModulesPage::StartModule(TTaviModuleId id, const std::vector<std::string>& arguments) {
  std::string message;
  bool ok;
  {
    TTaviBusyScope busy(io_);
    io_.Status("Starting " + ModuleDef(id).Caption + "...");
    // Gives the status text a chance to appear before Start holds up the thread.
    io_.ProcessEvents();
    ok = runner_.Start(id, arguments, message);
  }
  // Runs after the busy scope has ended and before the error box, so the box does not open under a
  // busy display or a stale "Starting" text.
  if (refillStatus_) refillStatus_();
  if (!ok) io_.Message(TTaviMessageKind::Error, "Start", message);
  return ok;
}

void TTaviModulesPage::Start(TTaviModuleId id, const std::string& parameterLine) {
  std::vector<std::string> args;
  SplitCommandLine(parameterLine, args);
  StartModule(id, args);
}

void TTaviModulesPage::StartWithFiles(TTaviModuleId id) {
  const TTaviModuleDef& def = ModuleDef(id);
  TTaviFileDialog dialog;
  dialog.Title = "Files for the module";
  dialog.Filter = StartFilesFilter(def);
  dialog.MultiSelect = true;
  dialog.MustExist = true;
  if (!settings_.LastImageDir.empty() && DirectoryExists(settings_.LastImageDir))
    dialog.InitialDir = settings_.LastImageDir;
  std::vector<std::string> files;
  if (!io_.OpenFiles(dialog, files) || files.empty()) return;
  // Remembered in memory before the start, so the folder is kept even if the start fails; nothing
  // is saved to disk here.
  settings_.LastImageDir = ExtractFilePath(files.front());
  StartModule(id, files);
}

void TTaviModulesPage::Close(TTaviModuleId id) {
  // The setting is in seconds, the runner's timeout in milliseconds: 5 becomes 5000.
  runner_.RequestClose(id, settings_.CloseTimeoutSec * 1000);
}

void TTaviModulesPage::EndNow(TTaviModuleId id) {
  const std::string& caption = ModuleDef(id).Caption;
  if (io_.Ask(TTaviMessageKind::Warning, "End now",
              "End " + caption + " at once?\r\nUnsaved data in the module are lost.",
              TTaviQuestion::YesNo) == TTaviAnswer::Yes)
    runner_.Kill(id);
}

void TTaviModulesPage::ChooseExe(TTaviModuleId id) {
  TTaviModuleInfo info = runner_.ModuleInfo(id);
  TTaviFileDialog dialog;
  dialog.Title = "Executable of the module";
  dialog.Filter = LocateExeFilter(info);
  dialog.MustExist = true;
  if (!info.Path.empty()) dialog.InitialDir = ExtractFilePath(info.Path);
  std::vector<std::string> files;
  if (!io_.OpenFiles(dialog, files) || files.empty()) return;
  const std::string& f = files.front();
  // Tested before anything is stored, so a refused file leaves the settings and the runner as they
  // were.
  if (!IsExecutableFile(f)) {
    io_.Message(TTaviMessageKind::Error, "Choose exe", "Not an executable file:\r\n" + f);
    return;
  }
  settings_.SetModulePath(info.Name, f);
  runner_.Locate(id, f);
  if (saveSettings_) saveSettings_();
  // The version is asked for again because info was copied before Locate and still describes the
  // previous executable.
  log_(info.Caption + ": executable chosen " + f + " (version " + runner_.ModuleInfo(id).Version +
       ")");
}

void TTaviModulesPage::Automatic(TTaviModuleId id) {
  const TTaviModuleDef& def = ModuleDef(id);
  // An empty path means no chosen executable; it also turns the Automatic button off at the next
  // refresh. The settings change before the runner searches and before they are saved.
  settings_.SetModulePath(def.Name, std::string());
  runner_.Locate(id, std::string());
  if (saveSettings_) saveSettings_();
  TTaviModuleInfo info = runner_.ModuleInfo(id);
  log_(def.Caption + ": automatic search - " + SourceText(info.Source) + " " + info.Path);
}

void TTaviModulesPage::SearchAgain() {
  // Leaves the display alone; RunCommand refreshes the rows and buttons afterwards.
  runner_.LocateAll(settings_.Modules);
  log_("modules searched again");
}
