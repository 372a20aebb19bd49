/*
 * Bridges R to the solver: copies the R vectors into a SparseLinearProgram, runs
 * solve_first_order_lp on it and returns the result as a named list.
 */
#include <Rcpp.h>

#include <string>

#include "first_order_lp.h"

// The first-order method on a program given as the slots of a dgCMatrix
// (`column_start` p, `row_index` i, `value` x, `rows` its number of rows),
// `sense` of ">=", "<=" or "=" per row. The caller checks the arguments.
// [[Rcpp::export]]
Rcpp::List rcpp_solve_first_order_lp(
    const Rcpp::IntegerVector& column_start,
    const Rcpp::IntegerVector& row_index, const Rcpp::NumericVector& value,
    int rows, const Rcpp::NumericVector& objective,
    const Rcpp::NumericVector& rhs, const Rcpp::CharacterVector& sense,
    const Rcpp::NumericVector& col_lower,
    const Rcpp::NumericVector& col_upper, double iteration_limit,
    double tolerance) {
  SparseLinearProgram lp;
  lp.rows = rows;
  // The column count comes from the objective's length, so `column_start` must hold one entry more
  // than that. Row indices are copied unshifted, zero-based as a dgCMatrix stores them.
  lp.columns = static_cast<int>(objective.size());
  lp.column_start.assign(column_start.begin(), column_start.end());
  lp.row_index.assign(row_index.begin(), row_index.end());
  lp.value.assign(value.begin(), value.end());
  lp.objective.assign(objective.begin(), objective.end());
  lp.rhs.assign(rhs.begin(), rhs.end());
  lp.col_lower.assign(col_lower.begin(), col_lower.end());
  lp.col_upper.assign(col_upper.begin(), col_upper.end());
  lp.sense.resize(rows);
  for (int i = 0; i < rows; ++i) {
    const std::string s = Rcpp::as<std::string>(sense[i]);
    // Encodes ">=" as 1 and "<=" as -1; every other string, not just "=", becomes 0.
    lp.sense[i] = s == ">=" ? 1 : (s == "<=" ? -1 : 0);
  }
  FirstOrderSettings settings;
  // The cast drops any fraction, so 1000.9 gives 1000; the value must be finite and fit a long.
  settings.iteration_limit = static_cast<long>(iteration_limit);
  settings.tolerance = tolerance;
  // A pending user interrupt makes the callback throw, so no list is returned.
  const FirstOrderResult result =
      solve_first_order_lp(lp, settings, [] { Rcpp::checkUserInterrupt(); });
  // The iteration count goes back as a double because R integers have 32 bits.
  return Rcpp::List::create(
      Rcpp::Named("x") = Rcpp::wrap(result.x),
      Rcpp::Named("row_duals") = Rcpp::wrap(result.row_duals),
      Rcpp::Named("iterations") = static_cast<double>(result.iterations),
      Rcpp::Named("converged") = result.converged,
      Rcpp::Named("primal_objective") = result.primal_objective,
      Rcpp::Named("lagrangian_value") = result.lagrangian_value,
      Rcpp::Named("primal_residual") = result.primal_residual,
      Rcpp::Named("dual_residual") = result.dual_residual);
}
