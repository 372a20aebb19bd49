#' Plan: from the inputs to a solved plan in one call
#'
#' Builds the multiscale atom min-set model from the five inputs, solves it
#' and reports the plan on the original atoms and units. On the way:
#' \itemize{
#'   \item **Atom merging** (`merge = TRUE`, the default). Atoms covered by
#'     exactly the same set of planning units are covered together in every
#'     plan, so they are merged into one atom carrying their summed cost and
#'     summed amounts before the model is built. The optimum is the same;
#'     the model is often far smaller (on a raster with units of 10 x 10 and
#'     50 x 50 cells, a hundred times). The plan is mapped back to every
#'     original atom.
#'   \item **A starting plan** (`start = TRUE`). A greedy heuristic (cheapest
#'     cost per unit of unmet target, then units the targets do not need
#'     removed) makes a first plan, handed to backends that take one
#'     (HiGHS), so a time-limited solve returns a plan.
#'   \item **Redundant units removed** (`remove_redundant = TRUE`). Unit
#'     columns cost nothing in the model, so a solver may choose a unit
#'     whose atoms are all covered by other chosen units. Such units are
#'     dropped, one at a time and the largest first, after solving; the
#'     covered atoms, the cost and every held amount stay the same, and a
#'     unit is kept where dropping it would break a base constraint.
#' }
#' Before anything is built, the inputs are checked as by
#' [multiscale_atom_min_set_model()], and a target that no plan could reach
#' even with every coverable atom covered is refused, naming the features.
#'
#' @param x The inputs: a list with elements `problem`, `targets`,
#'   `atom_costs`, `cover_by_atom` and `feature_atom_matrix` (as taken by
#'   [multiscale_atom_min_set_model()]), such as the result of
#'   [simulate_multiscale_landscape()]. Feature names are taken from
#'   `x$features$name` or the column names of the matrix.
#' @param solver A solver backend, by default [default_solver()]: HiGHS
#'   when installed, otherwise GLPK. Its time limit bounds the whole call:
#'   the solver gets what merging, building and the start have left.
#' @param merge Logical: merge atoms covered by the same units first?
#' @param start Logical: hand the solver a greedy starting plan?
#' @param remove_redundant Logical: drop chosen units that cover no atom of
#'   their own?
#'
#' @return A `"multiscale_solution"` (see [solve_multiscale_model()]) for
#'   the original atoms: `atom_values` has one value per atom of `x`,
#'   `objective` and the `held` amounts are recounted from them, and
#'   `features$name` carries the feature names, and `runtime` is the time
#'   of the whole call. It also holds `inputs` (`x`
#'   itself), `model_size` (rows, columns and atoms of the model solved,
#'   and the atoms before merging) and `start_objective` (the cost of the
#'   greedy plan, `NA` without one).
#'
#' @seealso [solve_multiscale_model()], [solver_highs()].
#' @export
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 1)
#' if (requireNamespace("highs", quietly = TRUE) ||
#'     requireNamespace("Rglpk", quietly = TRUE)) {
#'   plan <- plan_multiscale(x, solver = default_solver(time_limit = 30))
#'   plan
#'   plan$features
#'   plan$model_size
#' }
plan_multiscale <- function(x, solver = default_solver(), merge = TRUE,
                            start = TRUE, remove_redundant = TRUE) {
  started <- elapsed_seconds()
  check_solver(solver)
  check_flag(merge, "merge")
  check_flag(start, "start")
  check_flag(remove_redundant, "remove_redundant")
  inputs <- checked_plan_inputs(x)
  units <- single_count(inputs$problem[["number_of_planning_units"]])
  feature_names <- plan_feature_names(x, inputs$feature_atom_matrix)
  incidence <- cover_incidence(inputs$cover_by_atom, units)
  target <- as.numeric(inputs$targets$value)
  sense <- as.character(inputs$targets$sense)

  most <- most_held_by_coverable_atoms(inputs$feature_atom_matrix, incidence)
  report_unreachable_targets(most, target, sense, feature_names)

  solved <- if (merge) {
    merge_atoms(inputs$atom_costs, inputs$cover_by_atom,
                inputs$feature_atom_matrix)
  } else {
    list(atom_costs = inputs$atom_costs, cover_by_atom = inputs$cover_by_atom,
         feature_atom_matrix = inputs$feature_atom_matrix,
         group = seq_along(inputs$atom_costs))
  }
  model <- multiscale_atom_min_set_model(
    inputs$problem, inputs$targets, solved$atom_costs, solved$cover_by_atom,
    solved$feature_atom_matrix
  )
  program <- standard_program(model)

  start_columns <- NULL
  start_objective <- NA_real_
  if (start && solver$takes_start) {
    solved_incidence <- cover_incidence(solved$cover_by_atom, units)
    greedy <- greedy_plan(solved$atom_costs, solved_incidence,
                          solved$feature_atom_matrix, target, sense)
    if (!is.null(greedy)) {
      start_columns <- plan_columns(model, greedy, solved_incidence)
      start_objective <- sum(start_columns * program$obj)
    }
  }

  merged_solution <- run_solver(model, program, solver, start_columns,
                                feature_names, started = started)
  selected <- merged_solution$selected_units
  if (remove_redundant && length(selected) > 1L) {
    selected <- remove_redundant_units(
      selected, incidence,
      base_rows_allow_removal(model, program, merged_solution$solution)
    )
  }

  plan <- original_plan(merged_solution, selected, incidence, inputs,
                        feature_names, most)
  plan$inputs <- x
  plan$model_size <- c(rows = length(model$rhs), columns = length(model$obj),
                       atoms = length(solved$atom_costs),
                       original_atoms = length(inputs$atom_costs))
  plan$start_objective <- start_objective
  plan$runtime <- elapsed_seconds() - started
  plan
}

