# One constructor makes every solution, whatever solver produced it: a
# backend only reports a status in words, its own status and the column
# values it found; everything a planner reads is recounted here from the
# plan itself.

# The statuses a solution can have, and what each means.
solution_statuses <- c(
  optimal = "within the gap",
  feasible = "stopped before proving the gap, with a plan",
  no_solution = "stopped with no plan",
  infeasible = "no plan meets every constraint",
  unbounded = "the objective is unbounded",
  infeasible_or_unbounded = "infeasible or unbounded",
  evaluated = "evaluated, not solved"
)

# The statuses of a solution that holds a plan: found by a solver, or
# given by the planner and evaluated (see evaluate_plan()).
plan_statuses <- c("optimal", "feasible", "evaluated")

# status: one of names(solution_statuses). columns: the values of every
# column, or NULL when there is no plan. bound: the best bound the solver
# proved (NA when unknown). requested_gap: the gap asked of the solver;
# plan_standing() makes the status follow it, whoever stopped the solver.
# feature_names: names of the feature rows, in order (NULL numbers them).
# mat: the model's constraint matrix, when the caller has it already.
# atom_columns, target_rows: where the atoms and feature targets are, when
# the caller knows (a model from the builder ends with its atom columns and
# rows); by default found by their labels.
new_multiscale_solution <- function(model, status, columns, bound = NA_real_,
                                    solver, solver_status,
                                    solver_message = NA_character_,
                                    runtime = NA_real_,
                                    feature_names = NULL,
                                    mat = constraint_matrix(model),
                                    requested_gap = 0,
                                    atom_columns = NULL,
                                    target_rows = NULL) {
  status <- match.arg(status, names(solution_statuses))
  has_plan <- status %in% plan_statuses && !is.null(columns)
  n_columns <- length(model$obj)
  if (!has_plan) columns <- rep(NA_real_, n_columns)
  if (length(columns) != n_columns) {
    stop(errorCondition(
      paste0("The solver ", solver, " returned ", length(columns),
             " column values for a model of ", n_columns, " columns."),
      class = "quorvel_solver_error", call = user_call()))
  }
  columns <- as.numeric(columns)

  objective <- if (has_plan) sum(columns * as.numeric(model$obj)) else NA_real_
  unit_columns <- planning_unit_columns(model)
  selected <- if (has_plan) unit_columns[columns[unit_columns] > 0.5] else integer(0)
  if (is.null(atom_columns)) {
    atom_columns <- which(model$col_ids == model_labels$atom_column)
  }
  atom_values <- columns[atom_columns]
  if (has_plan) atom_values <- round(atom_values)

  if (is.null(target_rows)) {
    target_rows <- which(model$row_ids == model_labels$feature_row)
  }
  held <- if (has_plan) {
    as.numeric(mat[target_rows, , drop = FALSE] %*% columns)
  } else {
    rep(NA_real_, length(target_rows))
  }
  features <- feature_report(
    held = held, sense = as.character(model$sense[target_rows]),
    target = as.numeric(model$rhs[target_rows]),
    most = most_holdable(model, mat, target_rows),
    names = feature_names
  )

  standing <- plan_standing(status, objective, bound, requested_gap)
  structure(
    list(
      status = standing$status,
      objective = standing$objective,
      bound = as.numeric(bound),
      gap = standing$gap,
      requested_gap = as.numeric(requested_gap),
      runtime = as.numeric(runtime),
      solver = solver,
      solver_status = solver_status,
      solver_message = as.character(solver_message),
      selected_units = as.integer(selected),
      atom_values = atom_values,
      features = features,
      solution = columns
    ),
    class = "multiscale_solution"
  )
}

