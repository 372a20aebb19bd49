# plan_summary(): a plan's figures, recounted from the plan.

test_that("plan_summary() gives the plan's figures, each recounted from its atoms and units", {
  skip_if_not(requireNamespace("highs", quietly = TRUE) ||
                requireNamespace("Rglpk", quietly = TRUE))
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 2)
  solver <- default_solver(time_limit = 30)
  cases <- list(
    list(args = list()),
    list(args = list(locked_in = c(2L, 9L), penalty = 0.5)),
    # Units evaluated, not solved, hold a plan too: existing reserves.
    list(units = c(1L, 5L)),
    # A budget below the least cost leaves targets short.
    list(args = list(budget = 10))
  )
  for (case in cases) {
    plan <- if (is.null(case$units)) {
      do.call(plan_multiscale, c(list(x, solver), case$args))
    } else {
      evaluate_plan(x, case$units)
    }
    summary <- plan_summary(plan)
    expect_s3_class(summary, "data.frame")
    expect_identical(names(summary),
                     c("status", "cost", "objective", "gap", "bound",
                       "boundary", "relative_shortfall", "targets_met",
                       "targets", "units", "runtime", "message"))
    expect_identical(nrow(summary), 1L)
    covered <- plan$atom_values > 0.5
    held <- colSums(as.matrix(x$feature_atom_matrix)[covered, , drop = FALSE])
    target <- x$targets$value
    short <- pmax(target - held, 0)
    expect_equal(summary$cost, sum(x$atom_costs[covered]))
    expect_identical(summary$units, length(plan$selected_units))
    expect_identical(summary$targets, ncol(x$feature_atom_matrix))
    expect_identical(summary$targets_met,
                     sum(held >= target - 1e-9 * pmax(1, abs(target))))
    expect_equal(summary$relative_shortfall, sum(short / target))
    expect_identical(summary[c("status", "objective", "gap", "bound",
                               "boundary", "runtime")],
                     data.frame(plan[c("status", "objective", "gap", "bound",
                                       "boundary", "runtime")]))
    expect_identical(summary$message, NA_character_)
  }
  expect_gt(plan_summary(plan)$relative_shortfall, 0)
  expect_input_error(plan_summary(42),
                     "plan must be what plan_multiscale() returns (got numeric).")
})
