#include "common/TaviImageSettings.h"

#include <atomic>

namespace {

// Read by the workers of the parallel loops too, hence atomic.
std::atomic<TTaviBayerMode> gBayerMode{lbmAuto};
std::atomic<TTaviDebayerMethod> gDebayerMethod{ldmBilinear};

}  // namespace

TTaviBayerMode CurrentBayerMode() { return gBayerMode.load(std::memory_order_relaxed); }
TTaviDebayerMethod CurrentDebayerMethod() { return gDebayerMethod.load(std::memory_order_relaxed); }
void SetCurrentBayerMode(TTaviBayerMode mode) { gBayerMode.store(mode, std::memory_order_relaxed); }
void SetCurrentDebayerMethod(TTaviDebayerMethod method) {
  gDebayerMethod.store(method, std::memory_order_relaxed);
}
