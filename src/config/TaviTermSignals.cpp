/*
 * Turns SIGTERM and SIGINT into a flag that can be polled and a byte in a pipe that wakes the Qt
 * event loop.
 */
#include "config/TaviTermSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <csignal>

namespace {

volatile std::sig_atomic_t gSignalled = 0;
int gPipe[2] = {-1, -1};

void OnSignal(int) {
  gSignalled = 1;
  if (gPipe[1] >= 0) {
    char c = 1;
    // write may be called in a signal handler; if the pipe is full, the bytes waiting there
    // already wake the notifier.
    [[maybe_unused]] ssize_t n = ::write(gPipe[1], &c, 1);
  }
}

void Install() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void WatchTermSignals() { Install(); }

bool TermSignalled() { return gSignalled != 0; }

void CloseOnTermSignals(std::function<void()> onSignal) {
  // Non-blocking, so the handler cannot stall and the drain loop below ends once the pipe is
  // empty.
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, [onSignal = std::move(onSignal)] {
    char buf[16];
    while (::read(gPipe[0], buf, sizeof buf) > 0) {
    }
    onSignal();
  });
  Install();
}
