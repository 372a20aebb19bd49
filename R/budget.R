# The budget objective: instead of the least cost that meets every target,
# the least weighted shortfall of the targets, each relative to its
# target, with the plan's cost at most the budget.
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

# Features whose target may fall short under a budget: ">=" and "="
# targets other than 0 (none without a budget).
shortfall_features <- function(decisions) {
  if (is.null(decisions$budget)) return(integer(0))
  which(decisions$sense %in% c(">=", "=") & decisions$target != 0)
}

# What a unit of each of the `features`' shortfall weighs in the
# objective: its weight over the size of its target.
shortfall_scale <- function(decisions, features) {
  decisions$weights[features] / abs(decisions$target[features])
}

# Adds the shortfall columns and the budget row. `layout` says where the
# atom columns and the feature target rows are (see model_layout()).
# Returns the model and the new columns.
add_budget_objective <- function(model, decisions, solved, layout) {
  atom_columns <- layout$atom_columns
  features <- shortfall_features(decisions)
  model$obj[atom_columns] <- 0
  # The most each feature can fall short: its shortfall when the plan
  # holds the least it can. Targets and amounts both count the protected
  # atoms here, so the difference is the model's too.
  most_short <- target_shortfall(decisions$least[features],
                                 decisions$sense[features],
                                 decisions$target[features])
  added <- append_model_columns(model, obj = shortfall_scale(decisions, features),
                                lb = 0, ub = most_short, label = "shortfall")
  model <- added$model
  model <- append_model_entries(model, rows = layout$target_rows[features],
                                columns = added$columns, values = 1)
  largest <- integer(0)
  if (identical(decisions$shortfall_objective, "largest")) {
    weighed <- add_largest_shortfall(model, added$columns,
                                     shortfall_scale(decisions, features))
    model <- weighed$model
    largest <- weighed$column
  }
  costs <- solved$atom_costs
  paying <- which(costs != 0)
  model <- append_model_rows(
    model, rows = rep(1L, length(paying)), columns = atom_columns[paying],
    values = costs[paying], rhs = decisions$budget - decisions$protected_paid,
    sense = "<=", label = "budget"
  )
  list(model = model, columns = added$columns, features = features,
       largest = largest)
}

# The objective of the least largest shortfall: one column z, at least
# each weighted relative shortfall (a row z - scale_k s_k >= 0 per
# feature of positive weight), takes the objective in place of the
# shortfalls, which keep their scale for the tie-break (see
# tie_break_objectives()). Returns the model and z's column.
add_largest_shortfall <- function(model, columns, scale) {
  added <- append_model_columns(model, obj = 1, lb = 0, ub = Inf,
                                label = "largest_shortfall")
  model <- added$model
  model$obj[columns] <- 0
  weighed <- which(scale > 0)
  count <- length(weighed)
  model <- append_model_rows(
    model, rows = c(seq_len(count), seq_len(count)),
    columns = c(rep(added$columns, count), columns[weighed]),
    values = c(rep(1, count), -scale[weighed]), rhs = rep(0, count),
    sense = ">=", label = "largest_shortfall"
  )
  list(model = model, column = added$columns)
}

# Columns, rows and entries appended to a model in list form (0-based
# triplets). Each returns the model and, for columns, their positions.
append_model_columns <- function(model, obj, lb, ub, label) {
  count <- length(obj)
  first <- length(model$obj)
  model$obj <- c(as.numeric(model$obj), obj)
  model$lb <- c(as.numeric(model$lb), rep_len(lb, count))
  model$ub <- c(as.numeric(model$ub), rep_len(ub, count))
  model$vtype <- c(as.character(model$vtype), rep("C", count))
  model$col_ids <- c(as.character(model$col_ids), rep(label, count))
  list(model = model, columns = first + seq_len(count))
}

append_model_entries <- function(model, rows, columns, values) {
  model$A_i <- c(as.integer(model$A_i), as.integer(rows) - 1L)
  model$A_j <- c(as.integer(model$A_j), as.integer(columns) - 1L)
  model$A_x <- c(as.numeric(model$A_x),
                 rep_len(as.numeric(values), length(rows)))
  model
}

# `rows` number the new rows from 1; `rhs` and `sense` are per new row.
append_model_rows <- function(model, rows, columns, values, rhs, sense,
                              label) {
  first <- length(model$rhs)
  model <- append_model_entries(model, first + rows, columns, values)
  model$rhs <- c(as.numeric(model$rhs), rhs)
  model$sense <- c(as.character(model$sense), rep_len(sense, length(rhs)))
  model$row_ids <- c(as.character(model$row_ids),
                     rep(label, length(rhs)))
  model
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
