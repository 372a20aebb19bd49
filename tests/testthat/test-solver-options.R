# Solver options are checked when the backend is made: a misspelt, clashing
# or mistyped option is refused by name, never dropped without a word.

test_that("HiGHS options are refused by name, type and value", {
  skip_if_not_installed("highs")
  cores <- parallel::detectCores()
  cases <- list(
    list(list(mip_heuristic_efort = 0.5),
         "HiGHS has no option mip_heuristic_efort; did you mean mip_heuristic_effort? highs::highs_available_solver_options() lists the options."),
    list(list(time_limt = 5),
         "HiGHS has no option time_limt; did you mean time_limit? highs::highs_available_solver_options() lists the options."),
    list(list(foo = 1),
         "HiGHS has no option foo; highs::highs_available_solver_options() lists the options."),
    list(list(mip_rel_gap = 0.9),
         "The HiGHS option mip_rel_gap is set by the argument gap of solver_highs(): use gap = instead."),
    list(list(output_flag = TRUE),
         "The HiGHS option output_flag is set by the argument verbose of solver_highs(): use verbose = instead."),
    list(list(log_to_console = TRUE),
         "The HiGHS option log_to_console is set by the argument verbose of solver_highs(): use verbose = instead."),
    list(list(parallel = "on"),
         "The HiGHS option parallel is set by the argument threads of solver_highs(): use threads = instead."),
    list(list(mip_max_nodes = "many"),
         "The HiGHS option mip_max_nodes must be a whole number within R's integer range (got \"many\")."),
    list(list(mip_max_nodes = 1e10),
         "The HiGHS option mip_max_nodes must be a whole number within R's integer range (got 1e+10)."),
    list(list(mip_max_nodes = 2.5),
         "The HiGHS option mip_max_nodes must be a whole number within R's integer range (got 2.5)."),
    list(list(mip_detect_symmetry = "yes"),
         "The HiGHS option mip_detect_symmetry must be TRUE or FALSE (got \"yes\")."),
    list(list(mip_heuristic_effort = NA),
         "The HiGHS option mip_heuristic_effort must be a number (got NA)."),
    list(list(mip_heuristic_effort = NULL),
         "The HiGHS option mip_heuristic_effort must be a number (got NULL)."),
    list(list(mip_heuristic_effort = c(0.1, 0.2)),
         "The HiGHS option mip_heuristic_effort must be a number (got numeric of length 2)."),
    list(list(mip_heuristic_effort = list(0.1)),
         "The HiGHS option mip_heuristic_effort must be a number (got list)."),
    list(list(solver = 1),
         "The HiGHS option solver must be a string (got 1)."),
    list(list(mip_heuristic_effort = 5),
         "HiGHS refuses the value 5 of the option mip_heuristic_effort: it is outside the option's range or not one of its choices (see the HiGHS documentation of its options)."),
    list(list(random_seed = -1),
         "HiGHS refuses the value -1 of the option random_seed: it is outside the option's range or not one of its choices (see the HiGHS documentation of its options)."),
    list(list(solver = "simplx"),
         "HiGHS refuses the value \"simplx\" of the option solver: it is outside the option's range or not one of its choices (see the HiGHS documentation of its options)."),
    list(list(solver = "pdlp"),
         "The HiGHS option solver cannot be \"pdlp\": the package highs does not support that solver."),
    list(list(mip_max_nodes = 1, mip_max_nodes = 2),
         "The HiGHS option mip_max_nodes is given more than once."),
    list(list(1e-4, Inf, 1L, FALSE, TRUE, 0.1),
         "Further HiGHS options must be named, such as mip_heuristic_effort = 0.1."),
    list(list(threads = 1000),
         sprintf("threads = 1000 is more than the %d cores of this machine: use at most threads = %d.", cores, cores)),
    list(list(threads = 1e10),
         sprintf("threads = 1e+10 is more than the %d cores of this machine: use at most threads = %d.", cores, cores))
  )
  for (case in cases) {
    expect_input_error(do.call(solver_highs, case[[1]]), case[[2]])
  }
})

test_that("GLPK refuses options it does not take", {
  cases <- list(
    list(list(mip_gap = 0.1),
         "GLPK takes no option mip_gap; ?solver_glpk lists the options."),
    list(list(time_limt = 3),
         "GLPK takes no option time_limt; did you mean time_limit? ?solver_glpk lists the options."),
    list(list(1e-4, Inf, 1L, FALSE, TRUE, 0.1),
         "solver_glpk() takes its options by name (gap, time_limit, threads, verbose, presolve).")
  )
  for (case in cases) {
    expect_input_error(do.call(solver_glpk, case[[1]]), case[[2]])
  }
})

