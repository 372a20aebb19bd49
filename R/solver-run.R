#' Solve a multiscale model
#'
#' Solves a model made by [multiscale_atom_min_set_model()] (or any problem
#' in the same list format) as it is built, with a solver backend, and
#' returns what a planner needs: the status, the objective value, the best
#' bound and the gap, the selected planning units, the atom columns' values
#' and, per feature, the amount held against its target. To go from the
#' inputs to a plan in one call, with the model made smaller first, use
#' [plan_multiscale()].
#'
#' The triplets `A_i`, `A_j`, `A_x` (0-based) become a sparse constraint
#' matrix of `length(rhs)` rows and `length(obj)` columns in which duplicated
#' triplets add up. Row senses `">="`, `"<="`, `"="` (and `">"`, `"<"`,
#' `"=="`, read as `">="`, `"<="`, `"="`) are understood; column types `"B"`
#' (binary), `"I"` (integer) and `"C"` (continuous), with the bounds `lb`
#' and `ub` (a binary column is an integer column within
#' `[max(lb, 0), min(ub, 1)]`, and an integer column's bounds are rounded
#' inward to whole numbers: a binary unit with `lb = 0.3` must be 1 and one
#' with `ub = 0.7` must be 0, so a unit fixed by its bounds stays fixed; a
#' binary or integer column whose bounds leave it no whole value is
#' refused).
#' `modelsense` `"min"` minimises and `"max"` maximises.
#'
#' Before any solver sees the model, it is checked: a model holding `NA` or
#' non-finite values where a solver needs numbers, or a feature target that
#' no plan can reach (more than the feature row could hold with every atom
#' covered), is refused with a message that names the element and the first
#' offending row, column or feature.
#'
#' A solve that stops before proving its plan within the solver's `gap`
#' (status `"feasible"`, at the time limit mostly) or with no plan
#' (`"no_solution"`) warns, with a warning of class
#' `"quorvel_gap_not_reached"` that gives the gap reached:
#' `suppressWarnings(..., classes = "quorvel_gap_not_reached")` silences
#' it.
#'
#' @param model A model from [multiscale_atom_min_set_model()]: a list with
#'   the elements `modelsense`, `number_of_planning_units`, `A_i`, `A_j`,
#'   `A_x`, `obj`, `lb`, `ub`, `rhs`, `sense`, `vtype`, `row_ids` and
#'   `col_ids`.
#' @param solver A solver backend: [solver_highs()] (the default when the
#'   package \pkg{highs} is installed) or [solver_glpk()], each with its
#'   options (gap, time limit, threads, log).
#' @param start Optional starting plan: one value per column of the model.
#'   Backends that take one (HiGHS) start from it; it is ignored when it
#'   breaks a constraint.
#'
#' @return A list of class `"multiscale_solution"` with elements:
#' \describe{
#'   \item{`status`}{`"optimal"` (within the gap: the plan is proven within
#'     the solver's `gap` of the best bound, whether the solver stopped at
#'     the gap or at a limit), `"feasible"` (stopped, for example by the
#'     time limit, with a plan not proven within the gap), `"no_solution"`
#'     (stopped with no plan), `"infeasible"`, `"unbounded"` or
#'     `"infeasible_or_unbounded"`. With a bound, the bound alone tells
#'     `"optimal"` from `"feasible"`: a solver that stopped on another
#'     criterion (HiGHS's `mip_abs_gap`, say) and called a plan optimal
#'     that its bound does not prove within `gap` gives `"feasible"`. For
#'     rounding, a plan is within `gap` when objective and bound are at
#'     most `gap` times the objective apart, plus one part in a million of
#'     the objective (1e-6 when the objective is below 1), so a plan proven
#'     optimal at `gap = 0` stays `"optimal"`. A plan the solver proved
#'     optimal without reporting a bound has gap 0. A plan given by the
#'     planner and evaluated by [evaluate_plan()] has status
#'     `"evaluated"`, with no bound nor gap.}
#'   \item{`objective`}{Objective value of the plan, recounted from it: in a
#'     multiscale model, the total cost of the covered atoms.}
#'   \item{`bound`, `gap`}{The best bound the solver proved (`NA` when it
#'     reports none) and the relative gap `|objective - bound| /
#'     |objective|`.}
#'   \item{`requested_gap`}{The gap asked of the solver (its `gap`).}
#'   \item{`runtime`}{Elapsed time of the solve, in seconds.}
#'   \item{`solver`, `solver_status`, `solver_message`}{The solver's name
#'     and its own status code and text.}
#'   \item{`selected_units`}{Integer vector of the selected planning units,
#'     1-based: those of the first `number_of_planning_units` columns
#'     (planning unit `v` is column `v`, whatever its label) whose value
#'     exceeds 0.5.}
#'   \item{`atom_values`}{Values of the atom columns (labelled
#'     `"ms_atom"`), in atom order: 1 for a covered atom, 0 otherwise.}
#'   \item{`features`}{Data frame with one row per feature target row
#'     (labelled `"ms_feature_target"`), in feature order: `feature`,
#'     `name`, `held` (the amount the plan holds), `sense`, `target`, `met`
#'     (whether the target is met, within a relative tolerance of 1e-6),
#'     `shortfall` (how far the held amount falls short, 0 when met) and
#'     `most_holdable` (the most any plan could hold).}
#'   \item{`solution`}{Values of all columns.}
#' }
#'
#' @seealso [plan_multiscale()], [solver_highs()], [solver_glpk()].
#' @export
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' model <- multiscale_atom_min_set_model(
#'   x$problem, x$targets, x$atom_costs, x$cover_by_atom,
#'   x$feature_atom_matrix
#' )
#' if (requireNamespace("highs", quietly = TRUE) ||
#'     requireNamespace("Rglpk", quietly = TRUE)) {
#'   s <- solve_multiscale_model(model)
#'   print(s)
#'   s$selected_units
#'   s$features
#' }
solve_multiscale_model <- function(model, solver = default_solver(),
                                   start = NULL) {
  started <- elapsed_seconds()
  check_solver(solver)
  check_model_for_solving(model)
  program <- standard_program(model)
  check_reachable_targets(model, program$A)
  if (!is.null(start)) start <- check_start(start, length(program$obj))
  solution <- run_solver(model, program, solver, start, started = started)
  warn_if_unproven(solution, solver, elapsed_seconds() - started)
}

