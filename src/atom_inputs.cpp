/*
 * Turns the raw R arguments into an AtomInputs, or throws at the first failed test. The record's
 * zone count and formulation come first, then the matrix slots are fetched by slot() and coerced
 * by converted(), and only then are sizes compared. column_pointers_in_range() indexes the
 * pointers without checking their length, so it must run after the length test. Row indices and
 * cover values pass through here untested.
 */
#include "atom_inputs.h"

#include "guarded_coercion.h"
#include "list_element.h"

namespace {

SEXP slot(SEXP object, const char* name) {
  SEXP symbol = Rf_install(name);
  // R_do_slot() raises an R error for a missing slot, which would jump past C++ destructors;
  // testing first turns that case into an exception.
  if (!R_has_slot(object, symbol)) throw Rcpp::no_such_slot(name);
  return R_do_slot(object, symbol);
}

template <typename View>
View converted(SEXP value, SEXPTYPE target) {
  // The coerced value comes back unprotected, so the Shield holds it until the view has taken it
  // over.
  return View(Rcpp::Shield<SEXP>(guarded_coercion(value, target)));
}

// The message of both pointer tests: a "p" slot of the wrong length, and
// pointers that leave "i" and "x".
constexpr const char* kBadColumnPointers =
    "Invalid sparse matrix column pointer slot.";

// A column whose pointer range is not empty must stay within both "i" and
// "x"; otherwise the extension would read outside those vectors.
bool column_pointers_in_range(const AtomInputs& inputs) {
  const R_xlen_t stored =
      std::min(inputs.row_index.size(), inputs.amount.size());
  const int* p = inputs.column_pointer.begin();
  for (std::int64_t j = 0; j < inputs.feature_count; ++j) {
    // With 5 stored entries, p = {0, 2, 2, 6} fails at j = 2 because 6 > 5, while the empty column
    // j = 1 passes. A descending pair passes too, since the loop that reads the entries runs zero
    // times for it.
    if (p[j] < p[j + 1] && (p[j] < 0 || p[j + 1] > stored)) return false;
  }
  return true;
}

}  // namespace

AtomInputs validate_atom_inputs(const MultiscaleModel& record,
                                const Rcpp::List& targets,
                                const Rcpp::NumericVector& atom_costs,
                                const Rcpp::List& cover_by_atom,
                                SEXP feature_atom_matrix) {
  if (record.number_of_zones != 1) {
    Rcpp::stop(
        "Multiscale atom min-set currently supports single-zone problems "
        "only.");
  }
  if (!record.compressed_formulation) {
    Rcpp::stop(
        "Multiscale atom min-set currently supports the compressed "
        "formulation only.");
  }
  if (!Rf_isS4(feature_atom_matrix)) throw Rcpp::not_s4();

  AtomInputs inputs;
  const auto dim = converted<Rcpp::IntegerVector>(
      slot(feature_atom_matrix, "Dim"), INTSXP);
  inputs.row_index =
      converted<Rcpp::IntegerVector>(slot(feature_atom_matrix, "i"), INTSXP);
  inputs.column_pointer =
      converted<Rcpp::IntegerVector>(slot(feature_atom_matrix, "p"), INTSXP);
  inputs.amount =
      converted<Rcpp::NumericVector>(slot(feature_atom_matrix, "x"), REALSXP);

  if (dim.size() != 2) {
    Rcpp::stop(
        "feature_atom_matrix must be a two-dimensional sparse Matrix object.");
  }
  inputs.atom_count = atom_costs.size();
  if (static_cast<std::int64_t>(dim[0]) != inputs.atom_count) {
    Rcpp::stop("feature_atom_matrix must have one row per atom.");
  }
  if (cover_by_atom.size() != inputs.atom_count) {
    Rcpp::stop("cover_by_atom and atom_costs must have the same length.");
  }
  inputs.feature_count = static_cast<std::int64_t>(dim[1]);
  // feature_count is 64 bits wide, so adding 1 cannot overflow even for the largest integer
  // dimension.
  if (inputs.column_pointer.size() != inputs.feature_count + 1) {
    Rcpp::stop(kBadColumnPointers);
  }
  inputs.target_value =
      converted<Rcpp::NumericVector>(element(targets, "value"), REALSXP);
  inputs.target_sense =
      converted<Rcpp::CharacterVector>(element(targets, "sense"), STRSXP);
  if (inputs.target_value.size() != inputs.feature_count) {
    Rcpp::stop(
        "Number of targets does not match number of atom feature columns.");
  }
  if (inputs.target_sense.size() != inputs.feature_count) {
    Rcpp::stop(
        "Number of target senses does not match number of atom feature "
        "columns.");
  }
  if (!column_pointers_in_range(inputs)) {
    Rcpp::stop(kBadColumnPointers);
  }
  // These assignments share the R vectors rather than copying their data.
  inputs.atom_costs = atom_costs;
  inputs.cover_by_atom = cover_by_atom;
  return inputs;
}
