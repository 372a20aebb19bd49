#include "first_order_lp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

using Vector = std::vector<double>;
const double infinity = std::numeric_limits<double>::infinity();

// The scaled program the method works on: rows turned to ">=" or "=",
// rows and columns scaled, the matrix kept both by columns (for K'y) and
// by rows (for Kx), so that each product reads its own entries in order.
struct ScaledProgram {
  int rows = 0;
  int columns = 0;
  std::vector<int> column_start, row_index;
  Vector column_value;
  std::vector<int> row_start, column_index;
  Vector row_value;
  Vector objective, rhs, lower, upper;
  std::vector<char> equality;
  // x = column_scale * scaled x; y = row_scale * scaled y (the sign of a
  // "<=" row is in its scale).
  Vector row_scale, column_scale;
};

double dot(const Vector& a, const Vector& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

double squared_norm(const Vector& a) { return dot(a, a); }

void multiply(const ScaledProgram& p, const Vector& x, Vector& out) {
  for (int i = 0; i < p.rows; ++i) {
    double sum = 0;
    for (int k = p.row_start[i]; k < p.row_start[i + 1]; ++k) {
      sum += p.row_value[k] * x[p.column_index[k]];
    }
    out[i] = sum;
  }
}

void multiply_transpose(const ScaledProgram& p, const Vector& y, Vector& out) {
  for (int j = 0; j < p.columns; ++j) {
    double sum = 0;
    for (int k = p.column_start[j]; k < p.column_start[j + 1]; ++k) {
      sum += p.column_value[k] * y[p.row_index[k]];
    }
    out[j] = sum;
  }
}

// Ruiz's equilibration (ten passes on the largest entries) and then Pock
// and Chambolle's (on the sums of entries): the steps of the method are
// bounded by the matrix's norm, which these scalings bring near 1 in
// every row and column.
void scale(ScaledProgram& p) {
  Vector row_factor(p.rows), column_factor(p.columns);
  auto apply = [&]() {
    for (int j = 0; j < p.columns; ++j) {
      for (int k = p.column_start[j]; k < p.column_start[j + 1]; ++k) {
        p.column_value[k] *= row_factor[p.row_index[k]] * column_factor[j];
      }
      p.column_scale[j] *= column_factor[j];
    }
    for (int i = 0; i < p.rows; ++i) p.row_scale[i] *= row_factor[i];
  };
  auto factor = [](double size) { return size > 0 ? 1 / std::sqrt(size) : 1.0; };
  for (int pass = 0; pass < 10; ++pass) {
    Vector row_max(p.rows, 0.0);
    for (int j = 0; j < p.columns; ++j) {
      double column_max = 0;
      for (int k = p.column_start[j]; k < p.column_start[j + 1]; ++k) {
        const double a = std::fabs(p.column_value[k]);
        column_max = std::max(column_max, a);
        row_max[p.row_index[k]] = std::max(row_max[p.row_index[k]], a);
      }
      column_factor[j] = factor(column_max);
    }
    for (int i = 0; i < p.rows; ++i) row_factor[i] = factor(row_max[i]);
    apply();
  }
  Vector row_sum(p.rows, 0.0);
  for (int j = 0; j < p.columns; ++j) {
    double column_sum = 0;
    for (int k = p.column_start[j]; k < p.column_start[j + 1]; ++k) {
      const double a = std::fabs(p.column_value[k]);
      column_sum += a;
      row_sum[p.row_index[k]] += a;
    }
    column_factor[j] = factor(column_sum);
  }
  for (int i = 0; i < p.rows; ++i) row_factor[i] = factor(row_sum[i]);
  apply();
}

ScaledProgram scaled_program(const SparseLinearProgram& lp) {
  ScaledProgram p;
  p.rows = lp.rows;
  p.columns = lp.columns;
  p.column_start = lp.column_start;
  p.row_index = lp.row_index;
  p.column_value = lp.value;
  p.row_scale.assign(p.rows, 1.0);
  p.column_scale.assign(p.columns, 1.0);
  p.equality.assign(p.rows, 0);
  for (int i = 0; i < p.rows; ++i) {
    if (lp.sense[i] < 0) p.row_scale[i] = -1.0;
    p.equality[i] = static_cast<char>(lp.sense[i] == 0 ? 1 : 0);
  }
  for (int j = 0; j < p.columns; ++j) {
    for (int k = p.column_start[j]; k < p.column_start[j + 1]; ++k) {
      p.column_value[k] *= p.row_scale[p.row_index[k]];
    }
  }
  scale(p);
  p.objective.resize(p.columns);
  p.lower.resize(p.columns);
  p.upper.resize(p.columns);
  for (int j = 0; j < p.columns; ++j) {
    const double s = p.column_scale[j];
    p.objective[j] = lp.objective[j] * s;
    p.lower[j] = lp.col_lower[j] / s;
    p.upper[j] = lp.col_upper[j] / s;
  }
  p.rhs.resize(p.rows);
  for (int i = 0; i < p.rows; ++i) p.rhs[i] = lp.rhs[i] * p.row_scale[i];
  // The rows' copy of the scaled matrix.
  p.row_start.assign(p.rows + 1, 0);
  for (int k = 0; k < static_cast<int>(p.row_index.size()); ++k) {
    ++p.row_start[p.row_index[k] + 1];
  }
  for (int i = 0; i < p.rows; ++i) p.row_start[i + 1] += p.row_start[i];
  std::vector<int> next(p.row_start.begin(), p.row_start.end() - 1);
  p.column_index.resize(p.row_index.size());
  p.row_value.resize(p.row_index.size());
  for (int j = 0; j < p.columns; ++j) {
    for (int k = p.column_start[j]; k < p.column_start[j + 1]; ++k) {
      const int at = next[p.row_index[k]]++;
      p.column_index[at] = j;
      p.row_value[at] = p.column_value[k];
    }
  }
  return p;
}

// A primal-dual pair with its products, Kx and K'y.
struct Iterate {
  Vector x, y, kx, kty;
};

// How far a pair is from optimal, in the scaled program: the rows' excess
// over their rhs, the reduced costs no column bound takes up, and the gap
// between the objective and the Lagrangian value (which is minus infinity
// when some reduced cost is not taken up: then the gap is that of the
// bounded part).
struct Errors {
  double primal = 0, dual = 0, primal_objective = 0, dual_objective = 0;
};

double duality_gap(const Errors& e) {
  return std::fabs(e.primal_objective - e.dual_objective);
}

// `unscaled` gives the errors in the caller's units (for the stopping
// test), otherwise in the scaled program's (for the restarts).
Errors errors_of(const ScaledProgram& p, const Iterate& z, bool unscaled) {
  Errors e;
  double primal = 0, dual = 0;
  for (int i = 0; i < p.rows; ++i) {
    double excess = p.rhs[i] - z.kx[i];
    if (!p.equality[i]) excess = std::max(excess, 0.0);
    if (unscaled) excess /= std::fabs(p.row_scale[i]);
    primal += excess * excess;
    const double rhs = unscaled ? p.rhs[i] / std::fabs(p.row_scale[i]) : p.rhs[i];
    const double y = unscaled ? z.y[i] * std::fabs(p.row_scale[i]) : z.y[i];
    e.dual_objective += rhs * y;
  }
  for (int j = 0; j < p.columns; ++j) {
    const double s = unscaled ? p.column_scale[j] : 1.0;
    const double reduced = (p.objective[j] - z.kty[j]) / s;
    const double lower = p.lower[j] * s, upper = p.upper[j] * s;
    e.primal_objective += p.objective[j] * z.x[j];
    if (reduced > 0) {
      if (std::isfinite(lower)) e.dual_objective += reduced * lower;
      else dual += reduced * reduced;
    } else if (reduced < 0) {
      if (std::isfinite(upper)) e.dual_objective += reduced * upper;
      else dual += reduced * reduced;
    }
  }
  e.primal = std::sqrt(primal);
  e.dual = std::sqrt(dual);
  return e;
}

// The error the restarts compare, weighted by the primal weight as the
// steps are.
double restart_error(const Errors& e, double weight) {
  return std::sqrt(weight * weight * e.primal * e.primal +
                   e.dual * e.dual / (weight * weight) +
                   duality_gap(e) * duality_gap(e));
}

double distance(const Vector& a, const Vector& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum);
}

}  // namespace

