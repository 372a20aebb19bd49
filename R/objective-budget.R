# The budget objective: instead of the least cost that meets every target,
# the least weighted shortfall of the targets, each relative to its
# target, with the plan's cost at most the budget. The decisions hold
# `budget`, `weights` and `shortfall_objective` as the planner gave them.
#
# On the model the builder returns: one shortfall column per ">=" or "="
# target other than 0 (target row + shortfall), whose objective
# coefficient is weight / |target|. Below a ">=" target the shortfall is
# what the plan holds short of it, so the column runs from 0 to the most
# the plan can fall short: the target less the least the plan can hold
# (more than the target where amounts are negative). An "=" target may
# fall short the same way, but no plan may hold more. "<=" targets and
# targets of 0 (no shortfall can be relative to them) stay hard. The
# atom columns lose their costs from the objective and gain one "<="
# budget row. Protected atoms, already out of the model, count in that
# row as the constant they cost (nothing when protected_cost is "free").

# Refuses a budget that the locked-in units and protected atoms overspend
# whatever else the plan does.
check_budget_reach <- function(decisions, incidence, x) {
  costs <- Matrix::Matrix(decisions$inputs$atom_costs, ncol = 1L,
                          sparse = TRUE)
  least <- decisions$protected_paid +
    reach_with_decisions(decisions, costs, incidence)$least
  if (least > decisions$budget + tolerance(decisions$budget)) {
    locked <- which(decisions$fixed_in)
    decision_conflict(
      "budget (", format(decisions$budget), ") is below what the plan must ",
      "spend: ", format(signif(least, 6)), " for ",
      paste(c(if (length(locked) > 0L) {
        paste0("the locked-in unit(s) ", describe_units(locked, x))
      }, if (decisions$protected_paid != 0) {
        "the protected atoms (protected_cost = \"paid\")"
      }), collapse = " and "),
      "."
    )
  }
  invisible(NULL)
}

# The objective's arguments, the budget and those that go with it,
# checked in turn (see checked_decision_options()): the decisions' fields
# plan_objective() chooses the objective from.
checked_objective_options <- function(budget, weights, shortfall_objective,
                                      feature_names) {
  budget <- checked_budget(budget)
  weights <- checked_weights(weights, feature_names, budget)
  list(budget = budget, weights = weights,
       shortfall_objective = checked_shortfall_objective(shortfall_objective,
                                                         budget))
}

# The budget, checked.
checked_budget <- function(budget) {
  if (is.null(budget)) return(NULL)
  check_number(budget, "budget", "a single non-negative number", min = 0,
               finite = TRUE, got = TRUE,
               after = paste0("; leave it NULL for the least-cost plan ",
                              "that meets every target."))
  as.numeric(budget)
}

# "total" or "largest"; the largest shortfall means nothing without a
# budget, where every target is met.
checked_shortfall_objective <- function(shortfall_objective, budget) {
  choice <- match_choice(shortfall_objective, "shortfall_objective",
                         c("total", "largest"))
  if (choice == "largest" && is.null(budget)) {
    quorvel_warn(paste0(
      "shortfall_objective = \"largest\" chooses among plans that fall ",
      "short under a budget; without a budget every target must be met and ",
      "it is not used."), "quorvel_unused_option")
  }
  choice
}

# One weight per feature; they weigh the shortfalls of the budget
# objective and mean nothing without a budget.
checked_weights <- function(weights, feature_names, budget) {
  if (is.null(weights)) return(rep(1, length(feature_names)))
  value <- per_feature(weights, "weights", feature_names)
  if (!is.numeric(value)) {
    input_error("weights must be numbers, one per feature (got ",
                describe_value(weights), ").")
  }
  bad <- first_true(!is.finite(value) | value < 0)
  if (!is.na(bad)) {
    input_error("weights must be non-negative numbers: the weight of ",
                "feature \"", feature_names[bad], "\" is ", format(value[bad]),
                ".")
  }
  if (is.null(budget)) {
    quorvel_warn(paste0(
      "weights weigh the shortfalls of the budget objective; without a ",
      "budget every target must be met and the weights are not used."),
      "quorvel_unused_option")
  }
  as.numeric(value)
}

# The objective under a budget (see new_objective()).
budget_objective <- function() new_objective("budget")

