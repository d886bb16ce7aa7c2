/*
 * Carries a profile between the page's fields, the saved profiles and the open job. Typing goes
 * through FieldChanged and FromFields into the job, while choosing a saved profile goes through
 * Show and is then assigned to the job directly. Filling fields from code would set off the same
 * change handlers, so updating_ is held meanwhile and they return at once. When the fields do not
 * parse, committed_ supplies the profile the job gets.
 */
#include "pages/TaviJobProfilePanel.h"

#include <vector>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "config/TaviProfile.h"
#include "config/TaviUserIo.h"
#include "jobs/TaviJobResults.h"

bool TTaviJobProfilePanel::FromFields(TTaviProfile& profile, std::string& message) {
  TTaviProfileField bad = pfNone;
  const TTaviProfileTexts texts = page_.View().ProfileFields();
  bool ok = ProfileFromTexts(texts, profile, message, &bad);
  // Called on success too, so that an earlier mark and status line go away once the fields are
  // right.
  ShowRefusal(ok ? pfNone : bad, ok ? std::string() : ProfileFieldRefusal(texts, bad, message));
  return ok;
}

void TTaviJobProfilePanel::ShowRefusal(TTaviProfileField field, const std::string& status) {
  page_.View().MarkProfileField(field);
  if (!status.empty()) {
    // Shown while it holds, not logged (that would be every key stroke).
    page_.ShowProblem(status, false);
    // Remembers that the problem came from this panel; without it, every valid key stroke would
    // call ClearProblem and could wipe a problem reported elsewhere.
    refusalShown_ = true;
  } else if (refusalShown_) {
    page_.ClearProblem();
    refusalShown_ = false;
  }
}

void TTaviJobProfilePanel::Show(const TTaviProfile& profile) {
  TTaviUpdatingScope updating(updating_);
  page_.View().ShowProfileFields(ProfileTexts(profile));
  ShowRefusal(pfNone, std::string());
  committed_ = profile;
}

void TTaviJobProfilePanel::RefillNames(const std::string& keepText) {
  std::vector<std::string> names;
  ListProfiles(names);
  TTaviUpdatingScope updating(updating_);
  page_.View().SetProfileNames(names);
  page_.View().SetProfileName(keepText);
}

void TTaviJobProfilePanel::Selected(const std::string& name) {
  if (updating_) return;
  TTaviProfile profile;
  if (!LoadProfile(name, profile)) return;
  Show(profile);
  // Show has suppressed FieldChanged, so the job must be given the profile here.
  if (page_.Job()) page_.Job()->Profile = profile;
}

void TTaviJobProfilePanel::SaveClick() {
  TTaviProfile profile;
  std::string message;
  // SaveProfile runs only when the fields parse; message is from whichever of the two failed.
  if (FromFields(profile, message) && SaveProfile(profile, message)) {
    RefillNames(profile.Name);
    page_.Log("profile saved: " + ProfileFileName(profile.Name));
    return;
  }
  page_.Io().Message(TTaviMessageKind::Error, "Profile", "Not saved: " + message);
}

void TTaviJobProfilePanel::ReferenceClick() {
  TTaviProfileTexts texts = page_.View().ProfileFields();
  TTaviFileDialog dialog;
  dialog.Title = "Reference map";
  dialog.Filter = "Wavefront maps (*.wft)|*.wft|All files|*";
  dialog.MustExist = true;
  const std::string jobDir = page_.Job() ? page_.Job()->Folder : std::string();
  // A throwaway profile holding just the reference text, to have it resolved against the job's
  // folder. Without a present map the dialog starts in the job's folder.
  TTaviProfile named;
  named.ReferenceMap = texts.Reference;
  const std::string present = ReferenceMapPath(named, jobDir);
  dialog.InitialDir = !present.empty() ? ExtractFileDir(present) : ExcludeTrailingSeparator(jobDir);
  std::vector<std::string> files;
  if (!page_.Io().OpenFiles(dialog, files) || files.empty()) return;
  TTaviWftData map;
  std::string error;
  // Read merely as a test: the map is discarded and only the file name and date go into the
  // fields.
  if (!ReadWftMap(files[0], kResultGrid, 0, map, error)) {
    page_.Io().Message(TTaviMessageKind::Error, "Reference map",
                       ExtractFileName(files[0]) + ": " + error);
    return;
  }
  texts.Reference = files[0];
  texts.ReferenceDate = DateTimeText(FileDateTime(files[0])).substr(0, 10);
  {
    TTaviUpdatingScope updating(updating_);
    page_.View().ShowProfileFields(texts);
  }
  // Must stay outside the block above: while updating_ is held, FieldChanged returns early and the
  // job would miss the new reference. The result map is drawn after it because it uses the job's
  // profile.
  FieldChanged();
  page_.ShowResultMap();
  page_.Log("reference map of the profile: " + files[0]);
}

void TTaviJobProfilePanel::FieldChanged() {
  if (updating_) return;
  TTaviProfile profile;
  std::string message;
  bool ok = FromFields(profile, message);
  if (page_.Job()) page_.Job()->Profile = ok ? profile : committed_;
}
