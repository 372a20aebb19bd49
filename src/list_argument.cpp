/*
 * Wraps a list directly and sends anything else, NULL included, through R's as.list() first.
 */
#include "list_argument.h"

#include "r_function_conversion.h"

namespace {

SEXP as_list(SEXP value) {
  if (TYPEOF(value) == VECSXP) return value;
  return converted_by_r_function("as.list", value, VECSXP, "list");
}

}  // namespace

ListArgument::ListArgument(SEXP value)
    : Rcpp::List(Rcpp::Shield<SEXP>(as_list(value))) {}
