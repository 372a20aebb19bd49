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
  program <- parts$program
  layout <- parts$layout
  atom_objective <- context$atom_objective
  neighbours <- context$neighbours
  neighbour_gain <- context$neighbour_gain
  atoms_of <- context$atoms_of
  units_of <- context$units_of
  target_amounts <- context$target_amounts
  base_coefficients <- context$base_coefficients
  n_units <- length(layout$units)
  chosen <- columns[layout$units] > 0.5
  times_covered <- as.numeric(Matrix::rowSums(
    parts$incidence[, which(chosen), drop = FALSE]))
  covered <- times_covered > 0
  target_rows <- layout$target_rows
  target_activity <- as.numeric(program$A[target_rows, , drop = FALSE] %*%
                                  columns)
  base_rows <- layout$base_rows
  base_activity <- as.numeric(program$A[base_rows, , drop = FALSE] %*% columns)
  movable_out <- !seq_len(n_units) %in% context$locked
  movable_in <- context$available
  in_set <- logical(length(atom_objective))
  slack <- tolerance(sum(columns * program$obj))
  # The change in the objective when the merged atoms `atoms` (all of the
  # same state) are reserved (`on`) or no longer reserved: their own
  # coefficients, and the penalty's gain on each edge whose ends are then
  # both reserved, or no longer both.
  change <- function(atoms, on) {
    in_set[atoms] <<- TRUE
    ends <- unlist(neighbours[atoms], use.names = FALSE)
    gains <- unlist(neighbour_gain[atoms], use.names = FALSE)
    inside <- in_set[ends]
    in_set[atoms] <<- FALSE
    both <- sum(gains[inside]) / 2
    if (on) {
      sum(atom_objective[atoms]) - sum(gains[!inside & covered[ends]]) - both
    } else {
      -sum(atom_objective[atoms]) + sum(gains[!inside & covered[ends]]) + both
    }
  }
  holds <- function(target_now, base_now) {
    all(rows_hold(program$sense[target_rows], program$rhs[target_rows],
                  target_now)) &&
      all(rows_hold(program$sense[base_rows], program$rhs[base_rows],
                    base_now))
  }
  # What choosing (`on`) or dropping `unit` changes: the atoms it flips,
  # the objective and the rows' activities after it (NULL when it flips no
  # atom, or is not allowed by the locks and bounds).
  move <- function(unit, on) {
    if (if (on) !movable_in[unit] else !movable_out[unit]) return(NULL)
    atoms <- atoms_of[[unit]]
    flipped <- atoms[if (on) times_covered[atoms] == 0 else
      times_covered[atoms] == 1]
    if (length(flipped) == 0L) return(NULL)
    sign <- if (on) 1 else -1
    list(unit = unit, on = on, flipped = flipped,
         delta = change(flipped, on),
         target = target_activity + sign *
           colSums(target_amounts[flipped, , drop = FALSE]),
         base = base_activity + sign * base_coefficients[, unit])
  }
  apply_move <- function(m) {
    sign <- if (m$on) 1 else -1
    atoms <- atoms_of[[m$unit]]
    chosen[m$unit] <<- m$on
    times_covered[atoms] <<- times_covered[atoms] + sign
    covered[m$flipped] <<- m$on
    target_activity <<- m$target
    base_activity <<- m$base
  }
  undo_move <- function(m, target, base) {
    m$on <- !m$on
    m$target <- target
    m$base <- base
    apply_move(m)
  }
  # The units that cover an atom of `unit` or an atom next to one.
  near_units <- function(unit) {
    atoms <- atoms_of[[unit]]
    around <- unique(c(atoms, unlist(neighbours[atoms], use.names = FALSE)))
    setdiff(unique(unlist(units_of[around], use.names = FALSE)), unit)
  }
  for (pass in seq_len(max_passes)) {
    if (time_left() <= 0) break
    moved <- FALSE
    for (unit in seq_len(n_units)) {
      m <- move(unit, !chosen[unit])
      # A unit that changes no atom is left as it is: redundant units are
      # removed after the search.
      if (is.null(m)) next
      if (m$delta < -slack && holds(m$target, m$base)) {
        apply_move(m)
        moved <- TRUE
        next
      }
      # A chosen unit whose drop would pay but breaks a row: swapped for
      # the unit near it that pays most in its place, if one does.
      if (m$on || m$delta >= -slack) next
      target_before <- target_activity
      base_before <- base_activity
      apply_move(m)
      best <- NULL
      for (other in near_units(unit)) {
        if (chosen[other]) next
        n <- move(other, TRUE)
        if (!is.null(n) && m$delta + n$delta < -slack &&
            (is.null(best) || n$delta < best$delta) &&
            holds(n$target, n$base)) {
          best <- n
        }
      }
      if (is.null(best)) {
        undo_move(m, target_before, base_before)
      } else {
        apply_move(best)
        moved <- TRUE
      }
    }
    if (!moved) break
  }
  candidate <- feasible_plan_columns(which(chosen), program, layout,
                                     parts$incidence, parts$complete)
  if (!is.null(candidate) &&
      sum(candidate * program$obj) < sum(columns * program$obj) - slack) {
    candidate
  } else {
    columns
  }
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