# The objective, gap and status of a plan, and so the one place that says
# whether a plan is "optimal": `status` is the status on the model (a
# solver's, or the plan's own), `objective` the plan's value recounted from
# it, `bound` the best bound proven (NA when none) and `requested_gap` the
# gap asked of the solver. With a bound, the bound alone decides: a plan it
# proves within the requested gap is "optimal", one it does not is
# "feasible", whatever stopped the solver (the gap, an absolute gap, a
# time limit) and whatever the solver called it. Without one, the status
# stands (a solver that proved its plan optimal with no bound to show has
# gap 0). Without a plan there is neither objective nor gap.
plan_standing <- function(status, objective, bound, requested_gap) {
  if (!status %in% plan_statuses) {
    return(list(objective = NA_real_, gap = NA_real_, status = status))
  }
  gap <- relative_gap(objective, bound, status)
  if (!is.na(objective) && !is.na(bound)) {
    within <- within_gap(objective, bound, requested_gap)
    status <- if (within) "optimal" else "feasible"
  }
  list(objective = objective, gap = gap, status = status)
}

# The solution with the objective, gap and status plan_standing() gives a
# plan of value `objective`, on its bound.
with_standing <- function(solution, status, objective, requested_gap) {
  standing <- plan_standing(status, objective, solution$bound, requested_gap)
  solution[names(standing)] <- standing
  solution$requested_gap <- as.numeric(requested_gap)
  solution
}

# Relative gap between the plan's objective and the best bound, as solvers
# report it: |objective - bound| / |objective| (0 when both are 0).
relative_gap <- function(objective, bound, status) {
  if (identical(status, "optimal") && is.na(bound)) return(0)
  if (is.na(objective) || is.na(bound)) return(NA_real_)
  difference <- abs(objective - bound)
  # Rounding noise of the solver is no gap.
  if (near_zero(difference, objective)) return(0)
  difference / max(abs(objective), 1e-10)
}

# How far a plan's gap may exceed the requested gap and still be within
# it: one part in a million of the objective, or 1e-6 when the objective
# is below 1. That much is rounding, not a worse plan: HiGHS stops at gap 0
# with objective and bound up to its feasibility tolerance and absolute
# gap apart (both 1e-6 by default), and the plan's objective is recounted
# from its rounded columns.
gap_tolerance <- 1e-6

# Whether `bound` proves a plan of value `objective` within
# `requested_gap` (give or take gap_tolerance).
within_gap <- function(objective, bound, requested_gap) {
  scale <- abs(objective)
  abs(objective - bound) <=
    requested_gap * scale + tolerance(scale, gap_tolerance)
}

# Planning unit v is column v, whatever its label.
planning_unit_columns <- function(model) {
  npu <- as.numeric(model$number_of_planning_units)
  seq_len(min(npu, length(model$obj)))
}

# The most each feature row can hold: every column at whichever bound
# adds the most to the row. A ">=" or "=" target above it cannot be met.
most_holdable <- function(model, mat, target_rows) {
  if (length(target_rows) == 0L) return(numeric(0))
  sum_range(Matrix::t(mat[target_rows, , drop = FALSE]), model$lb,
            model$ub)$most
}

# The least and the most each column of `values` can sum to when row i
# counts with a weight between lower[i] and upper[i]: each value at the
# bound that makes the sum least, or most. What a feature can hold, how
# far its target can fall short, what a plan must spend and what a base
# row can reach all come from here.
sum_range <- function(values, lower, upper) {
  positive <- methods::as(values, "CsparseMatrix")
  negative <- positive
  # On the slots: Matrix's own pmax() and pmin() are far slower.
  positive@x <- pmax(positive@x, 0)
  negative@x <- pmin(negative@x, 0)
  lower <- as.numeric(lower)
  upper <- as.numeric(upper)
  list(least = as.numeric(Matrix::crossprod(positive, lower) +
                            Matrix::crossprod(negative, upper)),
       most = as.numeric(Matrix::crossprod(positive, upper) +
                           Matrix::crossprod(negative, lower)))
}

# How far a held amount is from its target: below a ">=" target, above a
# "<=" one, on either side of an "=" one. `held` may be a matrix with one
# row per target (a column per plan), down which `sense` and `target`
# recycle.
target_shortfall <- function(held, sense, target) {
  at_least <- sense %in% c(">=", ">", "=", "==")
  at_most <- sense %in% c("<=", "<", "=", "==")
  at_least * pmax(target - held, 0) + at_most * pmax(held - target, 0)
}

