# The first plan from the linear relaxation, and the relaxation's bound.

# HiGHS, with every call recorded: whether the program had integer columns
# and the start it was handed. `stop_search` answers the mixed-integer
# solve with its start, as a solver stopped at once by its time limit
# would, with no bound of its own.
recording_highs <- function(gap, stop_search = FALSE) {
  solver <- solver_highs(gap = gap)
  calls <- list()
  solve <- solver$solve
  solver$solve <- function(program, options, start = NULL) {
    calls[[length(calls) + 1L]] <<- list(integer = any(program$integer),
                                         start = start)
    if (stop_search && any(program$integer)) {
      return(list(status = "feasible", columns = start, bound = NA_real_,
                  solver_status = 13L, solver_message = "Time limit reached"))
    }
    solve(program, options, start)
  }
  solver$calls <- function() calls
  solver
}

test_that("bounds and plans through the relaxation hold against the brute-force optimum", {
  set.seed(1707)
  proven <- 0L
  for (case in seq_len(60)) {
    x <- constrained_inputs()
    expected <- brute_force_optimum(x)
    if (is.null(expected)) next
    for (gap in c(1e-4, 0.25)) {
      for (stop_search in c(FALSE, TRUE)) {
        label <- sprintf("case %d, gap %s, stopped %s", case, gap, stop_search)
        solver <- recording_highs(gap, stop_search)
        # A stopped search warns that the gap was not reached.
        plan <- tryCatch(suppressWarnings(plan_multiscale(x, solver),
                                          classes = "quorvel_gap_not_reached"),
                         quorvel_unreachable_targets = function(e) NULL)
        if (is.null(plan) || !plan$status %in% c("optimal", "feasible")) {
          # Only a stopped search may leave a feasible problem unplanned.
          expect_true(stop_search, label = label)
          next
        }
        if (!is.na(plan$bound)) {
          expect_lte(plan$bound, expected + 1e-9, label = label)
        }
        expect_gte(plan$objective, expected - 1e-9, label = label)
        if (plan$status == "optimal") {
          expect_lte(plan$gap, gap + 1e-12, label = label)
          expect_lte(plan$objective - plan$bound,
                     gap * abs(plan$objective) + 1e-9, label = label)
        }
        covered <- vapply(x$cover_by_atom,
                          function(v) any(v %in% plan$selected_units), TRUE)
        expect_equal(plan$objective, sum(x$atom_costs[covered]), label = label)
        expect_true(base_problem_allows(x$problem, plan$selected_units),
                    label = label)
        if (identical(plan$solver_message,
                      "the plan is within the gap of the relaxation")) {
          proven <- proven + 1L
          # Proven before the search: the solver only saw the relaxation.
          calls <- solver$calls()
          expect_false(any(vapply(calls, `[[`, TRUE, "integer")), label = label)
          expect_identical(plan$status, "optimal", label = label)
        }
      }
    }
  }
  expect_gt(proven, 20)
})

test_that("a search stopped without a bound reports the relaxation's, and the plan is the start it was handed", {
  x <- simulate_irregular_landscape(30, 30, unit_sizes = c(12, 80),
                                    number_of_features = 6, seed = 4)
  stopped <- recording_highs(gap = 1e-6, stop_search = TRUE)
  expect_warning(plan <- plan_multiscale(x, stopped),
                 "(Time limit reached).", fixed = TRUE,
                 class = "quorvel_gap_not_reached")
  calls <- stopped$calls()
  expect_identical(vapply(calls, `[[`, TRUE, "integer"), c(FALSE, TRUE))
  # The relaxation's value on the merged atoms, solved again here.
  merged <- merge_atoms(x$atom_costs, x$cover_by_atom, x$feature_atom_matrix)
  model <- multiscale_atom_min_set_model(x$problem, x$targets,
                                         merged$atom_costs,
                                         merged$cover_by_atom,
                                         merged$feature_atom_matrix)
  relaxed <- model
  relaxed$vtype[] <- "C"
  lp <- solve_multiscale_model(relaxed, solver_highs())
  expect_equal(plan$bound, lp$objective, tolerance = 1e-7)
  expect_identical(plan$status, "feasible")
  expect_equal(plan$objective, plan$start_objective)
  expect_equal(plan$gap, (plan$objective - plan$bound) / plan$objective)
  expect_true(all(plan$features$met))
  # The start handed over is the plan reported, recounted on every atom.
  start <- calls[[2]]$start
  covered <- vapply(x$cover_by_atom,
                    function(v) any(v %in% plan$selected_units), TRUE)
  expect_equal(sum(start * model$obj), sum(x$atom_costs[covered]))
  expect_equal(plan$objective, sum(x$atom_costs[covered]))
})

