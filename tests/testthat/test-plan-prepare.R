test_that("a prepared plan holds every field, with or without decisions, and is the model the plan solves", {
  skip_if_not_installed("highs")
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
  cases <- list(
    none = list(),
    locks = list(locked_in = 1, locked_out = 5:6, protected = 1:10,
                 excluded = c(30, 45)),
    budget = list(budget = 20, weights = c(1, 2, 1, 1), penalty = 1)
  )
  fields <- names(prepare_plan(x))
  for (name in names(cases)) {
    steps <- step_timer()
    prepared <- prepare_plan(x, cases[[name]], steps = steps)
    expect_identical(names(prepared), fields, label = name)
    expect_false(any(vapply(prepared, is.null, logical(1))), label = name)
    expect_true(all(steps$times()[c("merge", "build")] >= 0), label = name)
    plan <- do.call(plan_multiscale,
                    c(list(x, solver = solver_highs(time_limit = 30)), cases[[name]]))
    expect_identical(
      plan$model_size,
      c(rows = length(prepared$program$rhs),
        columns = length(prepared$program$obj),
        atoms = length(prepared$solved$atom_costs),
        original_atoms = length(x$atom_costs)),
      label = name
    )
  }
})
