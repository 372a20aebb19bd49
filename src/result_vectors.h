#ifndef QUORVEL_RESULT_VECTORS_H
#define QUORVEL_RESULT_VECTORS_H

#include <Rcpp.h>

#include <cstdint>
#include <string>
#include <vector>

// New R vectors made from working arrays. Every allocation runs under
// Rcpp::unwindProtect, so an R error (such as running out of memory) first
// unwinds the C++ frames, releasing all working data, and then reaches the
// caller as R's own error. The returned objects are not protected: hold them
// (for example in an Rcpp::Shield) before allocating anything else.

// A deep copy of `list` (its elements and attributes) in which the elements
// at the positions marked in `replaced` are left NULL, for a caller that
// replaces them at once: copying them would only make garbage.
SEXP guarded_copy_except(SEXP list, const std::vector<bool>& replaced);
SEXP new_double_vector(const std::vector<double>& values);
SEXP new_double_scalar(double value);
SEXP new_logical_scalar(bool value);
// Indices are written as R integers from their low 32 bits; callers make sure
// that every index fits.
SEXP new_index_vector(const std::vector<std::uint64_t>& values);
SEXP new_string_vector(const std::vector<std::string>& values);

#endif