FirstOrderResult solve_first_order_lp(
    const SparseLinearProgram& lp, const FirstOrderSettings& settings,
    const std::function<void()>& check_interrupt) {
  const ScaledProgram p = scaled_program(lp);
  const int m = p.rows, n = p.columns;
  const double norm_rhs = std::sqrt(squared_norm(lp.rhs));
  const double norm_objective = std::sqrt(squared_norm(lp.objective));

  // The start: every column at its bound nearest 0, every multiplier 0.
  Iterate z{Vector(n), Vector(m, 0.0), Vector(m), Vector(n, 0.0)};
  for (int j = 0; j < n; ++j) {
    z.x[j] = std::min(std::max(0.0, p.lower[j]), p.upper[j]);
  }
  multiply(p, z.x, z.kx);

  const double scaled_objective_norm = std::sqrt(squared_norm(p.objective));
  const double scaled_rhs_norm = std::sqrt(squared_norm(p.rhs));
  double weight = scaled_objective_norm > 1e-10 && scaled_rhs_norm > 1e-10
                      ? scaled_objective_norm / scaled_rhs_norm
                      : 1.0;
  double largest = 0;
  for (double a : p.column_value) largest = std::max(largest, std::fabs(a));
  double step = largest > 0 ? 1 / largest : 1.0;

  // The products are the work of an iteration: the interrupt is checked
  // about every 2 * 10^7 entries read.
  const long entries = std::max<long>(1, static_cast<long>(p.row_index.size()));
  const long interrupt_every = std::max<long>(1, 20000000L / (2 * entries));
  const long evaluate_every = 64;

  Iterate next{Vector(n), Vector(m), Vector(m), Vector(n)};
  Iterate sum{Vector(n, 0.0), Vector(m, 0.0), Vector(m, 0.0), Vector(n, 0.0)};
  double sum_weight = 0;
  Iterate average = z;
  Iterate restart_point = z;
  double restart_point_error = infinity;
  double previous_candidate_error = infinity;
  long since_restart = 0;
  long attempts = 0;

  FirstOrderResult result;
  result.lagrangian_value = -infinity;
  result.row_duals.assign(m, 0.0);
  Iterate best = z;
  double best_error = infinity;

  auto consider_bound = [&](const Iterate& w) {
    const Errors e = errors_of(p, w, true);
    if (e.dual <= 0 && e.dual_objective > result.lagrangian_value) {
      result.lagrangian_value = e.dual_objective;
      for (int i = 0; i < m; ++i) result.row_duals[i] = w.y[i] * p.row_scale[i];
    }
    return e;
  };

  long iteration = 0;
  while (iteration < settings.iteration_limit) {
    if (iteration % interrupt_every == 0) check_interrupt();
    // One step, its size cut until it is within the limit the pair's
    // movement allows (the adaptive steps of PDLP).
    for (;;) {
      ++attempts;
      const double primal_step = step / weight, dual_step = step * weight;
      for (int j = 0; j < n; ++j) {
        const double moved = z.x[j] - primal_step * (p.objective[j] - z.kty[j]);
        next.x[j] = std::min(std::max(moved, p.lower[j]), p.upper[j]);
      }
      multiply(p, next.x, next.kx);
      for (int i = 0; i < m; ++i) {
        double moved = z.y[i] + dual_step * (p.rhs[i] - 2 * next.kx[i] + z.kx[i]);
        if (!p.equality[i]) moved = std::max(moved, 0.0);
        next.y[i] = moved;
      }
      multiply_transpose(p, next.y, next.kty);
      double interaction = 0, dx2 = 0, dy2 = 0;
      for (int j = 0; j < n; ++j) {
        const double dx = next.x[j] - z.x[j];
        interaction += dx * (next.kty[j] - z.kty[j]);
        dx2 += dx * dx;
      }
      for (int i = 0; i < m; ++i) {
        const double dy = next.y[i] - z.y[i];
        dy2 += dy * dy;
      }
      interaction = std::fabs(interaction);
      const double movement = 0.5 * (weight * dx2 + dy2 / weight);
      const double limit = interaction > 0 ? movement / interaction : infinity;
      const double k = static_cast<double>(attempts);
      const double new_step =
          std::min((1 - std::pow(k + 1, -0.3)) * limit,
                   (1 + std::pow(k + 1, -0.6)) * step);
      const bool accepted = step <= limit;
      const double taken = step;
      step = new_step;
      if (accepted) {
        std::swap(z, next);
        for (int j = 0; j < n; ++j) {
          sum.x[j] += taken * z.x[j];
          sum.kty[j] += taken * z.kty[j];
        }
        for (int i = 0; i < m; ++i) {
          sum.y[i] += taken * z.y[i];
          sum.kx[i] += taken * z.kx[i];
        }
        sum_weight += taken;
        break;
      }
      if (!std::isfinite(step) || step <= 0) step = 1e-12;
    }
    ++iteration;
    ++since_restart;
    if (iteration % evaluate_every != 0 && iteration < settings.iteration_limit) {
      continue;
    }

    for (int j = 0; j < n; ++j) {
      average.x[j] = sum.x[j] / sum_weight;
      average.kty[j] = sum.kty[j] / sum_weight;
    }
    for (int i = 0; i < m; ++i) {
      average.y[i] = sum.y[i] / sum_weight;
      average.kx[i] = sum.kx[i] / sum_weight;
    }
    const Errors current_unscaled = consider_bound(z);
    const Errors average_unscaled = consider_bound(average);
    const Errors current_scaled = errors_of(p, z, false);
    const Errors average_scaled = errors_of(p, average, false);
    const double current_error = restart_error(current_scaled, weight);
    const double average_error = restart_error(average_scaled, weight);
    const bool average_better = average_error < current_error;
    const Iterate& candidate = average_better ? average : z;
    const Errors& candidate_unscaled = average_better ? average_unscaled : current_unscaled;
    const Errors& candidate_scaled = average_better ? average_scaled : current_scaled;
    const double candidate_error = std::min(average_error, current_error);
    if (candidate_error < best_error) {
      best_error = candidate_error;
      best = candidate;
    }

    const Errors& c = candidate_unscaled;
    if (c.primal <= settings.tolerance * (1 + norm_rhs) &&
        c.dual <= settings.tolerance * (1 + norm_objective) &&
        duality_gap(c) <= settings.tolerance *
                       (1 + std::fabs(c.primal_objective) + std::fabs(c.dual_objective))) {
      best = candidate;
      result.converged = true;
      break;
    }

    // Restarts on the error (sufficient, or necessary with no progress
    // since the last look, or a long run since the last restart).
    const bool restart =
        candidate_error <= 0.2 * restart_point_error ||
        (candidate_error <= 0.8 * restart_point_error &&
         candidate_error > previous_candidate_error) ||
        static_cast<double>(since_restart) >=
            0.36 * static_cast<double>(iteration);
    previous_candidate_error = candidate_error;
    if (!restart) continue;
    const double moved_x = distance(candidate.x, restart_point.x);
    const double moved_y = distance(candidate.y, restart_point.y);
    if (moved_x > 1e-10 && moved_y > 1e-10) {
      weight = std::exp(0.5 * std::log(moved_y / moved_x) + 0.5 * std::log(weight));
    }
    z = candidate;
    restart_point = candidate;
    // The candidate's errors do not change with the weight; its error
    // under the new weight does.
    restart_point_error = restart_error(candidate_scaled, weight);
    previous_candidate_error = infinity;
    std::fill(sum.x.begin(), sum.x.end(), 0.0);
    std::fill(sum.kty.begin(), sum.kty.end(), 0.0);
    std::fill(sum.y.begin(), sum.y.end(), 0.0);
    std::fill(sum.kx.begin(), sum.kx.end(), 0.0);
    sum_weight = 0;
    since_restart = 0;
  }

  result.iterations = iteration;
  result.x.resize(n);
  for (int j = 0; j < n; ++j) {
    result.x[j] = std::min(std::max(best.x[j] * p.column_scale[j], lp.col_lower[j]),
                           lp.col_upper[j]);
  }
  const Errors final_errors = errors_of(p, best, true);
  result.primal_objective = final_errors.primal_objective;
  result.primal_residual = final_errors.primal;
  result.dual_residual = final_errors.dual;
  return result;
}
