#include "pages/TaviJobProfilePanel.h"

#include <vector>

#include "config/TaviProfile.h"
#include "config/TaviUserIo.h"

bool TTaviJobProfilePanel::FromFields(TTaviProfile& profile, std::string& message) {
  TTaviProfileField bad = pfNone;
  const TTaviProfileTexts texts = page_.View().ProfileFields();
  bool ok = ProfileFromTexts(texts, profile, message, &bad);
  ShowRefusal(ok ? pfNone : bad, ok ? std::string() : ProfileFieldRefusal(texts, bad, message));
  return ok;
}

void TTaviJobProfilePanel::ShowRefusal(TTaviProfileField field, const std::string& status) {
  page_.View().MarkProfileField(field);
  if (!status.empty()) {
    // Shown while it holds, not logged (that would be every key stroke).
    page_.ShowProblem(status, false);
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
  // The angle belongs to the test, not to the instrument.
  if (page_.Job()) profile.RotationDeg = page_.Job()->Profile.RotationDeg;
  Show(profile);
  if (page_.Job()) page_.Job()->Profile = profile;
}

void TTaviJobProfilePanel::SaveClick() {
  TTaviProfile profile;
  std::string message;
  if (FromFields(profile, message) && SaveProfile(profile, message)) {
    RefillNames(profile.Name);
    page_.Log("profile saved: " + ProfileFileName(profile.Name));
    return;
  }
  page_.Io().Message(TTaviMessageKind::Error, "Profile", "Not saved: " + message);
}

void TTaviJobProfilePanel::FieldChanged() {
  if (updating_) return;
  TTaviProfile profile;
  std::string message;
  bool ok = FromFields(profile, message);
  if (page_.Job()) page_.Job()->Profile = ok ? profile : committed_;
}
