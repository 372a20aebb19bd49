/*
 * Brings a number vector to the target type, through as.character() for text and R's own coercion
 * otherwise.
 */
#include "guarded_coercion.h"

#include "r_function_conversion.h"

SEXP guarded_coercion(SEXP value, SEXPTYPE target) {
  if (static_cast<SEXPTYPE>(TYPEOF(value)) == target ||
      !is_number_vector(value)) {
    return value;
  }
  if (target == STRSXP) {
    return converted_by_r_function("as.character", value, STRSXP,
                                   "character");
  }
  return Rcpp::unwindProtect(
      [value, target]() { return Rf_coerceVector(value, target); });
}

// The Shield keeps the converted vector alive until the base class holds it.
DoubleArgument::DoubleArgument(SEXP value)
    : Rcpp::NumericVector(
          Rcpp::Shield<SEXP>(guarded_coercion(value, REALSXP))) {}
