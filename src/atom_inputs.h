#ifndef QUORVEL_ATOM_INPUTS_H
#define QUORVEL_ATOM_INPUTS_H

#include <Rcpp.h>

#include <cstdint>

#include "multiscale_model.h"

// The atom inputs once they have passed every test that can be made before
// the model is extended. Cover values and matrix row indices are tested
// later, while the extension uses them.
struct AtomInputs {
  std::int64_t atom_count = 0;     // n: one per element of atom_costs
  std::int64_t feature_count = 0;  // m: columns of the feature matrix
  Rcpp::IntegerVector row_index;   // "i" slot: atom of each stored entry
  Rcpp::IntegerVector column_pointer;  // "p" slot, m + 1 elements
  Rcpp::NumericVector amount;          // "x" slot
  Rcpp::NumericVector target_value;    // m elements
  Rcpp::CharacterVector target_sense;  // m elements
  Rcpp::NumericVector atom_costs;
  Rcpp::List cover_by_atom;
};

// Runs the zone, formulation, matrix, dimension and target tests in their
// fixed order and throws with the first failure's message.
AtomInputs validate_atom_inputs(const MultiscaleModel& record,
                                const Rcpp::List& targets,
                                const Rcpp::NumericVector& atom_costs,
                                const Rcpp::List& cover_by_atom,
                                SEXP feature_atom_matrix);

#endif
