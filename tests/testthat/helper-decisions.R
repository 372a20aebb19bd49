# Small random plans with decisions, and their optimum by brute force over
# every set of units, recounted without any of the package's code.

# Atoms are the cells of a small grid (column by column, side 1), many of
# them sharing their cover sets so that merging matters; one or two base
# rows over the units when `base_rows`. `units` are the unit counts to
# draw from (more units get more cover sets); with `signed`, amounts and
# targets may be negative and targets may be "=".
decision_inputs <- function(base_rows = TRUE, units = 3:6, signed = FALSE) {
  n_row <- sample(2:3, 1)
  n_col <- sample(2:4, 1)
  n <- n_row * n_col
  npu <- units[sample.int(length(units), 1)]
  m <- sample(1:3, 1)
  sets <- replicate(sample(3:5, 1) + max(0, npu - 6),
                    sample.int(npu, sample(0:2, 1)), simplify = FALSE)
  values <- if (signed) c(-4:-1, 1:4) else 1:4
  amounts <- Matrix::rsparsematrix(n, m, density = 0.6,
                                   rand.x = function(k) sample(values, k, TRUE))
  amounts <- methods::as(methods::as(amounts, "generalMatrix"), "CsparseMatrix")
  rows <- if (base_rows) sample(1:2, 1) else 0L
  coefficients <- matrix(sample(0:2, rows * npu, TRUE), rows, npu)
  triplets <- which(coefficients != 0, arr.ind = TRUE)
  problem <- list(
    modelsense = "min", number_of_features = m,
    number_of_planning_units = npu, number_of_zones = 1,
    A_i = as.integer(triplets[, 1] - 1L), A_j = as.integer(triplets[, 2] - 1L),
    A_x = as.numeric(coefficients[triplets]),
    obj = numeric(npu), lb = numeric(npu), ub = rep(1, npu),
    rhs = as.numeric(sample(1:4, rows, TRUE)),
    sense = sample(c("<=", ">="), rows, TRUE), vtype = rep("B", npu),
    row_ids = rep("base", rows), col_ids = rep("pu", npu),
    compressed_formulation = TRUE
  )
  list(
    problem = problem,
    targets = if (signed) {
      list(value = as.numeric(sample(-2:5, m, TRUE)),
           sense = sample(c(">=", ">=", "<=", "="), m, TRUE))
    } else {
      list(value = as.numeric(sample(0:5, m, TRUE)),
           sense = sample(c(">=", ">=", "<="), m, TRUE))
    },
    atom_costs = as.numeric(sample(1:9, n, TRUE)),
    cover_by_atom = sets[sample.int(length(sets), n, TRUE)],
    feature_atom_matrix = amounts,
    boundary = Quorvel:::grid_boundary(rep(seq_len(n_row), n_col),
                                       rep(seq_len(n_col), each = n_row),
                                       n_row, n_col)
  )
}

# The units a set of units covers, as a logical vector over the atoms.
covered_by <- function(inputs, units) {
  vapply(inputs$cover_by_atom, function(v) any(v %in% units), TRUE)
}

# The atoms a plan choosing `units` covers and holds: every atom one of
# them covers, but the excluded atoms (`d$excluded`).
held_by <- function(inputs, d, units) {
  covered_by(inputs, units) & !seq_along(inputs$atom_costs) %in% d$excluded
}

# For each of `units`, whether more than `d$exclude_share` (0 when not
# given) of its atoms are excluded.
over_excluded_share_by_hand <- function(inputs, d, units) {
  share <- if (is.null(d$exclude_share)) 0 else d$exclude_share
  excluded <- seq_along(inputs$atom_costs) %in% d$excluded
  vapply(units, function(u) {
    atoms <- vapply(inputs$cover_by_atom, function(v) u %in% v, TRUE)
    sum(excluded & atoms) > share * sum(atoms)
  }, TRUE)
}

# The boundary of reserved atoms, pair by pair.
boundary_by_pairs <- function(boundary, reserved, outer_edge) {
  b <- as.matrix(boundary)
  total <- 0
  for (i in seq_along(reserved)) {
    if (outer_edge && reserved[i]) total <- total + b[i, i]
    for (j in seq_along(reserved)) {
      if (i < j && reserved[i] != reserved[j]) total <- total + b[i, j]
    }
  }
  total
}

