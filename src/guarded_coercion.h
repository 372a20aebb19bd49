#ifndef QUORVEL_GUARDED_COERCION_H
#define QUORVEL_GUARDED_COERCION_H

#include <Rcpp.h>

// Converts an argument to the vector type a view needs, the way the views
// themselves would, but with every host call that can raise an R error run
// guarded. The host's coercion warns (a double beyond the integer range, a
// complex with an imaginary part), and a warning turns into a jump under
// options(warn = 2) or a calling handler; unguarded, that jump would skip
// the destructors of the working arrays and leak them. Guarded, the jump
// becomes an exception that unwinds the C++ frames first and is then
// resumed, so the caller still sees R's own condition.
//
// A value that needs no coercion, or that the view refuses anyway, is
// returned as it is, so the view's own checks and messages apply. For a
// character target, numbers go through as.character() in the global
// environment; a masked as.character() that returns no character vector is
// refused with Rcpp::not_compatible instead of being read as one.
// The result is unprotected: hold it before allocating anything else.
SEXP guarded_coercion(SEXP value, SEXPTYPE target);

// Whether `value` is of a vector type that R's coercion converts between
// (logical, integer, double, complex, raw). guarded_coercion() converts
// these and passes every other type through to the view that refuses it.
// Inline: the pre-count asks it once per atom.
inline bool is_number_vector(SEXP value) {
  switch (TYPEOF(value)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

// A double-vector argument of the routine, converted by guarded_coercion()
// in the generated entry, in argument order.
class DoubleArgument : public Rcpp::NumericVector {
 public:
  explicit DoubleArgument(SEXP value);
};

#endif
