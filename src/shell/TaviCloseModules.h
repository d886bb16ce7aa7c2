#pragma once
// What happens to running modules when the main window closes: the
// three-button question, the close requests, the wait and the ends.

#include <cstdint>
#include <functional>
#include <string>

class TTaviRunner;
class TTaviSettings;
class TTaviUserIo;

// Time for the wait at close; tests replace it so that nothing sleeps.
class TTaviWaitClock {
 public:
  virtual ~TTaviWaitClock() = default;
  virtual uint64_t NowMs();
  virtual void Pause(int ms);
};

std::string CloseModulesQuestion(const std::string& runningNames, int closeTimeoutSec);

// True when the window may close. The capture program is only asked to
// close; the evaluation modules are asked and ended after the time limit.
bool QueryCloseModules(TTaviRunner& runner, const TTaviSettings& settings, TTaviUserIo& io,
                       const std::function<void(const std::string&)>& log, TTaviWaitClock& clock);
