# The solution constructor and the backends' status codes, without any
# solver: a backend only reports a status, its own code and the columns.

fake_solver <- function(status, columns = NULL, bound = NA_real_, code = 0L,
                        message = "fake", options = list()) {
  new_solver("Fake", "stats", options, takes_start = TRUE,
             solve = function(program, options, start = NULL) {
               list(status = status, columns = columns, bound = bound,
                    solver_status = code, solver_message = message)
             })
}

test_that("a solution's figures are recounted from its plan", {
  # Unit 2 alone: atoms 2 and 3 (cost 2 + 3), feature 1 holds 1, feature
  # 2 holds 3 + 1.
  model <- api_build(targets = list(value = c(1, 4), sense = c(">=", ">=")))
  columns <- c(0, 1, 0, 1, 1)
  expect_warning(
    s <- solve_multiscale_model(model, fake_solver("feasible", columns,
                                                   bound = 4.5, code = 13L,
                                                   message = "Time limit reached")),
    class = "quorvel_gap_not_reached")
  expect_s3_class(s, "multiscale_solution")
  expect_identical(s$status, "feasible")
  expect_identical(s$objective, 5)
  expect_identical(s$bound, 4.5)
  expect_equal(s$gap, 0.1)
  expect_identical(s$selected_units, 2L)
  expect_identical(s$atom_values, c(0, 1, 1))
  expect_equal(s$features$held, c(1, 4))
  expect_identical(s$features$met, c(TRUE, TRUE))
  expect_equal(s$features$most_holdable, c(3, 4))
  expect_identical(s$solver, "Fake")
  expect_identical(s$solver_status, 13L)
  expect_output(print(s), "gap:             10% (0% asked)", fixed = TRUE)
  expect_output(print(s), "its status: 13 (Time limit reached)", fixed = TRUE)

  # Without a plan nothing is counted.
  for (status in c("no_solution", "infeasible", "unbounded",
                   "infeasible_or_unbounded")) {
    s <- suppressWarnings(
      solve_multiscale_model(model, fake_solver(status, columns)),
      classes = "quorvel_gap_not_reached")
    expect_identical(s$status, status)
    expect_true(is.na(s$objective))
    expect_identical(s$selected_units, integer(0))
    expect_identical(s$features$met, c(NA, NA))
    expect_true(is.na(s$gap))
  }
})

test_that("a starting plan reaches only backends that take one", {
  seen <- NULL
  solver <- fake_solver("optimal", c(1, 0, 1, 1, 0))
  solver$solve <- function(program, options, start = NULL) {
    seen <<- start
    list(status = "optimal", columns = c(1, 0, 1, 1, 0), bound = 3,
         solver_status = 0L, solver_message = "")
  }
  start <- c(1, 0, 1, 1, 0)
  solve_multiscale_model(api_build(), solver, start = start)
  expect_identical(seen, start)
  solver$takes_start <- FALSE
  solve_multiscale_model(api_build(), solver, start = start)
  expect_null(seen)
  expect_input_error(solve_multiscale_model(api_build(), solver, start = 1),
                     "start must be a numeric vector with one value per column of the model (5).")
})

test_that("every GLPK status code has its meaning", {
  codes <- c("1" = "no_solution", "2" = "feasible", "3" = "no_solution",
             "4" = "infeasible", "5" = "optimal", "6" = "unbounded",
             "99" = "no_solution")
  for (code in names(codes)) {
    expect_identical(glpk_status(as.integer(code)), codes[[code]], label = code)
  }
})

test_that("every HiGHS status code has its meaning", {
  # code, status with a feasible plan, status without one
  codes <- rbind(
    c(6, "optimal", "optimal"), c(7, "optimal", "optimal"),
    c(8, "infeasible", "infeasible"),
    c(9, "infeasible_or_unbounded", "infeasible_or_unbounded"),
    c(10, "unbounded", "unbounded"),
    cbind(11:19, "feasible", "no_solution"),
    c(42, "feasible", "no_solution")
  )
  for (k in seq_len(nrow(codes))) {
    code <- as.integer(codes[k, 1])
    expect_identical(highs_status(code, TRUE), codes[k, 2], label = code)
    expect_identical(highs_status(code, FALSE), codes[k, 3], label = code)
  }
  for (code in 0:5) expect_identical(highs_status(code, FALSE), "error")
})

test_that("solver options are checked", {
  expect_input_error(solver_highs(gap = -1),
                     "gap must be a relative gap between 0 and 1 (1e-4 is 0.01%).")
  expect_input_error(solver_glpk(threads = 0),
                     "threads must be a whole number of at least 1.")
  expect_input_error(solver_highs(verbose = NA), "verbose must be TRUE or FALSE.")
  expect_input_error(solver_highs(1e-4, Inf, 1L, FALSE, TRUE, 0.1),
                     "Further HiGHS options must be named, such as mip_heuristic_effort = 0.1.")
  expect_output(print(solver_highs(time_limit = 30, mip_heuristic_effort = 0.1)),
                "time_limit: 30\n.*extra: mip_heuristic_effort = 0.1")
  expect_output(print(solver_glpk()), "Solver backend: GLPK (package Rglpk)",
                fixed = TRUE)
})

