#ifndef QUORVEL_PHYSICAL_MEMORY_H
#define QUORVEL_PHYSICAL_MEMORY_H

#include <cstdint>

// The machine's physical memory in bytes, or 0 where it cannot be told.
std::uint64_t physical_memory_bytes();

#endif
