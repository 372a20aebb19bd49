#ifndef QUORVEL_LIST_ARGUMENT_H
#define QUORVEL_LIST_ARGUMENT_H

#include <Rcpp.h>

// A list argument of the routine. A list is used as it is; any other value
// is replaced by as.list() of that value, evaluated in the global
// environment. The value is bound to a variable rather than spliced into the
// call, so a symbol or a call given as an argument is listed, never run.
// Converting in the constructor, from the generated entry's parameter
// objects, keeps the arguments' conversions in argument order.
class ListArgument : public Rcpp::List {
 public:
  explicit ListArgument(SEXP value);
};

#endif
