#ifndef QUORVEL_HUGE_PAGES_H
#define QUORVEL_HUGE_PAGES_H

#include <cstddef>

// Asks the kernel to back a large array that is about to be written for the
// first time with huge pages. Only a hint: nothing changes where it is not
// supported. It must come before the first write, since pages already
// touched stay ordinary pages.
void advise_huge_pages(const void* begin, std::size_t bytes);

#endif
