# What a plan minimises: the least cost that meets every target, or, with
# a budget, the least weighted shortfall (objective-least-cost.R,
# objective-budget.R). The objective is chosen once, where the decisions
# are made (decisions$objective), and everything that differs between
# objectives asks it through the generics below: what it adds to the
# model, how a starting plan is made, which objectives break its ties and
# what the plan reports. A new objective is a class with a method for
# each, in a file of its own, and one line in plan_objective().
#
# The object is a plain list with its `kind` and nothing else: it may
# travel with the decisions to the worker processes, and the figures it
# works on are the decisions'.

new_objective <- function(kind) {
  structure(list(kind = kind),
            class = c(paste0("quorvel_objective_", kind),
                      "quorvel_objective"))
}

# The objective of the decisions `decisions` (the checked options, or a
# plan's `decisions` as reported): the budget's when one is given.
plan_objective <- function(decisions) {
  if (is.null(decisions$budget)) least_cost_objective() else
    budget_objective()
}

# The extended model (see new_extended_model()) with the objective's
# columns, rows and completion added, and its constant in
# `extended$constant`.
objective_add_to_model <- function(objective, extended, decisions, solved) {
  UseMethod("objective_add_to_model")
}

# The units of a starting plan (see decided_start_units()).
objective_start_units <- function(objective, decisions, solved, incidence,
                                  target, sense, bounds, time_left) {
  UseMethod("objective_start_units")
}

# The objectives after the model's own that break its ties, in turn, each
# a vector over the `columns` columns of the decided model (named; see
# tie_broken_solution()). `layout` has the added blocks.
objective_tie_breaks <- function(objective, decisions, layout, atom_costs,
                                 columns) {
  UseMethod("objective_tie_breaks")
}

# Features whose target the plan may leave short.
objective_shortfall_features <- function(objective, decisions) {
  UseMethod("objective_shortfall_features")
}

# Whether every plan meets every target: a target no plan can reach is
# then refused before the model is built, and the rounded relaxation
# (which meets every target) may be the start.
objective_meets_targets <- function(objective) {
  UseMethod("objective_meets_targets")
}

# Whether the objective is a decision of the planner's that needs what
# the plan can hold with the decisions counted, even when no unit or atom
# is named (see plan_decisions()).
objective_is_decision <- function(objective) {
  UseMethod("objective_is_decision")
}

# Refuses the decisions the objective cannot be met with (an input error);
# `incidence` is the atoms x units cover.
objective_check_decisions <- function(objective, decisions, incidence, x) {
  UseMethod("objective_check_decisions")
}

# The plan's report of the objective: `features` (the feature report)
# with what the objective adds to it, and `value`, the objective recounted
# from the plan, before any penalty (`cost` is the plan's cost).
objective_report <- function(objective, features, cost, decisions) {
  UseMethod("objective_report")
}

# What a reported `plan` minimised apart from its penalised boundary
# (`penalised`, penalty x boundary).
objective_unpenalised <- function(objective, plan, penalised) {
  UseMethod("objective_unpenalised")
}

# The note print() gives after the plan's cost.
objective_cost_note <- function(objective, decisions) {
  UseMethod("objective_cost_note")
}

# The lines print() adds for the objective of the plan `x`.
print_objective <- function(objective, x) {
  UseMethod("print_objective")
}

# Features whose target the `decisions`' objective may leave short.
shortfall_features <- function(decisions) {
  objective_shortfall_features(decisions$objective, decisions)
}
