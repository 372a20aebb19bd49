#include "guarded_coercion.h"

namespace {

SEXP as_character(SEXP value) {
  const Rcpp::Environment frame = Rcpp::new_env(R_GlobalEnv);
  frame.assign("x", value);
  const Rcpp::Language call("as.character", Rcpp::Symbol("x"));
  Rcpp::Shield<SEXP> text(Rcpp::Rcpp_fast_eval(call, frame));
  if (TYPEOF(text) != STRSXP) {
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=character].",
        Rf_type2char(TYPEOF(text)));
  }
  return text;
}

}  // namespace

SEXP guarded_coercion(SEXP value, SEXPTYPE target) {
  if (static_cast<SEXPTYPE>(TYPEOF(value)) == target ||
      !is_number_vector(value)) {
    return value;
  }
  if (target == STRSXP) return as_character(value);
  return Rcpp::unwindProtect(
      [value, target]() { return Rf_coerceVector(value, target); });
}

DoubleArgument::DoubleArgument(SEXP value)
    : Rcpp::NumericVector(
          Rcpp::Shield<SEXP>(guarded_coercion(value, REALSXP))) {}
