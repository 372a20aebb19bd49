# A local search on the units under the compactness penalty. The rounded
# and greedy plans choose units by cost and amounts alone, so under a
# penalty they leave holes and ragged edges that the search, started from
# them, removes only slowly (on 10^5 atoms the start was 10% above the plan
# a minute of search ended with). Adding a unit that closes a
# hole, or dropping one that sticks out, is a move the objective shows at
# once, and the moves are cheap to count on the merged atoms: a unit's
# atoms, their objective coefficients and the boundary edges around them.
# The search counts its work, not seconds, so its plan is the same on any
# machine and load.

# The column values of the plan among `candidates` (column values of
# plans that break no constraint; NULL entries are left out) that is the
# least under the program's objective once each is improved by
# compacted_columns(), the first on a tie; NULL when there is none. Without
# a boundary block (no penalty) the candidates are compared as they are.
# The search looks at each unit at most `max_passes` times and, over its
# passes, at most `max_moves` units in all (a count of work, so that the
# plan is the same on any machine); it stops early only when `time_left()`
# runs out.
least_compacted_plan <- function(parts, candidates, max_passes = 20L,
                                 max_moves = 2e5,
                                 time_left = function() Inf) {
  candidates <- Filter(Negate(is.null), candidates)
  if (length(candidates) == 0L) return(NULL)
  search <- compaction_search(parts)
  if (!is.null(search)) {
    passes <- max(1L, min(max_passes, floor(
      max_moves / length(parts$layout$units))))
    candidates <- lapply(candidates, search, max_passes = passes,
                         time_left = time_left)
  }
  objective <- vapply(candidates, function(columns) {
    sum(columns * parts$program$obj)
  }, numeric(1))
  candidates[[which.min(objective)]]
}

# The units a start names (unit numbers, or a plan with `selected_units`)
# as column values of a plan that breaks no constraint, or NULL when it
# breaks one (see feasible_plan_columns()).
start_plan_columns <- function(parts, start) {
  units <- if (is.list(start)) start$selected_units else start
  units <- as.integer(units)
  units <- units[!is.na(units) & units >= 1L &
                   units <= length(parts$layout$units)]
  feasible_plan_columns(sort(unique(units)), parts$program, parts$layout,
                        parts$incidence, parts$complete)
}

# A function(columns, max_passes, time_left) improving a plan's column
# values by the local search (see compacted_columns()), or NULL when the
# search does not apply: no boundary block, an objective that may leave
# targets short (the budget's: its shortfall columns move with every
# unit), or tables of amounts too large to hold densely.
compaction_search <- function(parts) {
  layout <- parts$layout
  edge_columns <- layout$added$boundary
  if (length(edge_columns) == 0L ||
      !objective_meets_targets(parts$decisions$objective) ||
      length(layout$added$shortfall) > 0L) {
    return(NULL)
  }
  program <- parts$program
  atom_columns <- layout$atom_columns
  n_atoms <- length(atom_columns)
  units <- layout$units
  if (n_atoms * length(layout$target_rows) > 2e7 ||
      length(units) * length(layout$base_rows) > 2e7) {
    return(NULL)
  }
  # An edge column's objective is -2 x penalty x length, what the plan
  # gains when both ends are reserved.
  ends <- boundary_edge_ends(program, layout)
  from <- ends$from
  to <- ends$to
  gain <- -as.numeric(program$obj[edge_columns])
  weights <- Matrix::sparseMatrix(i = c(from, to), j = c(to, from),
                                  x = c(gain, gain), dims = c(n_atoms, n_atoms))
  context <- list(
    atom_objective = as.numeric(program$obj[atom_columns]),
    neighbours = column_rows(weights),
    neighbour_gain = split(weights@x, factor(
      rep.int(seq_len(n_atoms), diff(weights@p)), levels = seq_len(n_atoms))),
    atoms_of = column_rows(parts$incidence),
    units_of = column_rows(Matrix::t(parts$incidence)),
    target_amounts = as.matrix(Matrix::t(
      program$A[layout$target_rows, atom_columns, drop = FALSE])),
    base_coefficients = as.matrix(
      program$A[layout$base_rows, units, drop = FALSE]),
    locked = parts$bounds$locked,
    available = parts$bounds$available
  )
  function(columns, max_passes = 20L, time_left = function() Inf) {
    compacted_columns(parts, context, columns, max_passes, time_left)
  }
}