# Features whose target may fall short under a budget: ">=" and "="
# targets other than 0.
objective_shortfall_features.quorvel_objective_budget <- function(objective,
                                                                  decisions) {
  which(decisions$sense %in% c(">=", "=") & decisions$target != 0)
}

# What a unit of each of the `features`' shortfall weighs in the
# objective: its weight over the size of its target.
shortfall_scale <- function(decisions, features) {
  decisions$weights[features] / abs(decisions$target[features])
}

# The shortfall columns (block "shortfall"), the least largest
# shortfall's column and rows (block "largest") and the budget row (block
# "budget"). The budget's constant, the protected atoms' cost, is in the
# budget row, not in the objective.
objective_add_to_model.quorvel_objective_budget <- function(objective,
                                                            extended,
                                                            decisions,
                                                            solved) {
  layout <- extended$layout
  atom_columns <- layout$atom_columns
  features <- shortfall_features(decisions)
  scale <- shortfall_scale(decisions, features)
  extended$model$obj[atom_columns] <- 0
  # The most each feature can fall short: its shortfall when the plan
  # holds the least it can. Targets and amounts both count the protected
  # atoms here, so the difference is the model's too.
  most_short <- target_shortfall(decisions$least[features],
                                 decisions$sense[features],
                                 decisions$target[features])
  extended <- add_block_columns(extended, "shortfall", obj = scale, lb = 0,
                                ub = most_short, label = "shortfall")
  columns <- extended$layout$added$shortfall
  extended$model <- append_model_entries(
    extended$model, rows = layout$target_rows[features], columns = columns,
    values = 1
  )
  if (identical(decisions$shortfall_objective, "largest")) {
    extended <- add_largest_shortfall(extended, columns, scale)
  }
  largest <- extended$layout$added$largest
  costs <- solved$atom_costs
  paying <- which(costs != 0)
  extended <- add_block_rows(
    extended, "budget", rows = rep(1L, length(paying)),
    columns = atom_columns[paying], values = costs[paying],
    rhs = decisions$budget - decisions$protected_paid, sense = "<=",
    label = "budget"
  )
  amounts <- solved$feature_atom_matrix[, features, drop = FALSE]
  sense <- decisions$sense[features]
  target <- as.numeric(decisions$inputs$targets$value)[features]
  add_block_completion(extended, function(plan, covered) {
    held <- as.numeric(Matrix::crossprod(amounts, covered))
    plan[columns] <- target_shortfall(held, sense, target)
    plan[largest] <- max(0, scale * plan[columns])
    plan
  })
}

# The objective of the least largest shortfall: one column z (block
# "largest"), at least each weighted relative shortfall (a row z - scale_k
# s_k >= 0 per feature of positive weight), takes the objective in place
# of the shortfall `columns`, which keep their scale for the tie-break
# (see objective_tie_breaks()). Returns the extended model.
add_largest_shortfall <- function(extended, columns, scale) {
  extended <- add_block_columns(extended, "largest", obj = 1, lb = 0,
                                ub = Inf, label = "largest_shortfall")
  largest <- extended$layout$added$largest
  extended$model$obj[columns] <- 0
  weighed <- which(scale > 0)
  count <- length(weighed)
  add_block_rows(
    extended, "largest", rows = c(seq_len(count), seq_len(count)),
    columns = c(rep(largest, count), columns[weighed]),
    values = c(rep(1, count), -scale[weighed]), rhs = rep(0, count),
    sense = ">=", label = "largest_shortfall"
  )
}

