#ifndef QUORVEL_COVER_VALUES_H
#define QUORVEL_COVER_VALUES_H

#include <Rcpp.h>

#include <cstdint>
#include <optional>

#include "guarded_coercion.h"

// Reading the atoms' covers, once to count them and once to write the atom
// rows. Both run once per atom, so they are defined here, inline.

// The planning units covering one atom as R integers. Integer vectors are
// read in place; anything else is converted (and refused) as an integer view.
// The view is made only for a conversion: even an empty view allocates an R
// vector and registers it for protection, which for a million atoms cost
// several times the rest of the atom rows.
class CoverValues {
 public:
  explicit CoverValues(SEXP value) {
    if (TYPEOF(value) == INTSXP) {
      begin_ = INTEGER(value);
      size_ = Rf_xlength(value);
    } else {
      converted_.emplace(
          Rcpp::Shield<SEXP>(guarded_coercion(value, INTSXP)));
      begin_ = converted_->begin();
      size_ = converted_->size();
    }
  }
  const int* begin() const { return begin_; }
  const int* end() const { return begin_ + size_; }

 private:
  std::optional<Rcpp::IntegerVector> converted_;
  const int* begin_ = nullptr;
  R_xlen_t size_ = 0;
};

// The covers are a million small R vectors scattered over the heap, and
// reading each one's header is a cache miss that the processor cannot
// foresee. Asking for the header a few atoms ahead overlaps those misses.
constexpr std::int64_t kPrefetchDistance = 16;

inline void prefetch_cover(const Rcpp::List& covers, std::int64_t a,
                           std::int64_t atoms) {
#if defined(__GNUC__)
  if (a + kPrefetchDistance < atoms) {
    const char* header = reinterpret_cast<const char*>(
        VECTOR_ELT(covers, static_cast<R_xlen_t>(a + kPrefetchDistance)));
    __builtin_prefetch(header);
    __builtin_prefetch(header + 64);  // the first values follow the header
  }
#else
  (void)covers;
  (void)a;
  (void)atoms;
#endif
}

#endif
