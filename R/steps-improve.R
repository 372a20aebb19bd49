# Improving a plan by re-solving neighbourhoods of units. On the largest
# models the solver cannot get past its first node within a time limit of
# minutes (see plan_settings()), so it never runs a heuristic and
# returns the plan it was handed. Re-solving one neighbourhood at a time
# instead, every other unit kept as it is, makes small models that the
# solver settles in a second or two: the plan gets cheaper with every
# neighbourhood that holds a cheaper choice, and stays a plan that breaks
# no constraint, since each small model is the whole model with the other
# columns fixed (what it gains at a million atoms: bench/README.md).

# A plan at most as dear as `columns` (column values of a feasible plan),
# cheaper when re-solving neighbourhoods finds a cheaper choice while
# `time_left()` (in seconds) lasts, each neighbourhood's model solved in
# at most `neighbourhood_seconds`; its attribute "stopped" says why it
# stopped ("gap", "time" or "local optimum"). A neighbourhood is a unit
# with every unit no larger than it that shares an atom with it (under
# the compactness penalty, a unit overlapping no other takes in those that
# share an edge with it; on landscapes with units at several scales, a
# coarse unit and the finer units within and across its edge). Neighbourhoods go in order of how far
# their units' values in the plan are from `relaxed_units` (their values
# in the relaxation, when given; otherwise the largest units first), where
# the relaxation suggests another choice; round after round until one
# improves nothing (the neighbourhoods then take in their units'
# neighbourhoods, once), the deadline comes or the plan is within `gap`
# of `bound`. `complete` sets the columns the planning decisions add for
# a plan (see decided_model()); `layout` says where the columns are (see
# model_layout()).
improved_plan <- function(program, layout, incidence, columns, solver,
                          time_left, bound = NA_real_, gap = 0,
                          relaxed_units = NULL, complete = identity,
                          neighbourhood_seconds = 2) {
  units <- length(layout$units)
  freed <- neighbourhood_columns(program, layout, incidence)
  size <- diff(incidence@p)
  neighbours <- improvement_neighbourhoods(program, layout, incidence, size)
  cost <- sum(columns * program$obj)
  # The plan, with the reason the improvement stopped.
  stopped <- function(reason) structure(columns, stopped = reason)
  proven <- function() !is.na(bound) && within_gap(cost, bound, gap)
  # Small models are solved to the end, quietly.
  options <- solver$options
  options$gap <- min(options$gap, 1e-6)
  options$verbose <- FALSE
  widened <- FALSE
  repeat {
    seeds <- if (is.null(relaxed_units)) order(-size) else {
      away <- abs(columns[layout$units] - relaxed_units)
      order(-vapply(neighbours, function(n) sum(away[n]), numeric(1)))
    }
    improved <- FALSE
    for (seed in seeds) {
      if (proven()) return(stopped("gap"))
      if (time_left() < 1) return(stopped("time"))
      free_units <- neighbours[[seed]]
      if (length(free_units) < 2L) next
      free <- freed(free_units)
      fixed <- columns
      fixed[free] <- 0
      sub <- neighbourhood_program(program, free,
                                   as.numeric(program$A %*% fixed))
      options$time_limit <- min(time_left(), neighbourhood_seconds)
      raw <- solver$solve(sub, options, start = columns[free])
      if (!raw$status %in% c("optimal", "feasible") ||
          is.null(raw$columns)) {
        next
      }
      # The plan is remade from its units, as every plan is, and kept
      # when it is cheaper and breaks no constraint.
      chosen <- free_units[raw$columns[seq_along(free_units)] > 0.5]
      kept <- setdiff(which(columns[layout$units] > 0.5), free_units)
      candidate <- complete(plan_columns(program, layout, c(kept, chosen),
                                         incidence))
      candidate_cost <- sum(candidate * program$obj)
      if (candidate_cost < cost - tolerance(cost) &&
          is.null(first_violation(program, candidate))) {
        columns <- candidate
        cost <- candidate_cost
        improved <- TRUE
      }
    }
    if (!improved) {
      if (widened) return(stopped("local optimum"))
      # No neighbourhood holds a cheaper choice: each takes in the
      # neighbourhoods of its units (no larger than its seed) once.
      neighbours <- lapply(seq_len(units), function(u) {
        n <- unique(unlist(neighbours[neighbours[[u]]], use.names = FALSE))
        n[size[n] <= size[u]]
      })
      widened <- TRUE
    }
  }
}

# A function of a neighbourhood's units that gives the columns it frees:
# the units, the atoms they cover, and the columns other than units and
# atoms (a budget's shortfalls, a penalty's edges) that share a row with a
# free atom.
neighbourhood_columns <- function(program, layout, incidence) {
  added <- logical(length(program$obj))
  added[other_columns(layout)] <- TRUE
  by_row <- if (any(added)) Matrix::t(program$A)
  function(free_units) {
    free_atoms <- which(Matrix::rowSums(
      incidence[, free_units, drop = FALSE]) > 0)
    free <- c(free_units, layout$atom_columns[free_atoms])
    if (any(added)) {
      rows <- unique(program$A[, free, drop = FALSE]@i) + 1L
      linked <- unique(by_row[, rows, drop = FALSE]@i) + 1L
      free <- c(free, linked[added[linked]])
    }
    free
  }
}

# The program on the columns `free` alone, every other column at the value
# that `fixed` (the rows' activity of the other columns) reflects: its
# rows are those that hold a free column, their right-hand sides less the
# fixed activity.
neighbourhood_program <- function(program, free, fixed) {
  columns <- program$A[, free, drop = FALSE]
  rows <- sort(unique(columns@i)) + 1L
  list(
    obj = program$obj[free],
    A = columns[rows, , drop = FALSE],
    sense = program$sense[rows],
    rhs = program$rhs[rows] - fixed[rows],
    col_lower = program$col_lower[free],
    col_upper = program$col_upper[free],
    integer = program$integer[free],
    maximise = program$maximise
  )
}

# Each unit's neighbourhood for improved_plan(): the units no larger than
# it (`size`, its atoms) that share an atom with it. Under the compactness
# penalty, a unit that overlaps no smaller one (a unit of the finest
# scale) takes in the units no larger than it that share an edge with it,
# whose choice its boundary depends on. Larger units already hold the
# finer units within and across their edge; taking in what touches them
# too made their models slower to solve (bench/README.md, "Compactness
# benchmark").
improvement_neighbourhoods <- function(program, layout, incidence, size) {
  overlaps <- methods::as(methods::as(Matrix::crossprod(incidence) > 0,
                                      "generalMatrix"), "CsparseMatrix")
  neighbours <- column_rows(overlaps)
  touching <- column_rows(methods::as(methods::as(
    touching_units(program, layout, incidence), "generalMatrix"),
    "CsparseMatrix"))
  lapply(seq_along(neighbours), function(u) {
    n <- neighbours[[u]]
    n <- n[size[n] <= size[u]]
    if (length(n) < 2L) {
      near <- touching[[u]]
      n <- union(n, near[size[near] <= size[u]])
    }
    n
  })
}