# The most each feature can hold in any plan: its positive amounts on the
# atoms some unit covers (an atom no unit covers is never held).
most_held_by_coverable_atoms <- function(amounts, incidence) {
  coverable <- as.numeric(Matrix::rowSums(incidence) > 0)
  amounts@x <- pmax(amounts@x, 0)
  as.numeric(Matrix::crossprod(amounts, coverable))
}

# The inputs as the model wrapper takes them, checked the same way.
checked_plan_inputs <- function(x) {
  elements <- c("problem", "targets", "atom_costs", "cover_by_atom",
                "feature_atom_matrix")
  if (!is.list(x) || !all(elements %in% names(x))) {
    input_error("x must be a list with the elements ",
                quoted_alternatives(elements) |> sub(pattern = " or ",
                                                     replacement = " and "),
                ", such as simulate_multiscale_landscape() makes.")
  }
  amounts <- checked_model_inputs(x$problem, x$targets, x$atom_costs,
                                  x$cover_by_atom, x$feature_atom_matrix)
  units <- single_count(x$problem[["number_of_planning_units"]])
  if (is.na(units)) {
    input_error("x$problem$number_of_planning_units must be a whole number.")
  }
  targets <- list(
    value = x$targets[[match("value", names(x$targets))]],
    sense = as.character(x$targets[[match("sense", names(x$targets))]])
  )
  if (nrow(amounts) != length(x$atom_costs) ||
      length(x$cover_by_atom) != length(x$atom_costs) ||
      length(targets$value) != ncol(amounts) ||
      length(targets$sense) != ncol(amounts)) {
    # The routine names what does not fit.
    multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
                                  x$cover_by_atom, amounts)
  }
  list(problem = x$problem, targets = targets,
       atom_costs = as.numeric(x$atom_costs), cover_by_atom = x$cover_by_atom,
       feature_atom_matrix = amounts)
}

plan_feature_names <- function(x, amounts) {
  names <- x$features$name
  if (is.null(names) || length(names) != ncol(amounts)) names <- colnames(amounts)
  if (is.null(names)) names <- sprintf("feature_%d", seq_len(ncol(amounts)))
  as.character(names)
}

# Every column of a plan that chooses `units`: the units at 1, the atoms
# they cover at 1, every other column at its lower bound (0 where allowed).
plan_columns <- function(model, units, incidence) {
  columns <- pmax(as.numeric(model$lb), 0)
  columns[!is.finite(columns)] <- 0
  columns[units] <- 1
  atom_columns <- which(model$col_ids == model_labels$atom_column)
  columns[atom_columns] <- covered_atoms(units, incidence)
  columns
}

# 1 for each atom that one of `units` covers, 0 for the others.
covered_atoms <- function(units, incidence) {
  as.numeric(Matrix::rowSums(incidence[, units, drop = FALSE]) > 0)
}

# Removing a unit lowers each base row's activity by its coefficients; the
# removal is allowed when every base row still holds.
base_rows_allow_removal <- function(model, program, columns) {
  base <- which(!model$row_ids %in% c(model_labels$atom_upper_row,
                                      model_labels$atom_lower_row,
                                      model_labels$feature_row))
  if (length(base) == 0L || anyNA(columns)) return(function(unit) TRUE)
  rows <- program$A[base, , drop = FALSE]
  activity <- as.numeric(rows %*% columns)
  sense <- program$sense[base]
  rhs <- program$rhs[base]
  function(unit) {
    changed <- activity - as.numeric(rows[, unit])
    tolerance <- 1e-9 * pmax(1, abs(rhs))
    ok <- ifelse(sense == ">=", changed >= rhs - tolerance,
          ifelse(sense == "<=", changed <= rhs + tolerance,
                 abs(changed - rhs) <= tolerance))
    if (all(ok)) {
      activity <<- changed
      TRUE
    } else {
      FALSE
    }
  }
}

# The solution on the original atoms: covered atoms from the selected
# units, objective and held amounts recounted from them.
original_plan <- function(solution, selected, incidence, inputs,
                          feature_names, most) {
  has_plan <- solution$status %in% c("optimal", "feasible")
  target <- as.numeric(inputs$targets$value)
  sense <- inputs$targets$sense
  if (has_plan) {
    covered <- covered_atoms(selected, incidence)
    held <- as.numeric(Matrix::crossprod(inputs$feature_atom_matrix, covered))
    objective <- sum(inputs$atom_costs * covered)
  } else {
    covered <- rep(NA_real_, length(inputs$atom_costs))
    held <- rep(NA_real_, length(target))
    objective <- NA_real_
  }
  solution$selected_units <- as.integer(selected)
  solution$atom_values <- covered
  solution$objective <- objective
  solution$gap <- relative_gap(objective, solution$bound, solution$status)
  solution$features <- feature_report(held, sense, target, most,
                                      feature_names)
  solution$solution <- NULL
  solution
}
