# The least-cost objective: the cheapest plan that meets every target,
# the atoms' costs the builder put in the objective. Protected atoms,
# already out of the model, are paid once as a constant (nothing when
# protected_cost is "free"). Ties are left to the solver.

least_cost_objective <- function() new_objective("least_cost")

objective_add_to_model.quorvel_objective_least_cost <- function(objective,
                                                                extended,
                                                                decisions,
                                                                solved) {
  extended$constant <- extended$constant + decisions$protected_paid
  extended
}

# The greedy plan that meets every target.
objective_start_units.quorvel_objective_least_cost <- function(objective,
                                                               decisions,
                                                               solved,
                                                               incidence,
                                                               target, sense,
                                                               bounds,
                                                               time_left) {
  greedy_plan(solved$atom_costs, incidence, solved$feature_atom_matrix,
              target, sense, locked = bounds$locked,
              available = bounds$available, time_left = time_left)
}

objective_tie_breaks.quorvel_objective_least_cost <- function(objective,
                                                              decisions,
                                                              layout,
                                                              atom_costs,
                                                              columns) {
  list()
}

objective_shortfall_features.quorvel_objective_least_cost <- function(
    objective, decisions) {
  integer(0)
}

objective_meets_targets.quorvel_objective_least_cost <- function(objective) {
  TRUE
}

objective_is_decision.quorvel_objective_least_cost <- function(objective) {
  FALSE
}

objective_check_decisions.quorvel_objective_least_cost <- function(
    objective, decisions, incidence, x) {
  invisible(NULL)
}

objective_report.quorvel_objective_least_cost <- function(objective,
                                                          features, cost,
                                                          decisions) {
  list(features = features, value = cost)
}

objective_unpenalised.quorvel_objective_least_cost <- function(objective,
                                                               plan,
                                                               penalised) {
  plan$cost
}

objective_cost_note.quorvel_objective_least_cost <- function(objective,
                                                             decisions) {
  ""
}

# A solved least-cost plan meets every target; an evaluated one may not.
print_objective.quorvel_objective_least_cost <- function(objective, x) {
  if (identical(x$status, "evaluated")) print_shortfalls(x)
  invisible(x)
}
