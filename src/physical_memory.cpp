/*
 * Multiplies the system's page count by its page size.
 */
#include "physical_memory.h"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

std::uint64_t physical_memory_bytes() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, which the unsigned casts would turn huge.
  if (pages > 0 && page_size > 0) {
    return static_cast<std::uint64_t>(pages) *
           static_cast<std::uint64_t>(page_size);
  }
#endif
  return 0;
}
