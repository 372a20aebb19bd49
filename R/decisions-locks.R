# Locked units: what they leave within reach, the bounds they put on the
# base problem's unit columns, and the base rows they might break.
#
# A unit is fixed in when the planner locks it in or the base problem's
# lower bound does; fixed out when the planner locks it out, an excluded
# atom does, or the base problem's upper bound does.

# The least and the most of each column of `values` (atoms x features:
# amounts, or costs) over the atoms a plan holds with the decisions: the
# protected atoms and those a unit fixed in covers are held in every plan,
# the other atoms a unit not fixed out covers may be. An `excluded` atom
# is never held, even in a chosen unit.
reach_with_decisions <- function(decisions, values, incidence,
                                 fixed_in = decisions$fixed_in,
                                 fixed_out = decisions$fixed_out,
                                 excluded = decisions$excluded) {
  held <- (decisions$protected | coverable_atoms(incidence, fixed_in)) &
    !excluded
  open <- coverable_atoms(incidence, !fixed_out) & !held & !excluded
  held_range(values, held, open)
}

# The least and the most of each column of `values` (atoms x features)
# when the `held` atoms are in the plan and the `open` ones may be.
held_range <- function(values, held, open) {
  sum_range(values, held, held | open)
}

# Atoms covered by at least one of the `units` (logical over the units).
coverable_atoms <- function(incidence, units) {
  as.numeric(incidence %*% as.numeric(units)) > 0
}

# Refuses, before anything is built, targets the decisions put out of
# reach: first those no plan could meet at all, as without decisions;
# then ">=" and "=" targets that units locked out or atoms excluded leave
# short (with a budget only those that may not fall short: targets of 0);
# then "<=" and "=" targets that the locked-in units and protected atoms
# already exceed. `decisions$least` and `decisions$most` are what the
# plan can hold with the decisions.
check_reach_with_decisions <- function(decisions, amounts, incidence) {
  target <- decisions$target
  sense <- decisions$sense
  names <- decisions$feature_names
  slack <- tolerance(target, target_tolerance)
  hard <- !seq_along(target) %in% shortfall_features(decisions)
  report_unreachable_targets(
    reach_with_decisions(decisions, amounts, incidence,
                         fixed_in = logical(length(decisions$fixed_in)),
                         fixed_out = decisions$base_fixed_out,
                         excluded = FALSE)$most[hard],
    target[hard], sense[hard], names[hard]
  )
  short <- which(hard & sense %in% c(">=", "=") &
                   decisions$most < target - slack)
  if (length(short) > 0L) {
    unreachable_error(
      "With the units locked out",
      if (any(decisions$excluded)) excluded_reach_note(decisions$exclude_share),
      ", no plan can meet the targets of ", length(short), " feature(s): ",
      paste(sprintf("%s (target %s, at most %s can still be held)",
                    names[short], format(signif(target[short], 6)),
                    format(signif(decisions$most[short], 6))),
            collapse = ", "),
      ".", features = names[short]
    )
  }
  least <- decisions$least
  over <- which(sense %in% c("<=", "=") & least > target + slack)
  if (length(over) > 0L) {
    unreachable_error(
      "The locked-in units and protected atoms already hold more than the ",
      "targets of ", length(over), " feature(s) allow: ",
      paste(sprintf("%s (target %s \"%s\", at least %s held)", names[over],
                    format(signif(target[over], 6)), sense[over],
                    format(signif(least[over], 6))), collapse = ", "),
      ".", features = names[over]
    )
  }
  invisible(NULL)
}

excluded_reach_note <- function(share) {
  if (share == 0) return(" (excluded atoms lock out the units covering them)")
  paste0(" (excluded atoms are never held, and lock out the units with more ",
         "than ", format(share), " of their atoms excluded)")
}

unreachable_error <- function(..., features) {
  stop(errorCondition(
    paste0(...),
    class = c("quorvel_unreachable_targets", "quorvel_input_error"),
    call = user_call(), features = features
  ))
}

# The base problem's bounds on the unit columns, with the defaults (0 and
# 1) for columns it leaves out.
unit_lower_bounds <- function(problem, units) {
  padded_bounds(as.numeric(problem$lb), units, 0)
}

unit_upper_bounds <- function(problem, units) {
  padded_bounds(as.numeric(problem$ub), units, 1)
}

