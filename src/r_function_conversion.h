#ifndef QUORVEL_R_FUNCTION_CONVERSION_H
#define QUORVEL_R_FUNCTION_CONVERSION_H

#include <Rcpp.h>

// The value of the R call `function(x)`, evaluated in the global
// environment with `value` bound to x (so a symbol or a call given as a
// value is converted, never run), under Rcpp's guarded evaluation: an R
// error raised there unwinds the C++ frames before it reaches the caller. A
// masked function whose result is not of type `expected` is refused with
// Rcpp::not_compatible, naming `target` (for example "list"), instead of
// being read as one. The result is unprotected.
SEXP converted_by_r_function(const char* function, SEXP value,
                             SEXPTYPE expected, const char* target);

#endif
