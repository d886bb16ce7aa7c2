#pragma once
// Storage of image planes. Planes of camera frames are large (a 24-megapixel
// plane of doubles is 192 MB); they are asked to live on huge pages, which
// cuts the cost of first touching them several times over, a few freed ones
// are kept for the next frame of the same size, and a plane that is about to
// be overwritten can skip the fill.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

// Tag of the TPlane constructor that leaves the samples unset.
struct TPlaneNoFill {};

void* AllocatePlaneMemory(size_t bytes);
void FreePlaneMemory(void* p, size_t bytes) noexcept;

// std::allocator with huge-page advice for large blocks; constructing an
// element without arguments default-initialises it (no zero fill).
template <typename T>
struct TPlaneAllocator {
  using value_type = T;

  TPlaneAllocator() noexcept = default;
  template <typename U>
  TPlaneAllocator(const TPlaneAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocatePlaneMemory(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreePlaneMemory(p, n * sizeof(T)); }

  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }

  template <typename U>
  bool operator==(const TPlaneAllocator<U>&) const noexcept {
    return true;
  }
};

// A budget of memory for one image or one stack, in bytes; the default is
// what the machine has available when the check runs.
inline constexpr int64_t kMachineMemory = -1;

// MemAvailable of /proc/meminfo in bytes; -1 when it cannot be read.
int64_t AvailableMemoryBytes();
// The budget itself, or the machine's available memory for kMachineMemory
// (-1 when unknown).
int64_t MemoryBudgetBytes(int64_t budget);
// False when `bytes` do not fit into the budget; an unknown budget fits all.
bool FitsInMemory(int64_t bytes, int64_t budget);
// "3.2 GB", "512 MB": a size for messages (decimal units).
std::string MemoryText(int64_t bytes);
