#ifndef QUORVEL_PROBLEM_RECORD_H
#define QUORVEL_PROBLEM_RECORD_H

#include <Rcpp.h>

#include "multiscale_model.h"

// Reads the sixteen program elements of a problem list, in field order,
// throwing at the first one that is missing or cannot be converted.
MultiscaleModel read_problem_record(const Rcpp::List& problem);

// Returns a deep copy of `problem` whose sixteen program elements are
// replaced by the record's fields. The record is consumed: each field is
// released as soon as it has been written, which keeps the peak memory of a
// large build close to the size of its result.
Rcpp::List write_problem_record(const Rcpp::List& problem,
                                MultiscaleModel&& record);

#endif
