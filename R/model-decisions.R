# The model the builder returned, with the planner's decisions added, and
# the starting plan that goes with it.

# `solved` are the (merged) inputs the model was built from, with `group`
# mapping each original atom to its merged atom, and `incidence` their
# cover (see cover_incidence()); `layout` is the builder's (see
# model_layout()). Returns the model, its layout with the columns and
# rows each block added (`layout$added`, `layout$added_rows`, by block),
# a function that completes a starting plan's columns (given the unit and
# atom columns, it sets every added column to the value that plan gives
# it) and the objectives that break ties among plans of equal objective,
# in turn (see objective_tie_breaks()).
decided_model <- function(model, decisions, solved, layout, x, incidence) {
  check_base_rows_with_locks(model, decisions, layout, x)
  extended <- new_extended_model(model, layout)
  for (block in decision_blocks()) {
    extended <- block(extended, decisions, solved, incidence)
  }
  model <- extended$model
  layout <- extended$layout
  list(model = model, layout = layout,
       complete = complete_plan_columns(extended$completions,
                                        layout$atom_columns),
       tie_breaks = objective_tie_breaks(decisions$objective, decisions,
                                         layout, solved$atom_costs,
                                         length(model$obj)))
}

# The blocks the decisions add to the model, in the order their columns
# and rows follow the builder's: each is a function(extended, decisions,
# solved, incidence) of the extended model (see new_extended_model())
# that returns it with its columns, rows and completion added, or as it
# is when its decision is not made: the objective's first, then those of
# the decisions in plan_decision_kinds(), in turn. The constant column
# comes last: it carries what the blocks before it leave constant.
decision_blocks <- function() {
  kinds <- Filter(Negate(is.null),
                  lapply(plan_decision_kinds(), `[[`, "block"))
  c(list(objective_block), kinds,
    list(constant_block))
}

# The objective's block (see objective_add_to_model()).
objective_block <- function(extended, decisions, solved, incidence) {
  objective_add_to_model(decisions$objective, extended, decisions, solved)
}

# The units of a starting plan, keeping the units the locks and the base
# problem's bounds fix (`bounds`, from unit_bounds()), as the objective
# makes them (see objective_start_units(); NULL when `time_left()` runs
# out before it is made).
decided_start_units <- function(decisions, solved, incidence, target, sense,
                                bounds, time_left = function() Inf) {
  objective_start_units(decisions$objective, decisions, solved, incidence,
                        target, sense, bounds, time_left)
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
