# Two plan heuristics on the atom inputs: a greedy first plan, handed to the
# solver as a start, and the removal of units that add nothing to a plan.

# Atoms x units incidence, 1 where a unit covers an atom (repeats count
# once).
cover_incidence <- function(cover_by_atom, units) {
  sizes <- lengths(cover_by_atom)
  incidence <- Matrix::sparseMatrix(
    i = rep.int(seq_along(cover_by_atom), sizes),
    j = as.integer(unlist(cover_by_atom, use.names = FALSE)),
    x = 1, dims = c(length(cover_by_atom), units)
  )
  incidence@x[] <- 1
  incidence
}

# Drops chosen units whose atoms are all covered by other chosen units, so
# the covered atoms (hence the cost and every held amount) stay the same.
# Larger units go first. Units in `locked` (a lower bound of 1) always
# stay, and `keeps_feasible(unit)` may veto a removal (base constraints on
# the units); a veto can lift once other units are gone, so the passes
# repeat until one removes nothing. A chosen unit that covers no atom at
# all goes too.
remove_redundant_units <- function(selected, incidence,
                                   keeps_feasible = function(unit) TRUE,
                                   locked = integer(0)) {
  if (length(selected) == 0L) return(selected)
  chosen <- incidence[, selected, drop = FALSE]
  times_covered <- as.numeric(Matrix::rowSums(chosen))
  atoms_of <- column_rows(chosen)
  keep <- rep(TRUE, length(selected))
  candidates <- order(-diff(chosen@p))
  candidates <- candidates[!selected[candidates] %in% locked]
  repeat {
    removed <- FALSE
    for (k in candidates[keep[candidates]]) {
      atoms <- atoms_of[[k]]
      if (all(times_covered[atoms] >= 2) && keeps_feasible(selected[k])) {
        times_covered[atoms] <- times_covered[atoms] - 1
        keep[k] <- FALSE
        removed <- TRUE
      }
    }
    if (!removed) break
  }
  selected[keep]
}

# The row numbers (1-based) of each column of a "dgCMatrix", as a list.
column_rows <- function(m) {
  counts <- diff(m@p)
  rows <- split(m@i + 1L, factor(rep.int(seq_along(counts), counts),
                                 levels = seq_along(counts)))
  unname(rows)
}

