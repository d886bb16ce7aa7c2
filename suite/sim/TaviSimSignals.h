#pragma once
// SIGTERM is how the analyser asks a program of the suite to close. Batch
// work polls a flag; programs with a window close it from the event loop.

#include <functional>

// Installs a handler that only records the signal (SIGTERM and SIGINT).
void WatchTermSignal();
bool TermSignalled();
// Ignores SIGTERM altogether (a module that hangs).
void IgnoreTermSignal();
// Runs onSignal on the event loop's thread when SIGTERM or SIGINT arrives.
// Needs a Qt application object.
void CloseOnTermSignal(std::function<void()> onSignal);
