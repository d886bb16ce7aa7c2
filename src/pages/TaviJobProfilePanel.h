#pragma once
// The profile panel of the job page: the open job's profile in its fields,
// the list of saved profiles, choosing and saving one.

#include <string>

#include "pages/TaviJobPageView.h"

class TTaviJobProfilePanel {
 public:
  explicit TTaviJobProfilePanel(TTaviJobPageShared& shared) : s_(shared) {}

  // The profile of the fields; false with the message of the field that is
  // wrong, which is then marked, and the page's status line says why.
  bool FromFields(TTaviProfile& profile, std::string& message);
  void Show(const TTaviProfile& profile);
  // The saved profiles into the list; the list's text stays keepText.
  void RefillNames(const std::string& keepText);

  void Selected(const std::string& name);
  void SaveClick();
  // Checks the fields as they are typed; the job takes them when it is saved,
  // so a value typed on the way to another ("2" of "2OO") never reaches it.
  void FieldChanged();

 private:
  void ShowRefusal(TTaviProfileField field, const std::string& message);

  TTaviJobPageShared& s_;
  bool refusalShown_ = false;
};
