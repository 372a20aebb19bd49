#include "guarded_vectors.h"

#include <algorithm>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

SEXP make_char(const std::string& text) {
  return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_NATIVE);
}

// Models repeat a handful of texts ("<=", "ms_atom_lower", ...) millions of
// times. Looking each one up in R's global string cache is the dominant cost
// of writing them, so recently made texts are remembered here. A remembered
// CHARSXP has already been stored in the output vector, which keeps it alive.
class RecentTexts {
 public:
  SEXP get(const std::string& text) {
    if (used_ > 0 && *texts_[last_] == text) return chars_[last_];
    for (int k = 0; k < used_; ++k) {
      if (*texts_[k] == text) {
        last_ = k;
        return chars_[k];
      }
    }
    SEXP made = make_char(text);
    last_ = next_;
    texts_[next_] = &text;
    chars_[next_] = made;
    next_ = (next_ + 1) % kSize;
    used_ = std::min(used_ + 1, kSize);
    return made;
  }

 private:
  static constexpr int kSize = 8;
  const std::string* texts_[kSize] = {};
  SEXP chars_[kSize] = {};
  int used_ = 0;
  int next_ = 0;
  int last_ = 0;
};

}  // namespace

// Writing fresh memory costs first of all its page faults: a large model
// touches some hundred thousand 4 KiB pages, and on virtual machines each
// fault costs microseconds. One 2 MiB huge page replaces 512 of them.
void advise_huge_pages(const void* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kWorthIt = std::size_t{4} << 20;
  if (bytes < kWorthIt) return;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = (start + bytes) / page * page;
  // A refusal only means ordinary pages, so the result is ignored.
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)begin;
  (void)bytes;
#endif
}

SEXP guarded_copy_except(SEXP list, const std::vector<bool>& replaced) {
  return Rcpp::unwindProtect([&] {
    const R_xlen_t n = Rf_xlength(list);
    SEXP out = PROTECT(Rf_allocVector(TYPEOF(list), n));
    for (R_xlen_t k = 0; k < n; ++k) {
      if (!replaced[static_cast<std::size_t>(k)]) {
        SET_VECTOR_ELT(out, k, Rf_duplicate(VECTOR_ELT(list, k)));
      }
    }
    DUPLICATE_ATTRIB(out, list);
    UNPROTECT(1);
    return out;
  });
}

SEXP new_double_vector(const std::vector<double>& values) {
  return Rcpp::unwindProtect([&] {
    SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size()));
    advise_huge_pages(REAL(out), values.size() * sizeof(double));
    if (!values.empty()) {
      std::memcpy(REAL(out), values.data(), values.size() * sizeof(double));
    }
    return out;
  });
}

SEXP new_double_scalar(double value) {
  return Rcpp::unwindProtect([&] { return Rf_ScalarReal(value); });
}

SEXP new_logical_scalar(bool value) {
  return Rcpp::unwindProtect(
      [&] { return Rf_ScalarLogical(value ? TRUE : FALSE); });
}

SEXP new_index_vector(const std::vector<std::uint64_t>& values) {
  return Rcpp::unwindProtect([&] {
    SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(values.size()));
    int* dest = INTEGER(out);
    advise_huge_pages(dest, values.size() * sizeof(int));
    for (std::size_t k = 0; k < values.size(); ++k) {
      dest[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(values[k]));
    }
    return out;
  });
}

SEXP new_string_vector(const std::vector<std::string>& values) {
  return Rcpp::unwindProtect([&] {
    const R_xlen_t n = static_cast<R_xlen_t>(values.size());
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    advise_huge_pages(STRING_PTR_RO(out), values.size() * sizeof(SEXP));
    RecentTexts recent;
    for (R_xlen_t k = 0; k < n; ++k) {
      SET_STRING_ELT(out, k, recent.get(values[static_cast<std::size_t>(k)]));
    }
    UNPROTECT(1);
    return out;
  });
}
