#pragma once
// A bounded stack of display-option states behind the viewer's Undo button.
// Pushes that come quickly after each other may be merged into one step.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TTaviUndo {
 public:
  // Capacity below 1 becomes 1. clock gives milliseconds (nullptr: the
  // system's tick count).
  explicit TTaviUndo(int capacity, std::function<uint64_t()> clock = nullptr);

  // Appends state unless it equals the newest entry, or a push came less
  // than windowMs before (then it is merged into that push); windowMs < 1
  // never merges. The oldest entries go beyond the capacity.
  void Push(const std::string& state, int64_t windowMs);
  // The newest state, removed; empty when there is none.
  std::string Pop();
  bool CanUndo() const { return !states_.empty(); }

  int Capacity() const { return capacity_; }
  // Oldest first.
  const std::vector<std::string>& States() const { return states_; }

 private:
  std::vector<std::string> states_;
  int capacity_;
  std::function<uint64_t()> clock_;
  uint64_t lastPush_ = 0;
};