test_that("the backends' argument names the option checks suggest are their own", {
  for (backend in list(solver_highs, solver_glpk)) {
    expect_identical(c(solver_argument_names, "..."), names(formals(backend)))
  }
})

test_that("threads beyond the machine's cores are refused with the count", {
  expect_input_error(check_threads_within_cores(3, cores = 2L),
                     "threads = 3 is more than the 2 cores of this machine: use at most threads = 2.")
  expect_input_error(check_threads_within_cores(2, cores = 1L),
                     "threads = 2 is more than the 1 core of this machine: use at most threads = 1.")
  expect_input_error(check_threads_within_cores(2^31, cores = NA_integer_),
                     "threads = 2147483648 is more than any machine has.")
  expect_identical(check_threads_within_cores(2, cores = NA_integer_), 2)
  expect_identical(solver_glpk(threads = 1)$options$threads, 1L)
})

test_that("accepted HiGHS options reach HiGHS with its types, in and out of the session", {
  skip_if_not_installed("highs")
  solver <- solver_highs(mip_max_nodes = 100, mip_heuristic_effort = 1L,
                         write_solution_to_file = TRUE)
  expect_identical(solver$options$extra,
                   list(mip_max_nodes = 100L, mip_heuristic_effort = 1,
                        write_solution_to_file = TRUE))
  model <- api_build()
  for (in_child in c(FALSE, TRUE)) {
    withr::local_options(quorvel.solve_in_child = in_child)
    path <- withr::local_tempfile(fileext = ".sol")
    s <- solve_multiscale_model(
      model, solver_highs(write_solution_to_file = TRUE, solution_file = path)
    )
    expect_identical(s$status, "optimal")
    expect_true(file.exists(path), label = paste("solution file, in child:", in_child))
  }
})

test_that("a plan HiGHS stops with on its absolute gap is feasible, not optimal", {
  skip_if_not_installed("highs")
  # An absolute gap of 1e9 stops HiGHS at its first plan, which it calls
  # optimal (status 7) though its bound is far from it: the status follows
  # the relative gap the plan reports, recounted from objective and bound.
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
  model <- multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
                                         x$cover_by_atom, x$feature_atom_matrix)
  early <- solver_highs(gap = 1e-4, mip_abs_gap = 1e9)
  proven <- solver_highs(gap = 1e-4)
  # HiGHS stopped on its own: the warning says so, without blaming time.
  unproven <- function(call) {
    expect_warning(value <- call, "(Optimal).", fixed = TRUE,
                   class = "quorvel_gap_not_reached")
    value
  }
  for (s in list(unproven(solve_multiscale_model(model, early)),
                 unproven(plan_multiscale(x, early)))) {
    gap <- abs(s$objective - s$bound) / s$objective
    expect_gt(gap, 1e-4)
    expect_equal(s$gap, gap)
    expect_identical(s$solver_status, 7L)
    expect_identical(s$status, "feasible")
  }
  for (s in list(solve_multiscale_model(model, proven),
                 plan_multiscale(x, proven))) {
    expect_lte(abs(s$objective - s$bound) / s$objective, 1e-4)
    expect_identical(s$status, "optimal")
  }
})

test_that("update() makes the solver again with other options, checked as its constructor checks them", {
  cases <- list(
    list(package = "highs",
         solver = function(...) solver_highs(gap = 0.001, presolve = FALSE,
                                             mip_max_nodes = 100, ...)),
    list(package = "Rglpk",
         solver = function(...) solver_glpk(gap = 0.002, verbose = TRUE, ...))
  )
  for (case in cases) {
    if (!requireNamespace(case$package, quietly = TRUE)) next
    expect_identical(update(case$solver(), time_limit = 30, threads = 1L),
                     case$solver(time_limit = 30, threads = 1L))
    expect_identical(update(case$solver()), case$solver())
    # The error is the constructor's, called by the name the user called.
    refused <- api_error(update(case$solver(), threads = 0))
    expect_s3_class(refused, "quorvel_input_error")
    expect_identical(conditionMessage(refused),
                     conditionMessage(api_error(case$solver(threads = 0))))
    expect_identical(conditionCall(refused), quote(update()))
  }
  # A solver saved and read back is made again just the same.
  solver <- solver_glpk(time_limit = 5)
  file <- withr::local_tempfile(fileext = ".rds")
  saveRDS(solver, file)
  expect_identical(update(readRDS(file), time_limit = 60),
                   solver_glpk(time_limit = 60))
})
