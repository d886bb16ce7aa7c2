#pragma once
// Opening a document or a web address with the desktop's program for it
// (xdg-open), knowing whether that worked.

#include <functional>
#include <string>

enum class TTaviOpenOutcome {
  Opened,    // the opener ended with 0, or still runs the viewer
  Failed,    // the opener ended with an error ("no method available", ...)
  NoOpener,  // xdg-open is not installed: the caller asks the platform instead
};

// How long the opener is given to say that it failed. The generic xdg-open
// runs the viewer in the foreground and ends only when it is closed, so an
// opener that still runs after this time has started one.
constexpr int kOpenerWaitMs = 3000;

// Runs xdg-open with pathOrUrl as its one argument (no shell) and waits up to
// waitMs for its end, calling idle between the looks (the window keeps
// painting).
TTaviOpenOutcome OpenWithDesktop(const std::string& pathOrUrl, const std::function<void()>& idle,
                                 int waitMs = kOpenerWaitMs);
