test_that("errors and warnings name the exported function the user called", {
  x <- simulate_multiscale_landscape(6, 6, seed = 1)
  no_solver <- fake_plan_solver(NULL)
  message <- "penalty must be a single non-negative number (got -1): the cost of one unit of boundary length."
  calls <- list(
    quote(plan_multiscale(x, no_solver, penalty = -1)),
    quote(Quorvel::plan_multiscale(x, no_solver, penalty = -1)),
    quote(do.call(plan_multiscale, list(x, no_solver, penalty = -1))),
    # The outermost exported call, not the one it makes inside.
    quote(boundary_tradeoff(x, penalties = -1, solver = no_solver))
  )
  expected <- list(quote(plan_multiscale()), quote(plan_multiscale()),
                   quote(plan_multiscale()), quote(boundary_tradeoff()))
  for (i in seq_along(calls)) {
    e <- api_error(eval(calls[[i]]))
    expect_s3_class(e, "quorvel_input_error")
    expect_identical(conditionCall(e), expected[[i]],
                     label = deparse(calls[[i]]))
  }
  expect_identical(conditionMessage(api_error(eval(calls[[1]]))), message)

  # A method is named by its generic, as the user typed it.
  e <- api_error(plot(structure(list(), class = "multiscale_solution")))
  expect_identical(conditionCall(e), quote(plot()))

  w <- tryCatch(plan_multiscale(x, no_solver, weights = 2),
                warning = function(w) w)
  expect_s3_class(w, "quorvel_unused_option")
  expect_identical(conditionCall(w), quote(plan_multiscale()))

  # Conditions the long calls raise themselves, not through input_error().
  e <- api_error(alternative_plans(x, solver = no_solver,
                                   total_time_limit = 0))
  expect_s3_class(e, "quorvel_no_plan")
  expect_identical(conditionCall(e), quote(alternative_plans()))
  w <- tryCatch(boundary_tradeoff(x, penalties = 0, total_time_limit = 0,
                                  solver = no_solver),
                warning = function(w) w)
  expect_s3_class(w, "quorvel_tradeoff_unproven")
  expect_identical(conditionCall(w), quote(boundary_tradeoff()))
})
