# The estimates before the long calls and the time breakdown of a plan.

test_that("an estimate is the number of plans times the last plan's time, scaled to the atoms and capped per plan", {
  x <- list(atom_costs = numeric(200))
  last <- list(seconds = 2, atoms = 100L)
  cases <- list(
    list(solves = 5L, limit = Inf, seconds = 20, text = "about 20 s (5 plans, each as long as the last plan)"),
    list(solves = 5L, limit = 3, seconds = 15, text = "about 15 s (5 plans, each as long as the last plan)"),
    list(solves = 1L, limit = NA, seconds = 4, text = "about 4 s (1 plan, each as long as the last plan)")
  )
  for (case in cases) {
    expect_identical(app_estimate_seconds(case$solves, last, x, case$limit),
                     case$seconds)
    expect_identical(app_estimate_text(case$solves, last, x, case$limit),
                     case$text)
  }
  expect_identical(app_estimate_text(5L, last, x, 30, most = 124),
                   "about 20 s, at most 124 s (5 plans, each as long as the last plan)")
  expect_identical(app_estimate_text(4L, NULL, x),
                   "4 plans: run a plan first for an estimate of the time.")
  # A split second is shown as about 1 s.
  expect_identical(app_estimate_text(1L, list(seconds = 0.01, atoms = 200L), x),
                   "about 1 s (1 plan, each as long as the last plan)")
})

test_that("the trade-off curve, alternatives and replacement costs show their estimate from the last plan made", {
  app_test_packages()
  start <- app_test_start(12L)
  x <- start$x
  solver <- default_solver()
  least <- plan_multiscale(x, solver)
  solve_time <- shiny::reactiveVal(NULL)
  shiny::testServer(app_targets_server, args = list(
    inputs = shiny::reactive(start), solver = solver, plan_args = list(),
    background = FALSE, solve_time = solve_time), {
    session$setInputs(seconds = 30)
    expect_match(output$tradeoff_estimate$html,
                 "5 plans: run a plan first", fixed = TRUE)
    solve_time(list(seconds = 2, atoms = length(x$atom_costs)))
    session$setInputs(seconds = 30)
    # The plans with a penalty may each take the seconds typed.
    expect_match(output$tradeoff_estimate$html,
                 "about 10 s, at most 122 s (5 plans", fixed = TRUE)
    # Each plan of the curve is given the seconds typed at most.
    session$setInputs(seconds = 1)
    expect_match(output$tradeoff_estimate$html, "about 5 s (5 plans",
                 fixed = TRUE)
  })
  panel <- app_test_plan_panel()
  shiny::testServer(app_alternatives_server, args = list(
    inputs = shiny::reactive(start), decisions = app_test_decisions(x),
    plan = panel, solver = solver, plan_args = list(), background = FALSE,
    solve_time = solve_time), {
    session$setInputs(n = 4, units = 3)
    expect_match(output$alternatives_estimate$html, "about 8 s (4 plans",
                 fixed = TRUE)
    panel$show(app_test_made(least, "Plan 1: a plan"))
    session$setInputs(units = 3)
    expect_match(output$importance_estimate$html, "about 6 s (3 plans",
                 fixed = TRUE)
    # No more plans than the plan has units.
    session$setInputs(units = 10000)
    expect_match(output$importance_estimate$html, sprintf(
      "(%d plans", length(least$selected_units)), fixed = TRUE)
  })
})

test_that("the plan panel's time breakdown gives the seconds of each step of the plan shown, and the time waited", {
  app_test_packages()
  start <- app_test_start(12L)
  x <- start$x
  solve_time <- shiny::reactiveVal(NULL)
  shiny::testServer(app_plan_server, args = list(
    inputs = shiny::reactive(start), decisions = app_test_decisions(x),
    solver = default_solver(), plan_args = list(), background = FALSE,
    solve_time = solve_time), {
    expect_null(output$breakdown$html)
    session$setInputs(run = 1)
    session$flushReact()
    made <- session$returned$current()
    plan <- made$plan
    html <- output$breakdown$html
    expect_match(html, "<summary>Time breakdown</summary>", fixed = TRUE)
    table <- app_time_breakdown(plan, made$waited)
    expect_identical(table$seconds[seq_along(plan$steps)],
                     sprintf("%.2f", unname(plan$steps)))
    expect_identical(table$step[length(plan$steps) + 1:3], c(
      "the plan in all", "waited in the page",
      "of which outside the plan (the session starting, the inputs and plan sent)"))
    for (k in seq_len(nrow(table))) {
      expect_match(html, paste0("<td>", table$step[k], "</td>"), fixed = TRUE)
      expect_match(html, paste0("<td>", table$seconds[k], " s</td>"),
                   fixed = TRUE)
    }
    # The estimates of the other panels go by this plan.
    expect_identical(solve_time(), list(seconds = plan$runtime,
                                        atoms = length(x$atom_costs)))
  })
})
