# The trade-off curve: every plan made is a plan for every penalty, so the
# curve never doubles back, and rows not proven are marked.

test_that("the curve never doubles back when solves stop before proving their plans", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 4)
  penalties <- c(0, 0.038, 0.13, 0.38, 1.3)
  # One node each, from no start: the plans found for 0 and 0.038 are
  # beaten under those penalties by the one found for 0.13.
  solver <- solver_highs(gap = 0, mip_max_nodes = 1, threads = 1)
  expect_warning(
    tradeoff <- boundary_tradeoff(x, penalties, solver = solver, start = FALSE),
    class = "quorvel_tradeoff_unproven")
  expect_s3_class(tradeoff, "boundary_tradeoff")
  expect_true(all(diff(tradeoff$cost) >= -1e-9))
  expect_true(all(diff(tradeoff$boundary) <= 1e-9))
  plans <- attr(tradeoff, "plans")
  for (k in seq_along(penalties)) {
    plan <- plans[[k]]
    covered <- plan$atom_values > 0.5
    expect_equal(tradeoff$cost[k], sum(x$atom_costs[covered]))
    expect_equal(tradeoff$boundary[k], boundary_by_pairs(x$boundary, covered, TRUE))
    expect_equal(tradeoff$objective[k],
                 tradeoff$cost[k] + penalties[k] * tradeoff$boundary[k])
    expect_identical(plan$decisions$penalty, penalties[k])
    # The least objective under its penalty of every plan made.
    expect_true(all(tradeoff$objective[k] <=
                      tradeoff$cost + penalties[k] * tradeoff$boundary + 1e-9))
    expect_equal(tradeoff$gap[k], (plan$objective - plan$bound) / plan$objective)
    expect_true(tradeoff$found_with[k] %in% penalties)
  }
  expect_identical(tradeoff$proven, tradeoff$status == "optimal")
  expect_true(any(tradeoff$found_with != tradeoff$penalty))
  expect_true(all(tradeoff$seconds > 0))
  expect_plot_file(tradeoff)
})

test_that("rows not proven within the gap are named in one warning", {
  x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 3)
  expect_warning(
    none <- boundary_tradeoff(x, c(0, 2), solver = solver_highs(gap = 0),
                              total_time_limit = 0),
    paste0("The plans of 2 of 2 penalties are not proven within the solver's ",
           "gap: penalty 0 (not done), 2 (not done). Their rows have proven ",
           "FALSE; allow more time (time_limit, total_time_limit) or a larger gap."),
    fixed = TRUE, class = "quorvel_gap_not_reached")
  expect_identical(none$status, rep("not_done", 2))
  expect_identical(none$seconds, c(0, 0))
  expect_true(all(is.na(none[c("cost", "boundary", "objective", "units")])))
  expect_identical(attr(none, "plans"), list(NULL, NULL))
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(none), none)
  expect_error(boundary_tradeoff(x, solver = solver_highs(), total_time_limit = 0),
               paste0("boundary_tradeoff() chooses its penalties from the plan without a ",
                      "penalty, and the total time limit (total_time_limit) ran out ",
                      "before it was made: give penalties."),
               fixed = TRUE, class = "quorvel_no_plan")

  # Readings at 10, 20, 30, ... s: the deadline is 35 s, the first solve
  # starts at 20 s with the 5 s left at 30 s, and at 40 s the time is gone.
  local_stepping_clock(10)
  expect_warning(
    some <- boundary_tradeoff(x, c(0, 2, 8), solver = solver_highs(gap = 0),
                              total_time_limit = 25),
    "penalty 2 (not done), 8 (not done).", fixed = TRUE)
  expect_identical(some$status, c("optimal", "not_done", "not_done"))
  expect_identical(some$found_with, c(0, NA, NA))
  expect_false(is.null(attr(some, "plans")[[1]]))
})

