# The local search under the compactness penalty: it never returns a plan
# that breaks a constraint or costs more, on small inputs checked against
# every set of units, and it closes the holes a penalty makes worth
# closing.

test_that("the compacted plan breaks nothing and is never dearer than its start, against every set of units", {
  set.seed(2207)
  improved <- 0L
  for (case in seq_len(40)) {
    inputs <- decision_inputs(base_rows = case %% 2 == 0)
    npu <- inputs$problem$number_of_planning_units
    d <- list(penalty = sample(c(0.5, 1, 3, 6), 1),
              outer_edge = sample(c(TRUE, FALSE), 1))
    if (case %% 4 == 0) d$protected <- sample.int(length(inputs$atom_costs), 2)
    if (case %% 5 == 0) d$locked_in <- sample.int(npu, 1)
    if (case %% 3 == 0) d$locked_out <- sample.int(npu, 1)
    for (merge in c(TRUE, FALSE)) {
      parts <- tryCatch(
        prepare_plan(inputs, d, merge = merge),
        quorvel_unreachable_targets = function(e) NULL,
        quorvel_decision_conflict = function(e) NULL)
      if (is.null(parts)) next
      # Without an edge between merged atoms that can differ there is no
      # search.
      search <- compaction_search(parts)
      if (is.null(search)) next
      # Every set of units that is a plan is a start.
      for (set in 0:(2^npu - 1)) {
        units <- which(bitwAnd(set, 2^(seq_len(npu) - 1)) > 0)
        start <- decision_figures(inputs, d, units)
        if (is.null(start)) next
        columns <- start_plan_columns(parts, units)
        label <- sprintf("case %d, merge %s, units %s", case, merge,
                         paste(units, collapse = " "))
        expect_false(is.null(columns), label = label)
        compacted <- search(columns)
        chosen <- which(compacted[parts$layout$units] > 0.5)
        figures <- decision_figures(inputs, d, chosen)
        expect_false(is.null(figures), label = label)
        if (is.null(figures)) next
        expect_lte(figures$objective, start$objective + 1e-9, label = label)
        # The model's objective of the plan is the recounted one.
        expect_equal(sum(compacted * parts$program$obj), figures$objective,
                     tolerance = 1e-9, label = label)
        if (figures$objective < start$objective - 1e-9) improved <- improved + 1L
      }
    }
  }
  expect_gt(improved, 0L)
})

test_that("a hole the penalty makes worth closing is closed, and one it does not is left", {
  # Five cells in a row, one unit each, the target held by all but the
  # middle one: closing the hole costs 1 and saves 2 edges of boundary
  # (the outer edge left out, which would gain 2).
  x <- multiscale_inputs(
    atom_costs = rep(1, 5), cover_by_atom = as.list(1:5),
    feature_atom_matrix = matrix(c(1, 1, 0, 1, 1), 5, 1),
    targets = 4, target_type = "absolute"
  )
  x$boundary <- grid_boundary(rep(1L, 5), 1:5, 1L, 5L)
  for (case in list(list(penalty = 1, units = 1:5),
                    list(penalty = 0.4, units = c(1, 2, 4, 5)))) {
    parts <- prepare_plan(x, list(penalty = case$penalty, outer_edge = FALSE))
    start <- start_plan_columns(parts, c(1, 2, 4, 5))
    compacted <- compaction_search(parts)(start)
    expect_identical(which(compacted[parts$layout$units] > 0.5),
                     as.integer(case$units))
  }
  # Without a penalty there is no search.
  expect_null(compaction_search(prepare_plan(x)))
})

test_that("a plan given as a start is taken when it is the least under the penalty", {
  skip_if_not_installed("highs")
  x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 3)
  best <- plan_multiscale(x, solver_highs(gap = 0), penalty = 2)
  # One node only: the plan is the start, which is the plan given.
  solver <- solver_highs(gap = 0, mip_max_nodes = 1, threads = 1)
  settings <- plan_settings(worker_ready = function() TRUE)
  given <- suppressWarnings(planned_multiscale(
    x, solver, merge = TRUE, start = list(best, c(0L, 10^6)),
    remove_redundant = TRUE, locked_in = NULL, locked_out = NULL,
    lock_share = 0.5, protected = NULL, protected_cost = "paid",
    excluded = NULL, budget = NULL, weights = NULL, penalty = 2,
    boundary = NULL, outer_edge = TRUE, settings = settings
  ))
  expect_lte(given$start_objective, best$objective + 1e-9)
  expect_equal(given$objective, best$objective)
})

test_that("units touch where they cover the two ends of an edge the penalty counts", {
  # Five cells in a row, one unit each, and a sixth unit over cells 4 and 5.
  x <- multiscale_inputs(
    atom_costs = rep(1, 5), cover_by_atom = list(1, 2, 3, c(4, 6), c(5, 6)),
    feature_atom_matrix = matrix(1, 5, 1), targets = 2,
    target_type = "absolute"
  )
  x$boundary <- grid_boundary(rep(1L, 5), 1:5, 1L, 5L)
  parts <- prepare_plan(x, list(penalty = 1), merge = FALSE)
  touching <- as.matrix(touching_units(parts$program, parts$layout,
                                       parts$incidence))
  expect_identical(which(touching[1, ]), 2L)
  expect_identical(which(touching[3, ]), c(2L, 4L, 6L))
  expect_identical(which(touching[6, ]), c(3L, 4L, 5L, 6L))
  # Without a penalty no unit touches another.
  plain <- prepare_plan(x, merge = FALSE)
  expect_false(any(as.matrix(touching_units(plain$program, plain$layout,
                                            plain$incidence))))
})

test_that("under the penalty, neighbourhoods of units that overlap no other take in the units beside them", {
  skip_if_not_installed("highs")
  # Five cells in a row, one unit each, no unit overlapping another: only
  # the units beside a unit make it a neighbourhood, and re-solving them
  # closes the hole the start leaves at cell 3.
  x <- multiscale_inputs(
    atom_costs = rep(1, 5), cover_by_atom = as.list(1:5),
    feature_atom_matrix = matrix(c(1, 1, 0, 1, 1), 5, 1),
    targets = 4, target_type = "absolute"
  )
  x$boundary <- grid_boundary(rep(1L, 5), 1:5, 1L, 5L)
  parts <- prepare_plan(x, list(penalty = 1, outer_edge = FALSE))
  start <- start_plan_columns(parts, c(1, 2, 4, 5))
  improved <- improved_plan(parts$program, parts$layout, parts$incidence,
                            start, solver_highs(gap = 0), function() 100,
                            complete = parts$complete)
  expect_identical(which(improved[parts$layout$units] > 0.5), 1:5)
  expect_null(first_violation(parts$program, as.numeric(improved)))
})