# Every figure of a plan that chooses `units`, with the decisions `d` (as
# given to plan_multiscale(), atoms and units as indices): NULL when the
# plan breaks a lock, a base row, the budget or a hard target.
decision_figures <- function(inputs, d, units) {
  npu <- inputs$problem$number_of_planning_units
  amounts <- as.matrix(inputs$feature_atom_matrix)
  protected <- seq_along(inputs$atom_costs) %in% d$protected
  if (any(!d$locked_in %in% units) || any(d$locked_out %in% units)) return(NULL)
  p <- inputs$problem
  if (length(p$rhs) > 0L) {
    a <- matrix(0, length(p$rhs), npu)
    a[cbind(p$A_i + 1L, p$A_j + 1L)] <- p$A_x
    activity <- as.vector(a %*% (seq_len(npu) %in% units))
    ok <- ifelse(p$sense == "<=", activity <= p$rhs, activity >= p$rhs)
    if (!all(ok)) return(NULL)
  }
  if (any(over_excluded_share_by_hand(inputs, d, units))) return(NULL)
  covered <- held_by(inputs, d, units)
  reserved <- covered | protected
  paid <- !identical(d$protected_cost, "free")
  cost <- sum(inputs$atom_costs[covered & !protected]) +
    if (paid) sum(inputs$atom_costs[protected]) else 0
  held <- colSums(amounts[reserved, , drop = FALSE])
  target <- inputs$targets$value
  sense <- inputs$targets$sense
  shortfall <- ifelse(sense == ">=", pmax(target - held, 0),
               ifelse(sense == "<=", pmax(held - target, 0),
                      abs(held - target)))
  if (is.null(d$budget)) {
    if (any(shortfall > 1e-9)) return(NULL)
    objective <- cost
  } else {
    # Only below a ">=" or "=" target other than 0 may a plan fall short,
    # however far; the rest stays hard.
    soft <- sense != "<=" & target != 0
    above <- sense != ">=" & held > target + 1e-9
    if (cost > d$budget + 1e-9 || any(above) ||
        any(shortfall[!soft] > 1e-9)) return(NULL)
    weights <- if (is.null(d$weights)) rep(1, length(target)) else d$weights
    weighed <- weights[soft] / abs(target[soft]) * shortfall[soft]
    total <- sum(weighed)
    objective <- if (identical(d$shortfall_objective, "largest")) {
      max(0, weighed)
    } else {
      total
    }
  }
  outer_edge <- if (is.null(d$outer_edge)) TRUE else d$outer_edge
  boundary <- boundary_by_pairs(inputs$boundary, reserved, outer_edge)
  penalty <- if (is.null(d$penalty)) 0 else d$penalty
  objective <- objective + penalty * boundary
  # Under a budget, ties go to the least total shortfall (after the least
  # largest one), then to the least cost.
  keys <- if (is.null(d$budget)) objective else
    if (identical(d$shortfall_objective, "largest")) {
      c(objective, total, cost)
    } else {
      c(objective, cost)
    }
  list(objective = objective, keys = keys, cost = cost,
       boundary = boundary, held = unname(held), shortfall = unname(shortfall),
       held_protected = unname(colSums(amounts[protected, , drop = FALSE])))
}

# Whether keys `a` come before keys `b`: less in the first key that
# differs by more than 1e-9.
lexically_less <- function(a, b) {
  differs <- which(abs(a - b) > 1e-9)
  length(differs) > 0L && a[differs[1L]] < b[differs[1L]]
}

# The best figures over every set of units (by the keys of each plan), or NULL when none is allowed.
brute_force_decisions <- function(inputs, d) {
  npu <- inputs$problem$number_of_planning_units
  best <- NULL
  for (set in 0:(2^npu - 1)) {
    units <- which(bitwAnd(set, 2^(seq_len(npu) - 1)) > 0)
    figures <- decision_figures(inputs, d, units)
    if (!is.null(figures) &&
        (is.null(best) || lexically_less(figures$keys, best$keys))) {
      best <- figures
    }
  }
  best
}

# Plans with the decisions `d`, merged and not, against the brute-force
# optimum: refused or infeasible where no set of units is allowed, else
# optimal at its objective (and, under a budget, at each tie-break) with
# every figure recounted from the plan's units. Returns whether a plan was
# expected.
expect_brute_force_plans <- function(inputs, d, solver, label) {
  expected <- brute_force_decisions(inputs, d)
  for (merge in c(TRUE, FALSE)) {
    label_merge <- sprintf("%s, merge %s", label, merge)
    plan <- tryCatch(
      do.call(plan_multiscale, c(list(inputs, solver, merge = merge), d)),
      quorvel_unreachable_targets = function(e) "refused",
      quorvel_decision_conflict = function(e) "refused"
    )
    if (is.null(expected)) {
      testthat::expect_true(identical(plan, "refused") ||
                              plan$status == "infeasible", label = label_merge)
      next
    }
    testthat::expect_false(identical(plan, "refused"), label = label_merge)
    if (identical(plan, "refused")) next
    testthat::expect_identical(plan$status, "optimal", label = label_merge)
    testthat::expect_equal(plan$objective, expected$objective, tolerance = 1e-7,
                           label = label_merge)
    figures <- decision_figures(inputs, d, plan$selected_units)
    testthat::expect_false(is.null(figures), label = label_merge)
    if (is.null(figures)) next
    testthat::expect_equal(plan$objective, figures$objective, tolerance = 1e-9,
                           label = label_merge)
    testthat::expect_equal(plan$cost, figures$cost, tolerance = 1e-9,
                           label = label_merge)
    if (!is.null(d$budget)) {
      testthat::expect_equal(figures$keys, expected$keys, tolerance = 1e-7,
                             label = label_merge)
    }
    testthat::expect_equal(plan$boundary, figures$boundary, tolerance = 1e-9,
                           label = label_merge)
    testthat::expect_equal(plan$features$held, figures$held, label = label_merge)
    testthat::expect_equal(plan$features$held_protected, figures$held_protected,
                           label = label_merge)
    testthat::expect_equal(plan$features$shortfall, figures$shortfall,
                           label = label_merge)
    testthat::expect_identical(plan$atom_values,
                               as.numeric(held_by(inputs, d, plan$selected_units)),
                               label = label_merge)
  }
  !is.null(expected)
}
