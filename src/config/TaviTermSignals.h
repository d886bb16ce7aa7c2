#pragma once
// SIGTERM is how a program of the suite is asked to close (and SIGINT is the
// terminal's Ctrl+C). The handlers only record the signal and write to a
// pipe; batch work polls the flag, programs with a window close it from the
// event loop. Installing them also unblocks both signals: a parent may have
// started the program with them blocked, to deliver them only now.

#include <functional>

// Records SIGTERM and SIGINT.
void WatchTermSignals();
bool TermSignalled();
// Runs onSignal on the event loop's thread when SIGTERM or SIGINT arrives.
// Needs a Qt application object.
void CloseOnTermSignals(std::function<void()> onSignal);