test_that("the rounded relaxation meets every target, keeps locked units and leaves out locked-out ones", {
  # Atoms 1-4 in a row; unit 1 covers 1-2, unit 2 covers 2-3, unit 3
  # covers 3-4, unit 4 covers 4. Feature a lives on atoms 1 and 4.
  incidence <- cover_incidence(list(1L, c(1L, 2L), c(2L, 3L), c(3L, 4L)), 4)
  amounts <- Matrix::sparseMatrix(i = c(1, 4, 2), j = c(1, 1, 2),
                                  x = c(1, 1, 1), dims = c(4, 2))
  costs <- c(1, 1, 1, 1)
  free <- list(locked = integer(0), available = rep(TRUE, 4))
  cases <- list(
    # Units 1 and 4 hold a; the relaxation's values only order them.
    list(values = c(1, 0.2, 0.1, 1), bounds = free, target = c(2, 0),
         units = c(1L, 4L)),
    # Unit 2 locked in stays, though the targets do not need it.
    list(values = c(1, 0, 0, 1), target = c(2, 0), units = c(1L, 2L, 4L),
         bounds = list(locked = 2L, available = rep(TRUE, 4))),
    # Unit 4 locked out: unit 3 holds atom 4 instead.
    list(values = c(1, 0, 0.5, 1), target = c(2, 0), units = c(1L, 3L),
         bounds = list(locked = integer(0),
                       available = c(TRUE, TRUE, TRUE, FALSE))),
    # b (atom 2) needs unit 1 or 2; unit 1 also holds a's atom 1.
    list(values = c(0.5, 0.5, 0, 1), bounds = free, target = c(2, 1),
         units = c(1L, 4L))
  )
  for (case in cases) {
    units <- rounded_relaxation(case$values, costs, incidence, amounts,
                                case$target, c(">=", ">="), case$bounds)
    expect_identical(units, case$units)
  }
  # Amounts below 0 can leave the targets unmet by every unit it uses.
  amounts[1, 1] <- -1
  expect_null(rounded_relaxation(c(1, 0, 0, 1), costs, incidence, amounts,
                                 c(1, 0), c(">=", ">="), free))
})

# HiGHS with its relaxation slowed down by `sleep` seconds, as on a large
# model, and the sizes of the mixed-integer programs it was given.
slow_relaxation <- function(sleep, time_limit) {
  solver <- solver_highs(time_limit = time_limit)
  solve <- solver$solve
  sizes <- integer(0)
  solver$solve <- function(program, options, start = NULL) {
    if (!any(program$integer)) Sys.sleep(sleep) else
      sizes <<- c(sizes, length(program$obj))
    solve(program, options, start)
  }
  solver$sizes <- function() sizes
  solver
}

