#include "pages/TaviModulesPage.h"

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "modules/TaviProcess.h"
#include "modules/TaviRunner.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"

namespace {

const char* const kImagesFilter =
    "Images (FITS, XISF, PNG, TIFF, JPEG, BMP, RAW)|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;"
    "*.jpg;*.jpeg;*.bmp;*.FITS;*.FIT;*.XISF;*.PNG;*.TIF;*.TIFF;*.JPG;*.BMP;*.cr2;*.cr3;*.nef;*.arw;"
    "*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw;*.CR2;*.CR3;*.NEF;*.ARW;*.DNG;*.ORF;*.RW2;*.RAF;*.PEF;"
    "*.SRW";

}  // namespace

std::vector<std::string> ModuleRowTexts(TTaviRunner& runner, TTaviModuleId id) {
  TTaviModuleInfo info = runner.ModuleInfo(id);
  return {info.Caption, RoleText(info.Role),     runner.StateText(id),
          info.Version, SourceText(info.Source), info.Path.empty() ? info.Note : info.Path};
}

std::string ModuleNoteText(const TTaviModuleInfo& info) {
  if (!info.Note.empty()) return info.Note;
  if (info.BatchCapable) {
    if (info.AcceptsImages)
      return "Command line: image files or a set (" + info.SetExt +
             "); batch: --test-set=\"set;outDir\" or --job=set --out=folder --batch";
    return "Command line: a set (" + info.SetExt + "); batch: --job=set --out=folder --batch";
  }
  if (info.Role == lmrCapture)
    return "Command line: -profile NAME, -connect CAMERA, -sequence FILE, -live ...";
  return std::string();
}

TTaviModuleControls ModuleControlsFor(bool selected, const TTaviModuleInfo& info, bool running,
                                      const TTaviSettings& settings) {
  TTaviModuleControls c;
  if (!selected) return c;
  bool found = !info.Path.empty();
  c.Start = found && !running;
  c.StartFiles = found && !running && info.BatchCapable;
  c.Close = c.Kill = running;
  c.Locate = true;
  c.Automatic = !Trim(settings.ModulePath(info.Name)).empty();
  c.Note = ModuleNoteText(info);
  return c;
}

std::string StartFilesFilter(const TTaviModuleDef& def) {
  std::string filter;
  if (!def.SetExt.empty()) filter = "Set (*" + def.SetExt + ")|*" + def.SetExt + "|";
  return filter + kImagesFilter + "|All files|*";
}

std::string LocateExeFilter(const TTaviModuleDef& def) {
  std::string exe = ModuleExeName(def);
  return def.Caption + " (" + exe + ")|" + exe + "|All files|*";
}

TTaviModulesPageActions::TTaviModulesPageActions(TTaviRunner& runner, TTaviSettings& settings,
                                                 TTaviUserIo& io,
                                                 std::function<void(const std::string&)> log,
                                                 std::function<bool()> saveSettings,
                                                 std::function<void()> refillStatus)
    : runner_(runner),
      settings_(settings),
      io_(io),
      log_(std::move(log)),
      saveSettings_(std::move(saveSettings)),
      refillStatus_(std::move(refillStatus)) {}

bool TTaviModulesPageActions::StartModule(TTaviModuleId id,
                                          const std::vector<std::string>& arguments) {
  std::string message;
  bool ok;
  {
    TTaviBusyScope busy(io_);
    io_.Status("Starting " + ModuleDef(id).Caption + "...");
    io_.ProcessEvents();
    ok = runner_.Start(id, arguments, message);
  }
  if (refillStatus_) refillStatus_();
  if (!ok) io_.Message(TTaviMessageKind::Error, "Start", message);
  return ok;
}

void TTaviModulesPageActions::Start(TTaviModuleId id, const std::string& parameterLine) {
  std::vector<std::string> args;
  SplitCommandLine(parameterLine, args);
  StartModule(id, args);
}

void TTaviModulesPageActions::StartWithFiles(TTaviModuleId id) {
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
  settings_.LastImageDir = ExtractFilePath(files.front());
  StartModule(id, files);
}

void TTaviModulesPageActions::Close(TTaviModuleId id) {
  runner_.RequestClose(id, settings_.CloseTimeoutSec * 1000);
}

void TTaviModulesPageActions::EndNow(TTaviModuleId id) {
  const std::string& caption = ModuleDef(id).Caption;
  if (io_.Ask(TTaviMessageKind::Warning, "End now",
              "End " + caption + " at once?\r\nUnsaved data in the module are lost.",
              TTaviQuestion::YesNo) == TTaviAnswer::Yes)
    runner_.Kill(id);
}

void TTaviModulesPageActions::ChooseExe(TTaviModuleId id) {
  TTaviModuleInfo info = runner_.ModuleInfo(id);
  TTaviFileDialog dialog;
  dialog.Title = "Executable of the module";
  dialog.Filter = LocateExeFilter(info);
  dialog.MustExist = true;
  if (!info.Path.empty()) dialog.InitialDir = ExtractFilePath(info.Path);
  std::vector<std::string> files;
  if (!io_.OpenFiles(dialog, files) || files.empty()) return;
  const std::string& f = files.front();
  if (!IsExecutableFile(f)) {
    io_.Message(TTaviMessageKind::Error, "Choose exe", "Not an executable file:\r\n" + f);
    return;
  }
  settings_.SetModulePath(info.Name, f);
  runner_.Locate(id, f);
  if (saveSettings_) saveSettings_();
  log_(info.Caption + ": executable chosen " + f + " (version " + runner_.ModuleInfo(id).Version +
       ")");
}

void TTaviModulesPageActions::Automatic(TTaviModuleId id) {
  const TTaviModuleDef& def = ModuleDef(id);
  settings_.SetModulePath(def.Name, std::string());
  runner_.Locate(id, std::string());
  if (saveSettings_) saveSettings_();
  TTaviModuleInfo info = runner_.ModuleInfo(id);
  log_(def.Caption + ": automatic search - " + SourceText(info.Source) + " " + info.Path);
}

void TTaviModulesPageActions::SearchAgain() {
  runner_.LocateAll(settings_.Modules);
  log_("modules searched again");
}
