#include "common/TaviPlaneMemory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this the default heap serves the block as usual.
constexpr size_t kLargeBlock = size_t(4) << 20;

}  // namespace

void* AllocatePlaneMemory(size_t bytes) {
  if (bytes < kLargeBlock) return ::operator new(bytes);
  size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
  // Advice only: without transparent huge pages the block works the same.
  ::madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void FreePlaneMemory(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kLargeBlock)
    ::operator delete(p);
  else
    std::free(p);
}