test_that("each penalty starts from the plans of the smaller ones, whatever the order given", {
  # Solved in the order given, each from its own start alone, the plan
  # found for 0 beats the one found for 1.3 under its penalty.
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 1)
  penalties <- c(1.3, 0, 0.38, 0.038, 0.13)
  # One node each: a plan for a smaller penalty is a start of every larger
  # one, so no row's own plan is beaten by the plan of a smaller penalty.
  solver <- solver_highs(gap = 0, mip_max_nodes = 1, threads = 1)
  tradeoff <- suppressWarnings(boundary_tradeoff(x, penalties, solver = solver))
  expect_identical(tradeoff$penalty, penalties)
  expect_true(all(tradeoff$found_with >= tradeoff$penalty))
  sorted <- tradeoff[order(tradeoff$penalty), ]
  expect_true(all(diff(sorted$cost) >= -1e-9))
  expect_true(all(diff(sorted$boundary) <= 1e-9))
  for (k in seq_along(penalties)) {
    covered <- attr(tradeoff, "plans")[[k]]$atom_values > 0.5
    expect_equal(tradeoff$cost[k], sum(x$atom_costs[covered]))
    expect_equal(tradeoff$boundary[k], boundary_by_pairs(x$boundary, covered, TRUE))
  }
})

test_that("every row of the trade-off is the brute-force optimum of its penalty", {
  test_solvers()
  set.seed(4401)
  for (case in seq_len(6)) {
    inputs <- decision_inputs(base_rows = case %% 2 == 0)
    d <- list(outer_edge = case %% 3 != 0)
    expected <- lapply(c(0, 0.5, 2, 6), function(p) {
      brute_force_decisions(inputs, c(d, list(penalty = p)))
    })
    if (is.null(expected[[1]])) next
    tradeoff <- boundary_tradeoff(inputs, c(6, 0.5, 0, 2),
                                  solver = solver_highs(gap = 0),
                                  outer_edge = d$outer_edge)
    expect_equal(tradeoff$objective, vapply(expected[c(4, 2, 1, 3)], `[[`,
                                            numeric(1), "objective"),
                 tolerance = 1e-7, label = sprintf("case %d", case))
    expect_true(all(tradeoff$proven))
    for (k in seq_len(4)) {
      figures <- decision_figures(inputs, c(d, list(penalty = tradeoff$penalty[k])),
                                  attr(tradeoff, "plans")[[k]]$selected_units)
      expect_equal(tradeoff$cost[k], figures$cost)
      expect_equal(tradeoff$boundary[k], figures$boundary)
    }
  }
})

test_that("the trade-off plans with the default solver when none is given", {
  skip_if_not_installed("highs")
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 3)
  tradeoff <- boundary_tradeoff(x, c(1, 0))
  expect_identical(tradeoff$penalty, c(1, 0))
  expect_true(all(tradeoff$proven))
  expect_equal(tradeoff$cost[2], plan_multiscale(x)$cost)
})

test_that("penalties chosen where the plans change: no penalty between two neighbouring points gives a third", {
  skip_if_not_installed("highs")
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 4)
  solver <- solver_highs(gap = 0)
  tradeoff <- boundary_tradeoff(x, solver = solver)
  ratio <- tradeoff$cost[1] / tradeoff$boundary[1]
  expect_identical(tradeoff$penalty[1:2], c(0, sort(tradeoff$penalty)[2]))
  expect_true(signif(ratio, 2) %in% tradeoff$penalty)
  expect_false(is.unsorted(tradeoff$penalty))
  points <- unique(tradeoff[c("cost", "boundary")])
  expect_gt(nrow(points), 2L)
  # At the penalty where two neighbouring points tie, the best plan is no
  # cheaper than either: the curve has nothing between them.
  for (k in seq_len(nrow(points) - 1L)) {
    tie <- (points$cost[k + 1L] - points$cost[k]) /
      (points$boundary[k] - points$boundary[k + 1L])
    best <- plan_multiscale(x, solver, penalty = tie)
    expect_gte(best$objective + 1e-7,
               points$cost[k] + tie * points$boundary[k])
  }
})
