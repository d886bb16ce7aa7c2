#include "common/TaviPlaneMemory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this the default heap serves the block as usual.
constexpr size_t kLargeBlock = size_t(4) << 20;

// Freed large blocks are kept for the next plane of the same size: frames
// are loaded one after the other at the same size, and giving the memory
// back and taking it again costs more than reading a frame (fresh pages are
// zeroed by the kernel, and unmapping memory that several threads touched
// interrupts every processor). The kernel may still reclaim the pages of
// kept blocks when memory runs short (MADV_FREE).
constexpr size_t kMaxKeptBlocks = 8;
constexpr size_t kMaxKeptBytes = size_t(1) << 30;

struct TKeptBlock {
  void* Memory;
  size_t Bytes;
};

class TBlockCache {
 public:
  // The most recently kept block of that size, or nullptr.
  void* Take(size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = blocks_.size(); i-- > 0;)
      if (blocks_[i].Bytes == bytes) {
        void* p = blocks_[i].Memory;
        total_ -= bytes;
        blocks_.erase(blocks_.begin() + static_cast<long>(i));
        return p;
      }
    return nullptr;
  }

  // Keeps the block; returns the blocks to give back (the oldest first).
  std::vector<TKeptBlock> Keep(void* p, size_t bytes) {
    std::vector<TKeptBlock> evicted;
    std::lock_guard<std::mutex> guard(lock_);
    if (bytes > kMaxKeptBytes) return {{p, bytes}};
    while (!blocks_.empty() &&
           (blocks_.size() >= kMaxKeptBlocks || total_ + bytes > kMaxKeptBytes)) {
      evicted.push_back(blocks_.front());
      total_ -= blocks_.front().Bytes;
      blocks_.erase(blocks_.begin());
    }
    blocks_.push_back({p, bytes});
    total_ += bytes;
    return evicted;
  }

 private:
  std::mutex lock_;
  std::vector<TKeptBlock> blocks_;
  size_t total_ = 0;
};

TBlockCache& Cache() {
  static TBlockCache* cache = new TBlockCache();  // outlives every plane
  return *cache;
}

size_t Rounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* AllocatePlaneMemory(size_t bytes) {
  if (bytes < kLargeBlock) return ::operator new(bytes);
  const size_t rounded = Rounded(bytes);
  if (void* kept = Cache().Take(rounded)) return kept;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
  // Advice only: without transparent huge pages the block works the same.
  ::madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void FreePlaneMemory(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kLargeBlock) {
    ::operator delete(p);
    return;
  }
  const size_t rounded = Rounded(bytes);
  ::madvise(p, rounded, MADV_FREE);
  try {
    for (const TKeptBlock& b : Cache().Keep(p, rounded)) std::free(b.Memory);
  } catch (...) {  // no memory for the bookkeeping: give the block back
    std::free(p);
  }
}

int64_t AvailableMemoryBytes() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    long long kib = -1;
    if (fields >> kib && kib >= 0) return static_cast<int64_t>(kib) * 1024;
    return -1;
  }
  return -1;
}

int64_t MemoryBudgetBytes(int64_t budget) {
  return budget == kMachineMemory ? AvailableMemoryBytes() : budget;
}

bool FitsInMemory(int64_t bytes, int64_t budget) {
  const int64_t limit = MemoryBudgetBytes(budget);
  return limit < 0 || bytes <= limit;
}

std::string MemoryText(int64_t bytes) {
  char text[32];
  if (bytes >= 1000000000)
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  else
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
  return text;
}
