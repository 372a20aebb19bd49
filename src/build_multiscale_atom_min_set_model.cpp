#include <Rcpp.h>

#include <utility>

#include "atom_inputs.h"
#include "guarded_coercion.h"
#include "list_argument.h"
#include "model_extension.h"
#include "problem_record.h"

// The views are taken by const reference: the generated entry then converts
// every argument as it reads it, in argument order, before the builder runs.
// [[Rcpp::export]]
Rcpp::List rcpp_build_multiscale_atom_min_set_model(
    const ListArgument& problem, const ListArgument& targets,
    const DoubleArgument& atom_costs, const ListArgument& cover_by_atom,
    SEXP feature_atom_matrix) {
  MultiscaleModel record = read_problem_record(problem);
  const AtomInputs inputs = validate_atom_inputs(
      record, targets, atom_costs, cover_by_atom, feature_atom_matrix);
  extend_to_multiscale_model(record, inputs);
  return write_problem_record(problem, std::move(record));
}