test_that("neighbourhoods re-solved in place of a hopeless search keep every constraint and a valid bound", {
  # Every relaxation counts as slow and every time left as too short for
  # the search's root node, so the neighbourhoods are re-solved instead.
  hopeless <- plan_settings(quick_relaxation_seconds = 0,
                            root_node_relaxations = 1e9)
  set.seed(1717)
  improved <- 0L
  for (case in seq_len(30)) {
    x <- constrained_inputs()
    expected <- brute_force_optimum(x)
    if (is.null(expected)) next
    solver <- slow_relaxation(0.01, time_limit = 3)
    plan <- tryCatch(plan_with_settings(x, solver, hopeless),
                     quorvel_unreachable_targets = function(e) NULL)
    if (is.null(plan) || is.na(plan$start_objective)) next
    label <- sprintf("case %d", case)
    settled <- plan$solver_message %in% c(
      "time limit reached while re-solving neighbourhoods",
      "no neighbourhood re-solved makes the plan cheaper",
      "the plan is within the gap of the relaxation")
    # The search runs only from a plan no neighbourhood improves, with
    # time to spare.
    expect_identical(any(solver$sizes() >= plan$model_size[["columns"]]),
                     !settled, label = label)
    expect_true(plan$status %in% c("optimal", "feasible"), label = label)
    expect_lte(plan$bound, expected + 1e-9, label = label)
    expect_gte(plan$objective, expected - 1e-9, label = label)
    expect_lte(plan$objective, plan$start_objective + 1e-9, label = label)
    if (plan$objective < plan$start_objective - 1e-9) improved <- improved + 1L
    covered <- vapply(x$cover_by_atom,
                      function(v) any(v %in% plan$selected_units), TRUE)
    expect_equal(plan$objective, sum(x$atom_costs[covered]), label = label)
    expect_true(base_problem_allows(x$problem, plan$selected_units),
                label = label)
    held <- colSums(as.matrix(x$feature_atom_matrix)[covered, , drop = FALSE])
    expect_equal(plan$features$held, unname(held), label = label)
    expect_true(all(plan$features$met), label = label)
  }
  expect_gt(improved, 0)
})

test_that("a relaxation slowed by the solver's start-up leaves the search its time", {
  # A second of worker start-up is no sign of a hopeless root node: the
  # search runs, and proves the plan, however short the time limit.
  x <- simulate_irregular_landscape(30, 30, unit_sizes = c(12, 80),
                                    number_of_features = 6, seed = 4)
  solver <- slow_relaxation(1, time_limit = 20)
  plan <- plan_multiscale(x, solver)
  expect_true(any(solver$sizes() >= plan$model_size[["columns"]]))
  expect_identical(plan$status, "optimal")
  expect_equal(plan$steps[["improvement"]], 0, tolerance = 0.5)
})

test_that("row multipliers, optimal or not, bound the brute-force optimum", {
  set.seed(2511)
  checked <- 0L
  for (case in seq_len(40)) {
    x <- constrained_inputs()
    expected <- brute_force_optimum(x)
    if (is.null(expected)) next
    model <- multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
                                           x$cover_by_atom,
                                           x$feature_atom_matrix)
    relaxed <- standard_program(model)
    relaxed$integer[] <- FALSE
    solver <- solver_highs(gap = 0)
    lp <- solver$solve(relaxed, solver$options)
    if (!identical(lp$status, "optimal")) next
    checked <- checked + 1L
    label <- sprintf("case %d", case)
    # The optimal multipliers give the relaxation's value.
    expect_equal(lagrangian_bound(relaxed, lp$row_duals), lp$bound,
                 tolerance = 1e-7, label = label)
    rows <- length(lp$row_duals)
    perturbed <- list(
      noise = lp$row_duals * stats::runif(rows, 0.5, 1.5) +
        stats::rnorm(rows, sd = 0.5),
      wrong_signs = -lp$row_duals,
      random = stats::rnorm(rows, sd = 3),
      zero = numeric(rows)
    )
    for (name in names(perturbed)) {
      bound <- lagrangian_bound(relaxed, perturbed[[name]])
      expect_true(is.na(bound) || bound <= expected + 1e-9,
                  label = paste(label, name))
    }
  }
  expect_gt(checked, 10)
})