# The base problem's types of the unit columns, binary where it leaves
# them out.
unit_types <- function(problem, units) {
  padded_bounds(as.character(problem$vtype), units, "B")
}

padded_bounds <- function(values, units, default) {
  c(values, rep(default, max(0L, units - length(values))))[seq_len(units)]
}

# The base problem with the locks as bounds on its unit columns: a
# locked-in unit at 1, a locked-out one at 0. A lock against the base
# problem's own bounds is refused, naming the unit.
locked_problem <- function(problem, decisions, x) {
  locked_in <- which(decisions$locked_in)
  locked_out <- which(decisions$locked_out)
  if (length(locked_in) + length(locked_out) == 0L) return(problem)
  bad <- locked_in[decisions$base_fixed_out[locked_in]]
  if (length(bad) > 0L) {
    decision_conflict("locked_in unit ", describe_units(bad[1L], x),
                      " cannot be chosen: its upper bound in x$problem$ub ",
                      "is ", format(decisions$base_upper[bad[1L]]), ".")
  }
  bad <- locked_out[decisions$base_fixed_in[locked_out]]
  if (length(bad) > 0L) {
    decision_conflict("locked_out unit ", describe_units(bad[1L], x),
                      " must be chosen: its lower bound in x$problem$lb ",
                      "is ", format(decisions$base_lower[bad[1L]]), ".")
  }
  units <- unit_count(decisions$inputs)
  lb <- as.numeric(problem$lb)
  ub <- as.numeric(problem$ub)
  if (length(lb) < units) lb <- padded_bounds(lb, units, 0)
  if (length(ub) < units) ub <- padded_bounds(ub, units, 1)
  lb[locked_in] <- 1
  ub[locked_out] <- 0
  problem$lb <- lb
  problem$ub <- ub
  problem
}

# A base row that could hold with the base problem's own bounds but cannot
# with the locks (its activity cannot reach its right-hand side) is
# refused, naming the locked units in it. `layout` says where the base
# rows and columns are (see model_layout()).
check_base_rows_with_locks <- function(model, decisions, layout, x) {
  rows <- layout$base_rows
  units <- unit_count(decisions$inputs)
  if (length(rows) == 0L ||
      !any(decisions$locked_in | decisions$locked_out)) {
    return(invisible(NULL))
  }
  n_columns <- length(layout$base_columns)
  in_base <- as.integer(model$A_i) < length(rows)
  mat <- Matrix::drop0(Matrix::sparseMatrix(
    i = as.integer(model$A_i)[in_base] + 1L,
    j = as.integer(model$A_j)[in_base] + 1L,
    x = as.numeric(model$A_x)[in_base], dims = c(length(rows), n_columns)
  ))
  sense <- normalised_senses(model$sense[rows])
  rhs <- as.numeric(model$rhs[rows])
  broken <- function(r) !rows_hold(sense, rhs, r$least, r$most)
  bounds <- column_bounds(model$lb, model$ub, model$vtype)
  lower <- bounds$lower[seq_len(n_columns)]
  upper <- bounds$upper[seq_len(n_columns)]
  by_column <- Matrix::t(mat)
  with_locks <- sum_range(by_column, lower, upper)
  base <- column_bounds(decisions$base_lower, decisions$base_upper,
                        model$vtype[seq_len(units)])
  lower[seq_len(units)] <- base$lower
  upper[seq_len(units)] <- base$upper
  blamed <- which(broken(with_locks) &
                    !broken(sum_range(by_column, lower, upper)))
  if (length(blamed) == 0L) return(invisible(NULL))
  row <- blamed[1L]
  in_row <- which(mat[row, seq_len(units)] != 0)
  locked <- in_row[decisions$locked_in[in_row] | decisions$locked_out[in_row]]
  too_low <- sense[row] != "<=" &&
    !rows_hold(">=", rhs[row], with_locks$most[row])
  decision_conflict(
    "The locked unit(s) ", describe_units(locked, x), " break base row ", row,
    " (\"", model$row_ids[row], "\"): with the locks it can hold ",
    if (too_low) "at most " else "at least ",
    format(signif(if (too_low) with_locks$most[row] else with_locks$least[row], 6)),
    " against its \"", sense[row], "\" ", format(signif(rhs[row], 6)), "."
  )
}
