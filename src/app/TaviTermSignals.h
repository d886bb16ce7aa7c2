#pragma once
// SIGTERM and SIGINT end the program the way the window's close button does:
// the handler only writes to a pipe, and the main loop closes the window.

#include <functional>

// Installs the handlers and unblocks both signals (a parent may have blocked
// them); onSignal runs on the main thread once the event loop runs.
void InstallTermSignals(std::function<void()> onSignal);
