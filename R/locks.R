# Locked units: what they leave within reach, the bounds they put on the
# base problem's unit columns, and the base rows they might break.
#
# A unit is fixed in when the planner locks it in or the base problem's
# lower bound does; fixed out when the planner locks it out, an excluded
# atom does, or the base problem's upper bound does.

# The most each feature can hold with the decisions: what the protected
# atoms hold, plus the positive amounts of the other atoms that a unit not
# fixed out covers.
most_held_with_decisions <- function(decisions, amounts, incidence,
                                     fixed_out = decisions$fixed_out) {
  open <- coverable_atoms(incidence, !fixed_out) & !decisions$protected
  positive <- amounts
  positive@x <- pmax(positive@x, 0)
  decisions$held_protected +
    as.numeric(Matrix::crossprod(positive, as.numeric(open)))
}

# Atoms covered by at least one of the `units` (logical over the units).
coverable_atoms <- function(incidence, units) {
  as.numeric(incidence %*% as.numeric(units)) > 0
}

# Refuses, before anything is built, targets the decisions put out of
# reach: first those no plan could meet at all, as without decisions;
# then ">=" and "=" targets that units locked out or atoms excluded leave
# short (with a budget these may fall short and are not refused); then
# "<=" and "=" targets that the locked-in units and protected atoms
# already exceed.
check_reach_with_decisions <- function(decisions, amounts, incidence) {
  target <- decisions$target
  sense <- decisions$sense
  names <- decisions$feature_names
  tolerance <- 1e-6 * pmax(1, abs(target))
  if (is.null(decisions$budget)) {
    report_unreachable_targets(
      most_held_with_decisions(decisions, amounts, incidence,
                               fixed_out = decisions$base_upper <= 0.5),
      target, sense, names
    )
    short <- which(sense %in% c(">=", "=") &
                     decisions$most < target - tolerance)
    if (length(short) > 0L) {
      unreachable_error(
        "With the units locked out",
        if (any(decisions$excluded)) " (excluded atoms lock out the units covering them)",
        ", no plan can meet the targets of ", length(short), " feature(s): ",
        paste(sprintf("%s (target %s, at most %s can still be held)",
                      names[short], format(signif(target[short], 6)),
                      format(signif(decisions$most[short], 6))),
              collapse = ", "),
        ".", features = names[short]
      )
    }
  }
  forced <- coverable_atoms(incidence, decisions$fixed_in) &
    !decisions$protected
  open <- coverable_atoms(incidence, !decisions$fixed_out) &
    !decisions$protected & !forced
  negative <- amounts
  negative@x <- pmin(negative@x, 0)
  least <- decisions$held_protected +
    as.numeric(Matrix::crossprod(amounts, as.numeric(forced))) +
    as.numeric(Matrix::crossprod(negative, as.numeric(open)))
  over <- which(sense %in% c("<=", "=") & least > target + tolerance)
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

unreachable_error <- function(..., features) {
  stop(errorCondition(
    paste0(...),
    class = c("quorvel_unreachable_targets", "quorvel_input_error"),
    call = NULL, features = features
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
  bad <- locked_in[decisions$base_upper[locked_in] <= 0.5]
  if (length(bad) > 0L) {
    decision_conflict("locked_in unit ", describe_units(bad[1L], x),
                      " cannot be chosen: its upper bound in x$problem$ub ",
                      "is ", format(decisions$base_upper[bad[1L]]), ".")
  }
  bad <- locked_out[decisions$base_lower[locked_out] > 0.5]
  if (length(bad) > 0L) {
    decision_conflict("locked_out unit ", describe_units(bad[1L], x),
                      " must be chosen: its lower bound in x$problem$lb ",
                      "is ", format(decisions$base_lower[bad[1L]]), ".")
  }
  units <- length(decisions$locked_in)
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
  units <- length(decisions$locked_in)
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
  tolerance <- 1e-9 * pmax(1, abs(rhs))
  positive <- mat
  positive@x <- pmax(positive@x, 0)
  negative <- mat
  negative@x <- pmin(negative@x, 0)
  reach <- function(lower, upper) {
    list(least = as.numeric(positive %*% lower + negative %*% upper),
         most = as.numeric(positive %*% upper + negative %*% lower))
  }
  broken <- function(r) {
    (sense %in% c(">=", "=") & r$most < rhs - tolerance) |
      (sense %in% c("<=", "=") & r$least > rhs + tolerance)
  }
  bounds <- effective_bounds(model)
  lower <- bounds$lower[seq_len(n_columns)]
  upper <- bounds$upper[seq_len(n_columns)]
  with_locks <- reach(lower, upper)
  lower[seq_len(units)] <- pmax(decisions$base_lower, 0)
  upper[seq_len(units)] <- pmin(decisions$base_upper, 1)
  blamed <- which(broken(with_locks) & !broken(reach(lower, upper)))
  if (length(blamed) == 0L) return(invisible(NULL))
  row <- blamed[1L]
  in_row <- which(mat[row, seq_len(units)] != 0)
  locked <- in_row[decisions$locked_in[in_row] | decisions$locked_out[in_row]]
  too_low <- sense[row] %in% c(">=", "=") &&
    with_locks$most[row] < rhs[row] - tolerance[row]
  decision_conflict(
    "The locked unit(s) ", describe_units(locked, x), " break base row ", row,
    " (\"", model$row_ids[row], "\"): with the locks it can hold ",
    if (too_low) "at most " else "at least ",
    format(signif(if (too_low) with_locks$most[row] else with_locks$least[row], 6)),
    " against its \"", sense[row], "\" ", format(signif(rhs[row], 6)), "."
  )
}

# Column bounds as solvers read them: a binary column within [0, 1].
effective_bounds <- function(model) {
  lower <- as.numeric(model$lb)
  upper <- as.numeric(model$ub)
  binary <- as.character(model$vtype) == "B"
  lower[binary] <- pmax(lower[binary], 0)
  upper[binary] <- pmin(upper[binary], 1)
  list(lower = lower, upper = upper)
}
