#pragma once
// The profile panel of the job page: the open job's profile in its fields,
// the list of saved profiles, choosing and saving one.

#include <string>

#include "pages/TaviJobPageHost.h"

class TTaviJobProfilePanel {
 public:
  explicit TTaviJobProfilePanel(TTaviJobPageHost& page) : page_(page) {}

  // The profile of the fields; false with the message of the field that is
  // wrong, which is then marked, and the page's status line says why.
  [[nodiscard]] bool FromFields(TTaviProfile& profile, std::string& message);
  void Show(const TTaviProfile& profile);
  // The saved profiles into the list; the list's text stays keepText.
  void RefillNames(const std::string& keepText);

  void Selected(const std::string& name);
  void SaveClick();
  // A reference map chosen for the profile: read first, so that a file that
  // is no map is refused; its date is the file's until the user gives another.
  void ReferenceClick();
  // The fields as they are typed reach the job while they are all numbers;
  // while one is not, the job has the profile it had before the typing
  // began, so that a value typed on the way to another ("2" of "2OO") is
  // never kept.
  void FieldChanged();
  // The job's profile was saved or shown: the one to fall back on.
  void Commit(const TTaviProfile& profile) { committed_ = profile; }

 private:
  void ShowRefusal(TTaviProfileField field, const std::string& status);

  TTaviJobPageHost& page_;
  TTaviProfile committed_ = DefaultProfile();
  bool refusalShown_ = false;
  bool updating_ = false;  // the fields are being filled: their change handlers do nothing
};