# A first plan: repeatedly take the units with the lowest cost (of the atoms
# they would newly cover) per unit of unmet target they would meet, each
# feature's shortfall counted relative to its target, until every ">=" and
# "=" target is met; then drop units the targets do not need, most
# expensive first, and units that add nothing. Several units that share no
# atom are taken per round, so large landscapes need few rounds. Returns the
# chosen units, or NULL when the targets cannot be met this way or
# `time_left()` (in seconds) runs out before they are: on the largest
# landscapes the rounds take seconds each, and a plan the time limit has
# no room for is no start. Units in `locked` are chosen from the start
# and kept; units not `available` (an upper bound of 0) are never taken.
greedy_plan <- function(atom_costs, incidence, amounts, target, sense,
                        locked = integer(0),
                        available = rep(TRUE, ncol(incidence)),
                        time_left = function() Inf) {
  units <- ncol(incidence)
  chosen <- logical(units)
  chosen[locked] <- TRUE
  need_rows <- sense %in% c(">=", "=") & target > 0
  if (!any(need_rows)) return(which(chosen))
  amounts <- amounts[, need_rows, drop = FALSE]
  target <- target[need_rows]
  weights <- 1 / target
  slack <- tolerance(target)
  positive_cost <- pmax(atom_costs, 0)
  # Units x atoms and features x atoms, so that the atoms a round covers
  # are a few columns of each.
  by_unit <- Matrix::t(incidence)
  by_feature <- Matrix::t(amounts)
  # What each unit would newly hold of each feature, and newly pay, kept
  # up to date as atoms are covered.
  gain <- as.matrix(by_unit %*% amounts)
  cost <- as.numeric(by_unit %*% positive_cost)
  need <- target
  uncovered <- rep(TRUE, nrow(incidence))
  cover <- function(atoms) {
    atoms <- atoms[uncovered[atoms]]
    if (length(atoms) == 0L) return(invisible(NULL))
    uncovered[atoms] <<- FALSE
    units_there <- by_unit[, atoms, drop = FALSE]
    touched <- unique(units_there@i) + 1L
    lost <- units_there[touched, , drop = FALSE] %*%
      Matrix::t(by_feature[, atoms, drop = FALSE])
    gain[touched, ] <<- gain[touched, , drop = FALSE] - as.matrix(lost)
    cost[touched] <<- cost[touched] -
      as.numeric(units_there[touched, , drop = FALSE] %*% positive_cost[atoms])
    need <<- pmax(need - as.numeric(by_feature[, atoms, drop = FALSE] %*%
                                      rep(1, length(atoms))), 0)
  }
  atoms_of <- column_rows(incidence)
  cover(unlist(atoms_of[locked], use.names = FALSE))
  per_round <- max(1L, units %/% 100L)

  while (any(need > slack)) {
    if (time_left() <= 0) return(NULL)
    # A unit's score: what it would newly hold of each unmet target, up to
    # the need, relative to the target. Column by column, so that no
    # units x features copy is made each round.
    score <- numeric(units)
    for (f in which(need > slack)) {
      score <- score + weights[f] * pmin(gain[, f], need[f])
    }
    score[chosen | !available] <- 0
    candidates <- which(score > 1e-12)
    if (length(candidates) == 0L) return(NULL)
    ranked <- candidates[order(cost[candidates] / score[candidates])]
    claimed <- logical(nrow(incidence))
    still_needed <- sum(need * weights)
    taken <- 0
    picked <- 0L
    for (u in ranked[seq_len(min(length(ranked), 4L * per_round))]) {
      atoms <- atoms_of[[u]]
      if (any(claimed[atoms])) next
      claimed[atoms] <- TRUE
      chosen[u] <- TRUE
      picked <- picked + 1L
      taken <- taken + score[u]
      if (picked >= per_round || taken >= still_needed) break
    }
    cover(which(claimed))
  }
  prune_greedy_plan(which(chosen), atom_costs, incidence, amounts, target,
                    locked)
}

# Drops chosen units whose own atoms (covered by no other chosen unit) the
# targets do not need, those saving the most first, then units that add
# nothing at all.
prune_greedy_plan <- function(selected, atom_costs, incidence, amounts,
                              target, locked = integer(0)) {
  chosen <- incidence[, selected, drop = FALSE]
  times_covered <- as.numeric(Matrix::rowSums(chosen))
  held <- as.numeric(Matrix::crossprod(amounts, as.numeric(times_covered > 0)))
  slack <- tolerance(target)
  atoms_of <- column_rows(chosen)
  saving <- vapply(atoms_of, function(atoms) {
    sum(atom_costs[atoms[times_covered[atoms] == 1]])
  }, numeric(1))
  # Features x atoms, so that the amounts of a few atoms are a few runs of
  # its slots (Matrix's `[` costs a millisecond per call, too much here).
  by_atom <- Matrix::t(amounts)
  features <- nrow(by_atom)
  summed_amounts <- function(atoms) {
    from <- by_atom@p[atoms]
    positions <- sequence(by_atom@p[atoms + 1L] - from, from = from + 1L)
    total <- numeric(features)
    if (length(positions) == 0L) return(total)
    sums <- rowsum(by_atom@x[positions], by_atom@i[positions] + 1L)
    total[as.integer(rownames(sums))] <- sums
    total
  }
  keep <- rep(TRUE, length(selected))
  for (k in setdiff(order(-saving), which(selected %in% locked))) {
    atoms <- atoms_of[[k]]
    own <- atoms[times_covered[atoms] == 1]
    loss <- summed_amounts(own)
    if (all(held - loss >= target - slack) &&
        sum(atom_costs[own]) >= 0) {
      held <- held - loss
      times_covered[atoms] <- times_covered[atoms] - 1
      keep[k] <- FALSE
    }
  }
  selected[keep]
}
