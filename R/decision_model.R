# The model the builder returned, with the planner's decisions added, and
# the starting plan that goes with it.

# `solved` are the (merged) inputs the model was built from, with `group`
# mapping each original atom to its merged atom, and `incidence` their
# cover (see cover_incidence()); `layout` is the builder's (see
# model_layout()). Returns the model, its layout with the columns the
# decisions added, and a function that completes a starting plan's
# columns: given the unit and atom columns, it sets the shortfall, boundary
# and constant columns to the values that plan gives them; and the
# objectives that break ties among plans of equal objective, in turn (see
# tie_break_objectives()).
decided_model <- function(model, decisions, solved, layout, x, incidence) {
  check_base_rows_with_locks(model, decisions, layout, x)
  atom_columns <- layout$atom_columns
  target <- as.numeric(decisions$inputs$targets$value)

  constant <- 0
  budget <- NULL
  if (!is.null(decisions$budget)) {
    budget <- add_budget_objective(model, decisions, solved, layout)
    model <- budget$model
    layout$added$shortfall <- budget$columns
    layout$added$largest <- budget$largest
  } else {
    constant <- decisions$protected_paid
  }
  boundary <- NULL
  if (decisions$penalty > 0) {
    boundary <- add_boundary_penalty(model, decisions, solved, incidence,
                                     layout)
    model <- boundary$model
    layout$added$boundary <- boundary$columns
    constant <- constant + boundary$constant
  }
  if (constant != 0) {
    # A column fixed at 1 carries what the plan pays whatever it chooses,
    # so the solver's objective, bound and gap are the plan's.
    added <- append_model_columns(model, obj = constant, lb = 1, ub = 1,
                                  label = "constant")
    model <- added$model
    layout$added$constant <- added$columns
  }

  amounts <- solved$feature_atom_matrix
  complete <- function(columns) {
    covered <- columns[atom_columns]
    if (!is.null(budget)) {
      features <- budget$features
      held <- as.numeric(Matrix::crossprod(amounts[, features, drop = FALSE],
                                           covered))
      columns[layout$added$shortfall] <- target_shortfall(
        held, decisions$sense[features], target[features])
      columns[layout$added$largest] <- max(
        0, shortfall_scale(decisions, features) *
          columns[layout$added$shortfall])
    }
    if (!is.null(boundary)) {
      columns[layout$added$boundary] <- pmin(covered[boundary$edges$from],
                                             covered[boundary$edges$to])
    }
    columns[layout$added$constant] <- 1
    columns
  }
  list(model = model, layout = layout, complete = complete,
       tie_breaks = tie_break_objectives(decisions, budget, atom_columns,
                                         solved$atom_costs,
                                         length(model$obj)))
}

# The units of a starting plan, keeping the units the locks and the base
# problem's bounds fix (`bounds`, from unit_bounds()): the budget greedy
# with a budget, else the greedy that meets every target (NULL when
# `time_left()` runs out before it is made).
decided_start_units <- function(decisions, solved, incidence, target, sense,
                                bounds, time_left = function() Inf) {
  if (!is.null(decisions$budget)) {
    return(budget_greedy_plan(decisions, solved, incidence, target, bounds))
  }
  greedy_plan(solved$atom_costs, incidence, solved$feature_atom_matrix,
              target, sense, locked = bounds$locked,
              available = bounds$available, time_left = time_left)
}

# Redundant-unit removal with the decisions: a protected atom is held
# anyway, so a unit is also redundant when the only merged atoms that no
# other chosen unit covers hold nothing but protected atoms. `group` maps
# each original atom to its merged atom (a row of `incidence`).
removal_incidence <- function(incidence, decisions, group) {
  if (!any(decisions$protected)) return(incidence)
  open <- sum_by(group, !decisions$protected, nrow(incidence)) > 0
  Matrix::drop0(Matrix::Diagonal(x = as.numeric(open)) %*% incidence)
}