feature_report <- function(held, sense, target, most = NULL, names = NULL) {
  met <- target_met(held, sense, target)
  shortfall <- target_shortfall(held, sense, target)
  shortfall[met %in% TRUE] <- 0
  count <- length(target)
  if (is.null(names)) names <- sprintf("feature_%d", seq_len(count))
  report <- data.frame(
    feature = seq_len(count), name = as.character(names), held = held,
    sense = sense, target = target, met = met, shortfall = shortfall,
    stringsAsFactors = FALSE
  )
  if (!is.null(most)) report$most_holdable <- most
  report
}

target_met <- function(held, sense, target) {
  slack <- tolerance(target, target_tolerance)
  ifelse(sense %in% c(">=", ">"), held >= target - slack,
  ifelse(sense %in% c("<=", "<"), held <= target + slack,
  ifelse(sense %in% c("=", "=="), abs(held - target) <= slack, NA)))
}

#' Print a multiscale solution
#'
#' @param x A solution from [solve_multiscale_model()] or [plan_multiscale()].
#' @param ... Not used.
#' @return `x`, invisibly.
#' @keywords internal
#' @method print multiscale_solution
#' @export
print.multiscale_solution <- function(x, ...) {
  cat("Multiscale atom min-set solution\n")
  cat(sprintf("  status:          %s (%s)\n", x$status,
              solution_statuses[[x$status]]))
  if (!identical(x$status, "evaluated")) {
    cat(sprintf("  solver:          %s, its status: %s\n", x$solver,
                format_solver_status(x)))
  }
  cat(sprintf("  objective:       %s\n", format(x$objective)))
  if (!is.null(x$bound) && !is.na(x$bound)) {
    cat(sprintf("  best bound:      %s\n", format(x$bound)))
  }
  gap <- format_plan_gap(x)
  if (!is.null(gap)) cat(sprintf("  gap:             %s\n", gap))
  if (!is.null(x$runtime) && !is.na(x$runtime)) {
    cat(sprintf("  run time:        %.2f s\n", x$runtime))
  }
  cat(sprintf("  selected units:  %d\n", length(x$selected_units)))
  # Per scale, when the inputs say which scale each unit belongs to
  # (spatial inputs by name, the simulated landscape by block size).
  units <- x$inputs$units
  scale <- if (!is.null(units$scale)) as.character(units$scale) else
    if (!is.null(units$block_size)) {
      sprintf("%d x %d atoms", units$block_size, units$block_size)
    }
  if (length(scale) > 0L && length(x$selected_units) > 0L &&
      all(x$selected_units <= length(scale))) {
    levels <- unique(scale)
    chosen <- table(factor(scale[x$selected_units], levels))
    all_units <- table(factor(scale, levels))
    cat(sprintf("    %-14s %s of %d\n", paste0(levels, ":"),
                format(as.vector(chosen)), as.vector(all_units)), sep = "")
  }
  cat(sprintf("  covered atoms:   %d of %d\n",
              sum(x$atom_values > 0.5, na.rm = TRUE), length(x$atom_values)))
  cat(sprintf("  targets met:     %d of %d\n",
              sum(x$features$met, na.rm = TRUE), nrow(x$features)))
  print_decisions(x)
  invisible(x)
}

# The gap a plan reached, with the gap asked of the solver where the
# solution records it; NULL for a solution without a plan, or one proven
# optimal with no gap to show.
format_plan_gap <- function(x) {
  if (!isTRUE(x$status %in% c("optimal", "feasible"))) return(NULL)
  asked <- x$requested_gap
  asked <- if (is.numeric(asked) && length(asked) == 1L && !is.na(asked)) {
    sprintf(" (%s asked)", format_percent(asked))
  } else {
    ""
  }
  if (is.null(x$gap) || is.na(x$gap)) {
    return(paste0("not known: no bound proven", asked))
  }
  paste0(format_percent(x$gap), asked)
}

format_solver_status <- function(x) {
  message <- x$solver_message
  if (is.null(message) || is.na(message) || !nzchar(message)) {
    return(format(x$solver_status))
  }
  sprintf("%s (%s)", format(x$solver_status), message)
}
