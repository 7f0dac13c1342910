#pragma once
// Counts the heap operator new hands out, for benchmarks that report the peak
// a piece of work holds. Include it in one source file of a program: it
// replaces the global operator new and delete. Only operator new is counted
// (what libraries take with malloc is not), while `counting` is set.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace utilx::testing::heap {

inline std::atomic<bool> counting{false};
inline std::atomic<long> live{0}, peak{0};

inline void Add(void* p) {
  if (!counting.load(std::memory_order_relaxed) || p == nullptr) return;
  long size = static_cast<long>(malloc_usable_size(p));
  long now = live.fetch_add(size, std::memory_order_relaxed) + size;
  long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

inline void Free(void* p) noexcept {
  if (counting.load(std::memory_order_relaxed) && p != nullptr)
    live.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

inline void* Alloc(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Add(p);
  return p;
}

}  // namespace utilx::testing::heap

void* operator new(size_t n) { return utilx::testing::heap::Alloc(n); }
void* operator new[](size_t n) { return utilx::testing::heap::Alloc(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  utilx::testing::heap::Add(p);
  return p;
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { utilx::testing::heap::Free(p); }
void operator delete[](void* p) noexcept { utilx::testing::heap::Free(p); }
void operator delete(void* p, size_t) noexcept { utilx::testing::heap::Free(p); }
void operator delete[](void* p, size_t) noexcept { utilx::testing::heap::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { utilx::testing::heap::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { utilx::testing::heap::Free(p); }
