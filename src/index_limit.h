#ifndef QUORVEL_INDEX_LIMIT_H
#define QUORVEL_INDEX_LIMIT_H

#include <cstdint>

// Row, column and triplet counts and 0-based indices of the model.
using Index = std::uint64_t;

// Rows and columns are written back as R integers, so a model may use the
// indices 0 to 2^31 - 1 and no more: at most kIndexLimit rows or columns.
constexpr Index kIndexLimit = Index{1} << 31;
constexpr Index kLargestIndex = kIndexLimit - 1;

#endif