# A plan the solver stopped with before proving it within the requested
# gap (at its time limit, mostly) says so with a warning of class
# "quorvel_gap_not_reached", as does a solve that stopped with no plan:
# a one-line call must not pass off such a plan as the optimum it asked
# for. `elapsed` is the time of the whole call, which the time limit
# bounds: within a tenth of the limit of it, the limit stopped the call.
# The runs of many plans (run_scenarios(), replacement_costs(), ...)
# muffle the warning: their tables give each plan's status and gap.
# Returns the solution.
warn_if_unproven <- function(solution, solver, elapsed) {
  if (!solution$status %in% c("feasible", "no_solution")) return(solution)
  why <- solution$solver_message
  why <- if (length(why) == 1L && !is.na(why) && nzchar(why)) {
    paste0(" (", why, ")")
  } else {
    ""
  }
  limit <- time_limit_of(solver)
  on_time <- is.finite(limit) && elapsed >= 0.9 * limit
  stopped <- if (on_time) {
    paste0("The solver ", solver$name, " reached its time limit (",
           format(limit), " s)")
  } else {
    paste0("The solver ", solver$name, " stopped")
  }
  said <- if (solution$status == "no_solution") {
    paste0(stopped, " with no plan", why, ".")
  } else {
    paste0(stopped, " before proving the plan within the gap asked (",
           format_percent(requested_gap(solver)), "): ",
           if (is.na(solution$gap)) "no bound proves its gap" else
             paste0("its gap is ", format_percent(solution$gap)),
           why, ".")
  }
  if (on_time) {
    said <- paste0(said, " Allow more time (time_limit)",
                   if (solution$status == "feasible") " or a larger gap",
                   ".")
  }
  warning(warningCondition(said, class = "quorvel_gap_not_reached",
                           call = user_call()))
  solution
}

# plan_task() and the like run plan_multiscale() for a table that reports
# each plan's status and gap: the warning of an unproven plan is muffled
# there.
without_gap_warnings <- function(expr) {
  withCallingHandlers(
    expr,
    quorvel_gap_not_reached = function(w) invokeRestart("muffleWarning")
  )
}

# Runs a backend on a program and makes the solution. The time limit is
# for the whole call that began at `started`: the backend gets what is
# left of it. `...` goes to new_multiscale_solution() (where the atoms
# and targets are).
run_solver <- function(model, program, solver, start = NULL,
                       feature_names = NULL, started = elapsed_seconds(),
                       ...) {
  require_solver_package(solver)
  options <- solver$options
  options$time_limit <- max(options$time_limit -
                              (elapsed_seconds() - started), 0.01)
  solving <- elapsed_seconds()
  raw <- solver$solve(program, options,
                      start = if (solver$takes_start) start)
  runtime <- elapsed_seconds() - solving
  new_multiscale_solution(
    model, status = raw$status, columns = raw$columns, bound = raw$bound,
    solver = solver$name, solver_status = raw$solver_status,
    solver_message = raw$solver_message, runtime = runtime,
    feature_names = feature_names, mat = program$A,
    requested_gap = requested_gap(solver), ...
  )
}

