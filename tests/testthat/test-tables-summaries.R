# summary() and as.data.frame() of every kind of result: a few figures,
# recounted from the object, and a table with one row per unit or run.

test_that("summary() and as.data.frame() give the figures and tables of each kind of result", {
  solver <- test_solvers()[[1]]
  x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, block_sizes = c(2, 3),
                                     number_of_features = 2, seed = 3)
  plan <- plan_multiscale(x, solver)
  portfolio <- alternative_plans(x, n = 2, within = 0.5, solver = solver)
  importance <- replacement_costs(x, solver, plan = plan, tighten = 0)
  run <- run_scenarios(x, data.frame(name = c("low", "high"),
                                     targets = c(0.1, 0.3)), solver)
  npu <- nrow(x$units)
  cases <- list(
    list(object = x, title = "Multiscale inputs", rows = npu,
         figures = list(atoms = 36L, planning_units = npu,
                        total_cost = sum(x$atom_costs)),
         columns = c("unit", "scale", "cost", "area", "feature_1")),
    list(object = plan, title = "Multiscale plan", rows = npu,
         figures = list(status = plan$status, cost = plan$cost,
                        selected_units = length(plan$selected_units)),
         columns = c("unit", "cost", "selected")),
    list(object = portfolio, title = "Alternative plans", rows = npu,
         figures = list(plans = nrow(portfolio$summary),
                        units_in_some_plan =
                          sum(portfolio$unit_frequency$plans > 0)),
         columns = c("unit", "cost", "plans", "frequency")),
    list(object = importance, title = "Replacement costs",
         rows = length(plan$selected_units),
         figures = list(units_scored = length(plan$selected_units),
                        plan_objective = plan$objective),
         columns = c("unit", "replacement_cost")),
    list(object = run, title = "Scenario run", rows = 2L,
         figures = list(scenarios = 2L,
                        least_cost = min(run$results$cost)),
         columns = c("scenario", "cost"))
  )
  for (case in cases) {
    what <- class(case$object)[1]
    s <- summary(case$object)
    expect_s3_class(s, "quorvel_summary")
    expect_equal(s$figures[names(case$figures)], case$figures, label = what)
    printed <- utils::capture.output(print(s))
    expect_identical(printed[1], case$title, label = what)
    expect_length(printed, length(s$figures) + 1L)
    table <- as.data.frame(case$object)
    expect_s3_class(table, "data.frame")
    expect_identical(nrow(table), as.integer(case$rows), label = what)
    expect_true(all(case$columns %in% names(table)), label = what)
  }
  # The plan's table marks its chosen units, whose costs add up to at
  # least its cost (chosen units may share atoms).
  table <- as.data.frame(plan)
  expect_identical(table$unit[table$selected], sort(plan$selected_units))
  expect_gte(sum(table$cost[table$selected]), plan$cost - 1e-9)
})
