#include "result_vectors.h"

#include "huge_pages.h"

#include <algorithm>
#include <cstring>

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
    // R fills a new character vector with "" as it allocates it, so its
    // pages are already touched and a huge-page hint would come too late.
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    RecentTexts recent;
    for (R_xlen_t k = 0; k < n; ++k) {
      SET_STRING_ELT(out, k, recent.get(values[static_cast<std::size_t>(k)]));
    }
    UNPROTECT(1);
    return out;
  });
}