# The gap a backend was asked to reach (0 for one that has no such option).
requested_gap <- function(solver) {
  gap <- solver$options$gap
  if (is.numeric(gap) && length(gap) == 1L && !is.na(gap)) gap else 0
}

# The model in the form every backend takes: objective, sparse matrix with
# duplicated triplets added up, one sense and right-hand side per row,
# column bounds as column_bounds() reads them, integrality.
standard_program <- function(model) {
  vtype <- as.character(model$vtype)
  bounds <- column_bounds(model$lb, model$ub, vtype)
  list(
    obj = as.numeric(model$obj),
    A = constraint_matrix(model),
    sense = normalised_senses(model$sense),
    rhs = as.numeric(model$rhs),
    col_lower = bounds$lower,
    col_upper = bounds$upper,
    integer = vtype != "C",
    maximise = model_sense(model) == "max"
  )
}

# Column bounds as every part of a plan reads them and every solver is
# handed them: a binary column is an integer column within [0, 1], and an
# integer column takes whole values only, so its bounds are rounded inward
# (a binary unit with lower bound 0.3 must be 1, one with upper bound 0.7
# must be 0). A bound within 1e-9 of a whole number is that number, as the
# plan's own checks (first_violation()) read it.
column_bounds <- function(lb, ub, vtype) {
  lower <- as.numeric(lb)
  upper <- as.numeric(ub)
  vtype <- as.character(vtype)
  binary <- vtype == "B"
  lower[binary] <- pmax(lower[binary], 0)
  upper[binary] <- pmin(upper[binary], 1)
  whole <- vtype %in% c("B", "I")
  lower[whole] <- ceiling(lower[whole] - 1e-9)
  upper[whole] <- floor(upper[whole] + 1e-9)
  list(lower = lower, upper = upper)
}

# The constraint matrix, rows x columns, duplicated triplets added up and
# zero entries dropped.
constraint_matrix <- function(model) {
  mat <- Matrix::sparseMatrix(
    i = as.integer(model$A_i) + 1L, j = as.integer(model$A_j) + 1L,
    x = as.numeric(model$A_x),
    dims = c(length(model$rhs), length(model$obj))
  )
  Matrix::drop0(mat)
}

# Row senses a model may hold, each with the sense it stands for.
row_senses <- c(">=" = ">=", ">" = ">=", "<=" = "<=", "<" = "<=",
                "=" = "=", "==" = "=")

normalised_senses <- function(sense) unname(row_senses[as.character(sense)])

model_sense <- function(model) as.character(model$modelsense)

check_model_for_solving <- function(model) {
  if (!is.list(model)) {
    input_error("model must be a list in the optimization problem list ",
                "format, as made by multiscale_atom_min_set_model() (got ",
                describe_value(model), ").")
  }
  needed <- c("modelsense", "number_of_planning_units", "A_i", "A_j", "A_x",
              "obj", "lb", "ub", "rhs", "sense", "vtype", "row_ids",
              "col_ids")
  missing_names <- setdiff(needed, names(model))
  if (length(missing_names) > 0L) {
    input_error("model lacks the element(s) ",
                paste0("\"", missing_names, "\"", collapse = ", "), ".")
  }
  check_problem_list(model, "model")
}

# A ">=" or "=" feature target above what the row could hold with every
# atom covered cannot be met by any plan: say which, before solving.
check_reachable_targets <- function(model, mat, feature_names = NULL) {
  rows <- which(model$row_ids == model_labels$feature_row)
  if (length(rows) == 0L) return(invisible(NULL))
  most <- most_holdable(model, mat, rows)
  report_unreachable_targets(most, as.numeric(model$rhs[rows]),
                             normalised_senses(model$sense[rows]),
                             feature_names)
}

report_unreachable_targets <- function(most, target, sense,
                                       feature_names = NULL) {
  if (is.null(feature_names)) {
    feature_names <- sprintf("feature_%d", seq_along(target))
  }
  slack <- tolerance(target, target_tolerance)
  short <- which(sense %in% c(">=", "=") & most < target - slack)
  if (length(short) > 0L) {
    details <- sprintf("%s (target %s, at most %s)", feature_names[short],
                       format(signif(target[short], 6)),
                       format(signif(most[short], 6)))
    stop(errorCondition(
      paste0("No plan can meet the targets of ", length(short),
             " feature(s), even with every atom covered: ",
             paste(details, collapse = ", "), "."),
      class = c("quorvel_unreachable_targets", "quorvel_input_error"),
      call = user_call(), features = feature_names[short]
    ))
  }
  invisible(NULL)
}

check_start <- function(start, n_columns) {
  if (!is.numeric(start) || length(start) != n_columns || anyNA(start)) {
    input_error("start must be a numeric vector with one value per column ",
                "of the model (", n_columns, ").")
  }
  as.numeric(start)
}
