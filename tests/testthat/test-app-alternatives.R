# The alternatives panel: alternative plans and replacement costs.

test_that("alternatives and replacement costs in the page are those the functions return", {
  app_test_packages()
  start <- app_test_start(12L)
  x <- start$x
  solver <- default_solver()
  least <- plan_multiscale(x, solver)
  panel <- app_test_plan_panel()
  shiny::testServer(app_alternatives_server, args = list(
    inputs = shiny::reactive(start), decisions = app_test_decisions(x),
    plan = panel, solver = solver, plan_args = list(), background = FALSE), {
    # The page asks for % where the function takes shares.
    session$setInputs(n = 3, within = 10, differ = 25, alternatives = 1)
    session$flushReact()
    expected <- alternative_plans(x, n = 3, within = 0.1, solver = solver,
                                  differ = 0.25, penalty = 0)
    expect_identical(session$returned$portfolio()$summary, expected$summary)

    session$setInputs(units = 3, importance = 1)
    expect_match(output$importance_error$html,
                 "No plan yet: run a plan first", fixed = TRUE)
    panel$show(app_test_made(least, "Plan 1: a plan"))
    session$setInputs(importance = 2)
    session$flushReact()
    ranked <- quick_importance(least)
    units <- head(ranked$unit[order(ranked$rank)], 3)
    expected <- replacement_costs(x, solver, plan = least, units = units,
                                  penalty = 0, tighten = 0)
    scored <- session$returned$importance()
    expect_identical(scored$units$replacement_low, expected$units$replacement_low)
    expect_identical(scored$units$replacement_high, expected$units$replacement_high)
    expect_match(output$importance_table,
                 app_interval_text(expected$units)[1], fixed = TRUE)
    # Beside each interval, what dropping the unit from this plan costs.
    expect_identical(scored$units$repair_cost, expected$units$repair_cost)
    expect_match(output$importance_table, "dropping it from this plan costs",
                 fixed = TRUE)
    # The map's legend is the package's own: its classes ("may be 0" for
    # an interval that holds 0), never a scale running below 0.
    classes <- replacement_cost_classes(expected)
    present <- sort(setdiff(unique(classes$classes), 1L))
    legend <- output$importance_map
    expect_true(all(vapply(classes$labels[present], grepl, logical(1),
                           x = legend, fixed = TRUE)))
    expect_false(grepl("-0.", legend, fixed = TRUE))
  })
})
