/*
 * Keeps the newest states up to a capacity, merging pushes by the time since the last one.
 */
#include "pages/TaviUndo.h"

#include <algorithm>

#include "common/TaviDateTime.h"

TTaviUndo::TTaviUndo(int capacity, std::function<uint64_t()> clock)
    : capacity_(std::max(1, capacity)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return TickCountMs(); };
}

void TTaviUndo::Push(const std::string& state, int64_t windowMs) {
  const uint64_t now = clock_();
  if (!states_.empty() && states_.back() == state) {
    lastPush_ = now;
    return;
  }
  // A clock that went back counts as outside the window.
  const bool outside =
      windowMs < 1 || now < lastPush_ || now - lastPush_ >= static_cast<uint64_t>(windowMs);
  // A merged push drops its own state, so the one from before the burst remains, yet it still
  // restarts the window.
  if (states_.empty() || outside) {
    states_.push_back(state);
    if (states_.size() > static_cast<size_t>(capacity_))
      states_.erase(states_.begin(), states_.end() - capacity_);
  }
  lastPush_ = now;
}

std::string TTaviUndo::Pop() {
  if (states_.empty()) return {};
  std::string state = std::move(states_.back());
  states_.pop_back();
  // Lets the next push start a new step once the clock has reached windowMs.
  lastPush_ = 0;
  return state;
}
