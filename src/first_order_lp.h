#ifndef QUORVEL_FIRST_ORDER_LP_H
#define QUORVEL_FIRST_ORDER_LP_H

#include <functional>
#include <vector>

// A linear program min c'x over rows a_i x (>=, <= or =) rhs_i and
// col_lower <= x <= col_upper, the rows given as a column-compressed
// matrix (the slots of a dgCMatrix: column starts, row indices, values).
struct SparseLinearProgram {
  int rows = 0;
  int columns = 0;
  std::vector<int> column_start;
  std::vector<int> row_index;
  std::vector<double> value;
  std::vector<double> objective;
  std::vector<double> rhs;
  // 1 for ">=", -1 for "<=", 0 for "=".
  std::vector<int> sense;
  std::vector<double> col_lower;
  std::vector<double> col_upper;
};

// How far the method goes: at most `iteration_limit` iterations, fewer
// when the relative primal and dual residuals and the relative gap all
// fall within `tolerance`. No limit in seconds, so the result is the same
// on every machine.
struct FirstOrderSettings {
  long iteration_limit = 20000;
  double tolerance = 1e-4;
};

struct FirstOrderResult {
  // The column values of the point with the least error.
  std::vector<double> x;
  // Row multipliers (>= 0 on ">=" rows, <= 0 on "<=" rows) with the
  // highest Lagrangian value seen: any multipliers bound the program, so
  // the best seen bound it best.
  std::vector<double> row_duals;
  long iterations = 0;
  bool converged = false;
  double primal_objective = 0;
  double lagrangian_value = 0;
  double primal_residual = 0;
  double dual_residual = 0;
};

// The restarted primal-dual hybrid gradient method with diagonal
// preconditioning. `check_interrupt` is called every so many iterations
// (by their work, so about as often on every machine) and may throw to
// stop the method.
FirstOrderResult solve_first_order_lp(
    const SparseLinearProgram& lp, const FirstOrderSettings& settings,
    const std::function<void()>& check_interrupt);

#endif