# The plan of column values `columns` improved, pass after pass (at most
# `max_passes`), by dropping a chosen unit or adding one, in the order of
# the units, wherever that lowers the objective (cost plus penalty x
# boundary) while every target row and base row still holds and the locks
# and bounds are kept; a drop that would pay but breaks a row is made
# with the unit near the dropped one (covering one of its atoms or an
# atom next to them) that pays most in its place, when together they pay.
# A pass starts only while `time_left()` is above 0. The plan is remade
# from its units at the end and returned only when it is cheaper and
# breaks no constraint; otherwise `columns` is.
compacted_columns <- function(parts, context, columns, max_passes,
                              time_left = function() Inf) {
  state <- compaction_state(parts, context, columns)
  for (pass in seq_len(max_passes)) {
    if (time_left() <= 0) break
    if (!compaction_pass(state)) break
  }
  program <- parts$program
  candidate <- feasible_plan_columns(which(state$chosen), program,
                                     parts$layout, parts$incidence,
                                     parts$complete)
  if (!is.null(candidate) &&
      sum(candidate * program$obj) < sum(columns * program$obj) -
      state$slack) {
    candidate
  } else {
    columns
  }
}

# What the local search keeps track of as it moves, in an environment the
# moves update in place: the chosen units, how many chosen units cover
# each merged atom, which are reserved, the activity of the target rows
# and base rows, and what the locks and bounds let move; with the
# search's `context` (see compaction_search()) and the program's rows.
compaction_state <- function(parts, context, columns) {
  program <- parts$program
  layout <- parts$layout
  state <- list2env(context, parent = emptyenv())
  n_units <- length(layout$units)
  state$n_units <- n_units
  state$chosen <- columns[layout$units] > 0.5
  state$times_covered <- as.numeric(Matrix::rowSums(
    parts$incidence[, which(state$chosen), drop = FALSE]))
  state$covered <- state$times_covered > 0
  rows <- list(target = layout$target_rows, base = layout$base_rows)
  state$target_activity <- as.numeric(
    program$A[rows$target, , drop = FALSE] %*% columns)
  state$base_activity <- as.numeric(
    program$A[rows$base, , drop = FALSE] %*% columns)
  state$sense <- lapply(rows, function(r) program$sense[r])
  state$rhs <- lapply(rows, function(r) program$rhs[r])
  state$movable_out <- !seq_len(n_units) %in% context$locked
  state$movable_in <- context$available
  state$in_set <- logical(length(context$atom_objective))
  state$slack <- tolerance(sum(columns * program$obj))
  state
}

# One pass over the units in their order: each chosen unit dropped, or
# each other added, where that lowers the objective (cost plus penalty x
# boundary) and every row still holds; a drop that would pay but breaks a
# row swapped for a unit near it (see compaction_swap()). TRUE when a
# unit moved.
compaction_pass <- function(state) {
  moved <- FALSE
  for (unit in seq_len(state$n_units)) {
    m <- compaction_move(state, unit, !state$chosen[unit])
    # A unit that changes no atom is left as it is: redundant units are
    # removed after the search.
    if (is.null(m) || m$delta >= -state$slack) next
    if (compaction_holds(state, m$target, m$base)) {
      compaction_apply(state, m)
      moved <- TRUE
    } else if (!m$on) {
      moved <- compaction_swap(state, m) || moved
    }
  }
  moved
}

# A chosen unit whose drop `m` would pay but breaks a row: swapped for the
# unit near it that pays most in its place, if one does (TRUE then).
compaction_swap <- function(state, m) {
  target_before <- state$target_activity
  base_before <- state$base_activity
  compaction_apply(state, m)
  best <- NULL
  for (other in compaction_near_units(state, m$unit)) {
    if (state$chosen[other]) next
    n <- compaction_move(state, other, TRUE)
    if (!is.null(n) && m$delta + n$delta < -state$slack &&
        (is.null(best) || n$delta < best$delta) &&
        compaction_holds(state, n$target, n$base)) {
      best <- n
    }
  }
  if (is.null(best)) {
    m$on <- !m$on
    m$target <- target_before
    m$base <- base_before
    compaction_apply(state, m)
    return(FALSE)
  }
  compaction_apply(state, best)
  TRUE
}