test_that("a time-limited GLPK solve of a feasible model is never called infeasible", {
  x <- simulate_multiscale_landscape(nrow = 48, ncol = 48, seed = 3)
  model <- multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
                                         x$cover_by_atom,
                                         x$feature_atom_matrix)
  s <- suppressWarnings(
    solve_multiscale_model(model, solver_glpk(time_limit = 1)),
    classes = "quorvel_gap_not_reached")
  expect_true(s$status %in% c("feasible", "no_solution", "optimal"))
  # The whole call, any second solve included, stays near the limit.
  expect_lt(s$runtime, 5)
})

test_that("a plan's status follows its bound and the requested gap, whatever the solver said", {
  case <- function(given, objective, bound, requested, status, gap, why) {
    list(given = given, objective = objective, bound = bound,
         requested = requested, status = status, gap = gap, why = why)
  }
  cases <- list(
    case("optimal", 100, 99.31, 1e-4, "feasible", 0.0069,
         "stopped on an absolute gap"),
    case("optimal", 100, 99.995, 1e-4, "optimal", 5e-5, "within the gap"),
    case("feasible", 100, 99.995, 1e-4, "optimal", 5e-5,
         "a time limit, within the gap"),
    case("feasible", 100, 99, 1e-4, "feasible", 0.01,
         "a time limit, outside the gap"),
    case("optimal", 100, 99.9, 0, "feasible", 1e-3, "0.1% at gap 0"),
    case("optimal", 100, 100 - 1e-10, 0, "optimal", 0, "solver noise"),
    case("optimal", 1000, 1000 - 1e-4, 0, "optimal", 1e-7,
         "rounding of a large objective at gap 0"),
    case("optimal", 0.3, 0.3 - 1e-6, 0, "optimal", 1e-6 / 0.3,
         "HiGHS's absolute gap on a small objective at gap 0"),
    case("optimal", 100, 100 - 2e-4, 0, "feasible", 2e-6,
         "beyond the tolerance at gap 0"),
    case("feasible", 100, 100 - 0.0100999, 1e-4, "optimal", 1.00999e-4,
         "just inside the gap and its tolerance"),
    case("optimal", 100, 100 - 0.0101001, 1e-4, "feasible", 1.01001e-4,
         "just outside them"),
    case("optimal", 0, 0, 0, "optimal", 0, "a zero objective"),
    case("optimal", 100, NA, 1e-4, "optimal", 0,
         "proven optimal without a bound to show"),
    case("feasible", 100, NA, 0.5, "feasible", NA_real_, "no bound, no proof"),
    case("optimal", 100, 100.5, 0.01, "optimal", 0.005,
         "a maximisation, its bound above the plan"),
    case("infeasible", NA_real_, NA_real_, 0, "infeasible", NA_real_, "no plan"),
    case("no_solution", 7, 5, 0.5, "no_solution", NA_real_, "no plan, a bound")
  )
  for (c in cases) {
    standing <- plan_standing(c$given, c$objective, c$bound, c$requested)
    expect_identical(standing$status, c$status, label = c$why)
    expect_equal(standing$gap, c$gap, tolerance = 1e-6, label = c$why)
    has_plan <- c$given %in% c("optimal", "feasible")
    expect_identical(standing$objective,
                     if (has_plan) c$objective else NA_real_, label = c$why)
  }
})

test_that("a solve that stops before proving its gap warns, saying the gap reached", {
  model <- api_build(targets = list(value = c(1, 4), sense = c(">=", ">=")))
  columns <- c(0, 1, 0, 1, 1)   # objective 5
  timed <- list(gap = 0.01, time_limit = 1e-6)
  cases <- list(
    list(solver = fake_solver("feasible", columns, bound = 4.5,
                              message = "Time limit reached",
                              options = timed),
         message = paste0("The solver Fake reached its time limit (1e-06 s) ",
                          "before proving the plan within the gap asked ",
                          "(1%): its gap is 10% (Time limit reached). Allow ",
                          "more time (time_limit) or a larger gap.")),
    list(solver = fake_solver("feasible", columns),
         message = paste0("The solver Fake stopped before proving the plan ",
                          "within the gap asked (0%): no bound proves its ",
                          "gap (fake).")),
    list(solver = fake_solver("no_solution", options = timed),
         message = paste0("The solver Fake reached its time limit (1e-06 s) ",
                          "with no plan (fake). Allow more time ",
                          "(time_limit).")),
    list(solver = fake_solver("optimal", columns, bound = 5, options = timed),
         message = NULL),
    list(solver = fake_solver("feasible", columns, bound = 4.96,
                              options = timed),
         message = NULL)
  )
  for (case in cases) {
    if (is.null(case$message)) {
      expect_identical(solve_multiscale_model(model, case$solver)$status,
                       "optimal")
    } else {
      expect_warning(solve_multiscale_model(model, case$solver),
                     case$message, fixed = TRUE,
                     class = "quorvel_gap_not_reached")
    }
  }
  proven <- solve_multiscale_model(model, cases[[5]]$solver)
  expect_output(print(proven), "gap:             0.8% (1% asked)", fixed = TRUE)
  unproven <- suppressWarnings(solve_multiscale_model(model, cases[[2]]$solver))
  expect_output(print(unproven), "gap:             not known: no bound proven (0% asked)",
                fixed = TRUE)
})
