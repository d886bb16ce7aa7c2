#include "pages/TaviJobProfilePanel.h"

#include <vector>

#include "config/TaviProfile.h"
#include "config/TaviUserIo.h"

bool TTaviJobProfilePanel::FromFields(TTaviProfile& profile, std::string& message) {
  return ProfileFromTexts(s_.View.ProfileFields(), profile, message);
}

void TTaviJobProfilePanel::Show(const TTaviProfile& profile) {
  TTaviUpdatingScope updating(s_);
  s_.View.ShowProfileFields(ProfileTexts(profile));
}

void TTaviJobProfilePanel::RefillNames(const std::string& keepText) {
  std::vector<std::string> names;
  ListProfiles(names);
  TTaviUpdatingScope updating(s_);
  s_.View.SetProfileNames(names);
  s_.View.SetProfileName(keepText);
}

void TTaviJobProfilePanel::Selected(const std::string& name) {
  if (s_.Updating) return;
  TTaviProfile profile;
  if (!LoadProfile(name, profile)) return;
  Show(profile);
  if (s_.Job) s_.Job->Profile = profile;
}

void TTaviJobProfilePanel::SaveClick() {
  TTaviProfile profile;
  std::string message;
  if (FromFields(profile, message) && SaveProfile(profile, message)) {
    RefillNames(profile.Name);
    s_.Log("profile saved: " + ProfileFileName(profile.Name));
    return;
  }
  s_.Io.Message(TTaviMessageKind::Error, "Profile", "Not saved: " + message);
}

void TTaviJobProfilePanel::FieldChanged() {
  if (s_.Updating || !s_.Job) return;
  TTaviProfile profile;
  std::string message;
  if (FromFields(profile, message)) s_.Job->Profile = profile;
}
