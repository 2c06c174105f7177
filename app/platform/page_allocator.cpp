/*
 * Maps anonymous private pages for large buffers and unmaps them; a zero size is requested as one
 * byte, since mmap refuses length zero.
 */
#include "app/platform/page_allocator.h"

#include <sys/mman.h>

namespace kovra::platform {

void* map_pages(std::size_t bytes) {
  void* pages = ::mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return pages;
}

void unmap_pages(void* pages, std::size_t bytes) noexcept { ::munmap(pages, bytes == 0 ? 1 : bytes); }

}  // namespace kovra::platform