# The change in the objective when the merged atoms `atoms` (all of the
# same state) are reserved (`on`) or no longer reserved: their own
# coefficients, and the penalty's gain on each edge whose ends are then
# both reserved, or no longer both.
compaction_change <- function(state, atoms, on) {
  state$in_set[atoms] <- TRUE
  ends <- unlist(state$neighbours[atoms], use.names = FALSE)
  gains <- unlist(state$neighbour_gain[atoms], use.names = FALSE)
  inside <- state$in_set[ends]
  state$in_set[atoms] <- FALSE
  change <- sum(state$atom_objective[atoms]) -
    sum(gains[!inside & state$covered[ends]]) - sum(gains[inside]) / 2
  if (on) change else -change
}

# Whether the target rows and base rows hold at these activities.
compaction_holds <- function(state, target_now, base_now) {
  all(rows_hold(state$sense$target, state$rhs$target, target_now)) &&
    all(rows_hold(state$sense$base, state$rhs$base, base_now))
}

# What choosing (`on`) or dropping `unit` changes: the atoms it flips,
# the objective and the rows' activities after it (NULL when it flips no
# atom, or is not allowed by the locks and bounds).
compaction_move <- function(state, unit, on) {
  if (if (on) !state$movable_in[unit] else !state$movable_out[unit]) {
    return(NULL)
  }
  atoms <- state$atoms_of[[unit]]
  flipped <- atoms[if (on) state$times_covered[atoms] == 0 else
    state$times_covered[atoms] == 1]
  if (length(flipped) == 0L) return(NULL)
  sign <- if (on) 1 else -1
  list(unit = unit, on = on, flipped = flipped,
       delta = compaction_change(state, flipped, on),
       target = state$target_activity + sign *
         colSums(state$target_amounts[flipped, , drop = FALSE]),
       base = state$base_activity + sign * state$base_coefficients[, unit])
}

# Makes the move `m` (see compaction_move()).
compaction_apply <- function(state, m) {
  sign <- if (m$on) 1 else -1
  atoms <- state$atoms_of[[m$unit]]
  state$chosen[m$unit] <- m$on
  state$times_covered[atoms] <- state$times_covered[atoms] + sign
  state$covered[m$flipped] <- m$on
  state$target_activity <- m$target
  state$base_activity <- m$base
}

# The units that cover an atom of `unit` or an atom next to one.
compaction_near_units <- function(state, unit) {
  atoms <- state$atoms_of[[unit]]
  around <- unique(c(atoms, unlist(state$neighbours[atoms],
                                   use.names = FALSE)))
  setdiff(unique(unlist(state$units_of[around], use.names = FALSE)), unit)
}

# The merged atoms at the two ends of each edge of the compactness
# penalty's block (row 2e - 1 ties edge e's column to its first merged
# atom, row 2e to its second; see boundary_penalty_block()), as `from` and
# `to`; both empty without the block.
boundary_edge_ends <- function(program, layout) {
  rows <- layout$added_rows$boundary
  if (length(rows) == 0L) return(list(from = integer(0), to = integer(0)))
  ends <- Matrix::summary(program$A[rows, layout$atom_columns, drop = FALSE])
  end_atom <- integer(length(rows))
  end_atom[ends$i] <- ends$j
  list(from = end_atom[c(TRUE, FALSE)], to = end_atom[c(FALSE, TRUE)])
}

# Units x units, TRUE where two units cover the two ends of an edge of the
# compactness penalty's block (all FALSE without it).
touching_units <- function(program, layout, incidence) {
  ends <- boundary_edge_ends(program, layout)
  n_atoms <- nrow(incidence)
  edges <- Matrix::sparseMatrix(i = ends$from, j = ends$to, x = 1,
                                dims = c(n_atoms, n_atoms))
  edges <- edges + Matrix::t(edges)
  Matrix::crossprod(incidence, edges %*% incidence) > 0
}