test_that("a relaxation stopped at its time limit still bounds the plan by its multipliers", {
  x <- simulate_irregular_landscape(30, 30, unit_sizes = c(12, 80),
                                    number_of_features = 6, seed = 4)
  exact <- plan_multiscale(x, solver_highs(gap = 0))
  # HiGHS's relaxation answered as stopped by its time limit, with its
  # multipliers scaled down as an unfinished dual simplex would leave them.
  stopped <- solver_highs(gap = 1e-6)
  solve <- stopped$solve
  stopped$solve <- function(program, options, start = NULL) {
    answer <- solve(program, options, start)
    if (any(program$integer)) {
      return(list(status = "feasible", columns = start, bound = NA_real_,
                  solver_status = 13L, solver_message = "Time limit reached"))
    }
    list(status = "no_solution", columns = NULL, bound = NA_real_,
         solver_status = 13L, solver_message = "Time limit reached",
         row_duals = 0.9 * answer$row_duals, point = answer$columns)
  }
  plan <- suppressWarnings(plan_multiscale(x, stopped),
                           classes = "quorvel_gap_not_reached")
  # The point it stopped at is rounded as an optimal one would be: the
  # same start as a plan whose relaxation was solved (the greedy plan
  # alone costs more here).
  solved <- suppressWarnings(
    plan_multiscale(x, recording_highs(gap = 1e-6, stop_search = TRUE)),
    classes = "quorvel_gap_not_reached")
  expect_equal(plan$start_objective, solved$start_objective)
  expect_identical(plan$status, "feasible")
  expect_false(is.na(plan$bound))
  expect_lte(plan$bound, exact$objective + 1e-9)
  expect_gt(plan$bound, 0.5 * exact$objective)
  expect_equal(plan$gap, (plan$objective - plan$bound) / plan$objective)
  covered <- vapply(x$cover_by_atom,
                    function(v) any(v %in% plan$selected_units), TRUE)
  expect_equal(plan$objective, sum(x$atom_costs[covered]))
  expect_true(all(plan$features$met))
})

test_that("the relaxation's method follows the model's size, its penalty and the option", {
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 3)
  plain <- prepare_plan(x, list(penalty = 0))
  penalised <- prepare_plan(x, list(penalty = 1))
  rows <- nrow(plain$program$A)
  cases <- list(
    list(parts = plain, from = rows + 1, option = NULL, method = "simplex"),
    list(parts = plain, from = rows, option = NULL, method = "first_order"),
    list(parts = penalised, from = 1, option = NULL, method = "ipm"),
    list(parts = plain, from = rows, option = "simplex", method = "simplex"),
    list(parts = penalised, from = Inf, option = "first_order",
         method = "first_order")
  )
  for (case in cases) {
    withr::local_options(quorvel.relaxation = case$option)
    expect_identical(
      relaxation_method(case$parts$layout, case$parts$program, case$from),
      case$method
    )
  }
  withr::local_options(quorvel.relaxation = "pdlp")
  expect_error(
    relaxation_method(plain$layout, plain$program),
    "The option quorvel.relaxation must be one of \"simplex\", \"ipm\", \"first_order\".",
    class = "quorvel_input_error", fixed = TRUE
  )
})

test_that("a plan from the first-order relaxation is bounded by its multipliers and meets its targets", {
  withr::local_options(quorvel.relaxation = "first_order")
  solve <- first_order_relaxation
  solved <- 0L
  local_mocked_bindings(first_order_relaxation = function(...) {
    solved <<- solved + 1L
    solve(...)
  })
  for (seed in c(4, 9)) {
    x <- simulate_irregular_landscape(30, 30, unit_sizes = c(12, 80),
                                      number_of_features = 6, seed = seed)
    label <- sprintf("seed %d", seed)
    exact <- withr::with_options(
      list(quorvel.relaxation = "simplex"),
      plan_multiscale(x, solver_highs(gap = 0))
    )
    plan <- plan_multiscale(x, solver_highs(gap = 0.05))
    expect_lte(plan$bound, exact$objective + 1e-9, label = label)
    expect_gte(plan$bound, 0.9 * exact$objective, label = label)
    covered <- vapply(x$cover_by_atom,
                      function(v) any(v %in% plan$selected_units), TRUE)
    expect_equal(plan$objective, sum(x$atom_costs[covered]), label = label)
    expect_true(all(plan$features$met), label = label)
  }
  expect_identical(solved, 2L)
})
