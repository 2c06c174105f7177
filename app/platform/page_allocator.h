#pragma once
// Storage for a passing job's large buffers taken straight from the system
// in whole pages, and handed back to it the moment it is freed.
//
// glibc serves a worker thread from an arena of its own, and once a long
// history has been read its threshold for mapping large blocks rises to
// that size; a block freed at the top of such an arena then stays resident,
// and malloc_trim never trims a worker's arena at its top. The first save
// of a long history, which encodes every task, left its texts resident for
// good that way (about 1.4 KiB per task at 10,000 tasks). Large blocks from
// here never enter an arena. Fresh pages cost a fault each, so small blocks
// (PAGE_ALLOCATOR_SMALL_BYTES and less), which the heap reuses, come from
// the heap as before.

#include <cstddef>
#include <new>
#include <vector>

namespace kovra::platform {

// `bytes` rounded up to whole pages, mapped readable and writable; throws
// std::bad_alloc. Zero bytes still take a page.
void* map_pages(std::size_t bytes);
// Hands back what map_pages gave for the same `bytes`.
void unmap_pages(void* pages, std::size_t bytes) noexcept;

inline constexpr std::size_t PAGE_ALLOCATOR_SMALL_BYTES = 64 * 1024;

template <typename T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    if (bytes <= PAGE_ALLOCATOR_SMALL_BYTES) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(map_pages(bytes));
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes <= PAGE_ALLOCATOR_SMALL_BYTES) {
      ::operator delete(pointer);
    } else {
      unmap_pages(pointer, bytes);
    }
  }

  template <typename U>
  bool operator==(const PageAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using PageVector = std::vector<T, PageAllocator<T>>;

}  // namespace kovra::platform
