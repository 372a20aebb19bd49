/*
 * Evaluates a one-argument R call on the value and checks the result's type.
 */
#include "r_function_conversion.h"

SEXP converted_by_r_function(const char* function, SEXP value,
                             SEXPTYPE expected, const char* target) {
  // A child of the global environment finds functions defined there yet keeps x out of the
  // workspace.
  const Rcpp::Environment frame = Rcpp::new_env(R_GlobalEnv);
  frame.assign("x", value);
  const Rcpp::Language call(function, Rcpp::Symbol("x"));
  Rcpp::Shield<SEXP> converted(Rcpp::Rcpp_fast_eval(call, frame));
  if (static_cast<SEXPTYPE>(TYPEOF(converted)) != expected) {
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=%s].",
        Rf_type2char(TYPEOF(converted)), target);
  }
  return converted;
}
