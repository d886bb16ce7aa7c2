#pragma once
// The profile panel of the job page: the open job's profile in its fields,
// the list of saved profiles, choosing and saving one.

#include <string>

#include "pages/TaviJobPageView.h"

class TTaviJobProfilePanel {
 public:
  explicit TTaviJobProfilePanel(TTaviJobPageShared& shared) : s_(shared) {}

  // The profile of the fields; false with the message of the field that is wrong.
  bool FromFields(TTaviProfile& profile, std::string& message);
  void Show(const TTaviProfile& profile);
  // The saved profiles into the list; the list's text stays keepText.
  void RefillNames(const std::string& keepText);

  void Selected(const std::string& name);
  void SaveClick();
  void FieldChanged();

 private:
  TTaviJobPageShared& s_;
};