# A first plan within the budget: the locked units, then, round after
# round, the units with the most weighted shortfall met per unit of cost
# that still fit, several that share no atom per round. `target` are the
# model's targets; `bounds` (from unit_bounds()) says which units are
# locked and which available. Returns the units.
budget_greedy_plan <- function(decisions, solved, incidence, target, bounds) {
  features <- shortfall_features(decisions)
  locked_in <- seq_len(ncol(incidence)) %in% bounds$locked
  costs <- solved$atom_costs
  amounts <- solved$feature_atom_matrix[, features, drop = FALSE]
  scale <- shortfall_scale(decisions, features)
  units <- ncol(incidence)
  # The weighted shortfall left by what each column of `held` (one row
  # per feature) holds: the plan's, or the plan's with a unit added.
  sense <- decisions$sense[features]
  goal <- target[features]
  short_left <- function(held) {
    as.numeric(scale %*% target_shortfall(held, sense, goal))
  }
  covered <- coverable_atoms(incidence, locked_in)
  held <- as.numeric(Matrix::crossprod(amounts, as.numeric(covered)))
  left <- decisions$budget - decisions$protected_paid - sum(costs[covered])
  open_units <- !locked_in & bounds$available
  candidates <- Matrix::drop0(incidence %*%
                                Matrix::Diagonal(x = as.numeric(open_units)))
  chosen <- logical(units)
  uncovered <- !covered
  per_round <- max(1L, units %/% 200L)
  slack <- tolerance(decisions$budget)
  while (length(features) > 0L && short_left(held) > 1e-12 &&
         any(!chosen)) {
    reachable <- Matrix::crossprod(candidates,
                                   Matrix::Diagonal(x = as.numeric(uncovered)))
    gain <- t(as.matrix(reachable %*% amounts))
    score <- short_left(held) - short_left(gain + held)
    cost <- as.numeric(reachable %*% costs)
    fits <- which(score > 1e-12 & cost <= left + slack & !chosen)
    if (length(fits) == 0L) break
    ranked <- fits[order(cost[fits] / score[fits])]
    claimed <- logical(length(uncovered))
    taken <- 0L
    for (u in ranked[seq_len(min(length(ranked), 4L * per_round))]) {
      atoms <- candidates@i[(candidates@p[u] + 1L):candidates@p[u + 1L]] + 1L
      if (any(claimed[atoms]) || cost[u] > left + slack) next
      claimed[atoms] <- TRUE
      chosen[u] <- TRUE
      left <- left - cost[u]
      taken <- taken + 1L
      if (taken >= per_round) break
    }
    if (taken == 0L) break
    newly <- claimed & uncovered
    held <- held + as.numeric(Matrix::crossprod(amounts, as.numeric(newly)))
    uncovered <- uncovered & !claimed
  }
  sort(c(which(locked_in), which(chosen)))
}

# The budget's own greedy plan is the start: the rounded relaxation meets
# every target, which a budget may not allow.
objective_start_units.quorvel_objective_budget <- function(objective,
                                                           decisions, solved,
                                                           incidence, target,
                                                           sense, bounds,
                                                           time_left) {
  budget_greedy_plan(decisions, solved, incidence, target, bounds)
}

objective_meets_targets.quorvel_objective_budget <- function(objective) {
  FALSE
}

# A budget is a decision of its own: the least each feature can hold with
# the decisions bounds its shortfall columns, and the budget is refused
# when what the plan must spend already exceeds it.
objective_is_decision.quorvel_objective_budget <- function(objective) TRUE

objective_check_decisions.quorvel_objective_budget <- function(objective,
                                                               decisions,
                                                               incidence, x) {
  check_budget_reach(decisions, incidence, x)
}

# Many plans may share the least shortfall (see tie_broken_solution()):
# after the least largest shortfall the least total one, and last the
# least cost of the covered atoms (protected atoms cost the same in every
# plan), over the `columns` columns of the decided model.
objective_tie_breaks.quorvel_objective_budget <- function(objective,
                                                          decisions, layout,
                                                          atom_costs,
                                                          columns) {
  cost <- numeric(columns)
  cost[layout$atom_columns] <- atom_costs
  if (length(layout$added$largest) == 0L) return(list(cost = cost))
  total <- numeric(columns)
  total[layout$added$shortfall] <- shortfall_scale(
    decisions, shortfall_features(decisions)
  )
  list(total_shortfall = total, cost = cost)
}

# The weights beside the features, and the weighted relative shortfall
# (total or largest) recounted from the plan's shortfalls.
objective_report.quorvel_objective_budget <- function(objective, features,
                                                      cost, decisions) {
  features$weight <- decisions$weights
  short <- shortfall_features(decisions)
  weighed <- shortfall_scale(decisions, short) * features$shortfall[short]
  value <- if (identical(decisions$shortfall_objective, "largest")) {
    max(0, weighed)
  } else {
    sum(weighed)
  }
  list(features = features, value = value)
}

objective_unpenalised.quorvel_objective_budget <- function(objective, plan,
                                                           penalised) {
  plan$objective - penalised
}

objective_cost_note.quorvel_objective_budget <- function(objective,
                                                         decisions) {
  sprintf(" (budget %s)", format(decisions$budget))
}

# The targets short, each with its shortfall and its share of its target.
print_objective.quorvel_objective_budget <- function(objective, x) {
  print_shortfalls(x)
}
