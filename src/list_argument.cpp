#include "list_argument.h"

namespace {

SEXP as_list(SEXP value) {
  if (TYPEOF(value) == VECSXP) return value;
  Rcpp::Environment frame = Rcpp::new_env(R_GlobalEnv);
  const Rcpp::Symbol x("x");
  frame.assign("x", value);
  const Rcpp::Language call("as.list", x);
  return Rcpp::Rcpp_fast_eval(call, frame);
}

// The list view needs a list: a masked as.list() that returns something else
// is refused here instead of being treated as one.
SEXP checked_list(SEXP listed) {
  if (TYPEOF(listed) != VECSXP) {
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=list].",
        Rf_type2char(TYPEOF(listed)));
  }
  return listed;
}

}  // namespace

ListArgument::ListArgument(SEXP value)
    : Rcpp::List(checked_list(Rcpp::Shield<SEXP>(as_list(value)))) {}
