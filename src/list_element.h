#ifndef QUORVEL_LIST_ELEMENT_H
#define QUORVEL_LIST_ELEMENT_H

#include <Rcpp.h>

// The first element of `list` called `name`, as [[ finds it. Throws
// Rcpp::index_out_of_bounds when there is none, and when the list has no
// names at all.
inline SEXP element(const Rcpp::List& list, const char* name) {
  return VECTOR_ELT(list, list.offset(name));
}

#endif
