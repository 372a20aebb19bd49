# The steps of a plan, each on its own, and the time they go by: a step
# starts only while the time limit leaves time for it.

# What the steps read of a plan without decisions (see first_plan()).
steps_parts <- function(x) prepare_plan(x)

# A backend that must not be reached.
unreachable_solver <- function(package = "stats", time_limit = 10) {
  new_solver("Never", package, list(gap = 1e-4, time_limit = time_limit),
             takes_start = TRUE,
             solve = function(...) stop("the solver was reached"))
}

test_that("no step starts once the time is spent, and the plan made in time stands", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 3)
  parts <- steps_parts(x)
  spent <- function() 0
  steps <- step_timer()
  # HiGHS would solve the relaxation and search; neither is reached.
  first <- first_plan(parts, unreachable_solver("highs"), spent, steps,
                      settings = plan_settings(worker_ready = function() TRUE))
  expect_null(first$columns)
  expect_identical(steps$skipped(), c("relaxation", "start"))
  expect_null(greedy_step(parts, spent))

  greedy <- greedy_step(parts)
  first <- list(columns = greedy, bound = NA_real_, settled = FALSE,
                message = NA_character_)
  for (made in list(greedy, NULL)) {
    first$columns <- made
    steps <- step_timer()
    solution <- search_step(parts$model, parts, unreachable_solver(), first,
                            NULL, spent, steps)
    expect_identical(steps$skipped(), "solve")
    expect_identical(solution$solver_message,
                     "time limit reached before the solver started")
    expect_identical(solution$status,
                     if (is.null(made)) "no_solution" else "feasible")
    if (!is.null(made)) {
      expect_equal(solution$objective, sum(greedy * parts$program$obj))
      expect_true(all(solution$features$met))
    }
  }
})

test_that("the greedy plan is given up when the time runs out while it is made", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 3)
  incidence <- cover_incidence(x$cover_by_atom,
                               x$problem$number_of_planning_units)
  greedy <- function(rounds_of_time) {
    greedy_plan(x$atom_costs, incidence, x$feature_atom_matrix,
                x$targets$value, x$targets$sense,
                time_left = function() {
                  rounds_of_time <<- rounds_of_time - 1
                  rounds_of_time
                })
  }
  expect_null(greedy(1))
  expect_identical(greedy(Inf),
                   greedy_plan(x$atom_costs, incidence, x$feature_atom_matrix,
                               x$targets$value, x$targets$sense))
})

test_that("neighbourhoods are re-solved in the search's place only after a slow relaxation with little time left", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 3)
  parts <- steps_parts(x)
  columns <- greedy_step(parts)
  relaxation <- list(columns = numeric(length(parts$program$obj)))
  settings <- plan_settings(quick_relaxation_seconds = 1,
                            root_node_relaxations = 10)
  cases <- data.frame(
    time_left = c(19, 21, 19, 19, 19),
    seconds = c(2, 2, 0.5, 2, 2),
    has_plan = c(TRUE, TRUE, TRUE, FALSE, TRUE),
    # A plan proven within the gap has nothing to improve.
    proven = c(FALSE, FALSE, FALSE, FALSE, TRUE),
    wanted = c(TRUE, FALSE, FALSE, FALSE, FALSE)
  )
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    first <- list(columns = if (case$has_plan) columns,
                  bound = if (case$proven) sum(columns * parts$program$obj)
                          else 0)
    relaxation$seconds <- case$seconds
    expect_identical(improvement_wanted(first, relaxation, case$time_left,
                                        1e-4, parts$program, settings),
                     case$wanted, label = paste("case", k))
  }
})

test_that("re-solving neighbourhoods stops when the time left is under a second, before any solve", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 3)
  parts <- steps_parts(x)
  columns <- greedy_step(parts)
  improved <- improved_plan(parts$program, parts$layout, parts$incidence,
                            columns, unreachable_solver(),
                            time_left = function() 0.9)
  expect_identical(attr(improved, "stopped"), "time")
  expect_identical(as.numeric(improved), columns)
})

# HiGHS on a clock of its own, which only the relaxation moves, by
# `relaxation_seconds`; it records the time limit of each solve.
clocked_highs <- function(time_limit, relaxation_seconds) {
  now <- 0
  limits <- list()
  solver <- solver_highs(time_limit = time_limit, gap = 0)
  solve <- solver$solve
  solver$solve <- function(program, options, start = NULL) {
    search <- any(program$integer)
    limits[[length(limits) + 1L]] <<- c(search = search,
                                        time_limit = options$time_limit)
    if (!search) now <<- now + relaxation_seconds
    solve(program, options, start)
  }
  list(solver = solver, clock = function() now,
       limits = function() do.call(rbind, limits))
}

test_that("each step gets what the steps before it left of the time limit", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 3)
  kept_back <- 1e-6 * length(x$atom_costs)
  cases <- list(
    # The relaxation uses up the limit: nothing after it starts.
    list(relaxation = 20, ready = TRUE,
         skipped = c("rounding", "start", "solve")),
    # With the worker still to start, the greedy plan comes first and is
    # the plan: no neighbourhood is re-solved, though the relaxation was
    # slow, and the search does not start.
    list(relaxation = 20, ready = FALSE,
         skipped = c("rounding", "improvement", "solve")),
    list(relaxation = 2, ready = TRUE, skipped = character(0))
  )
  for (case in cases) {
    clocked <- clocked_highs(10, case$relaxation)
    settings <- plan_settings(end_seconds_per_atom = 1e-6,
                              worker_ready = function() case$ready,
                              clock = clocked$clock)
    # A plan cut short by its time limit warns; that is not what is tested.
    plan <- without_gap_warnings(plan_with_settings(x, clocked$solver,
                                                    settings))
    label <- paste("relaxation", case$relaxation, "ready", case$ready)
    expect_identical(plan$skipped, case$skipped, label = label)
    limits <- clocked$limits()
    # The relaxation had its share of the limit less what the end keeps
    # back.
    expect_equal(limits[1, ],
                 c(search = 0,
                   time_limit = settings$relaxation_share * (10 - kept_back)),
                 label = label)
    if ("solve" %in% case$skipped) {
      expect_identical(nrow(limits), 1L, label = label)
      expect_identical(plan$solver_message,
                       "time limit reached before the solver started",
                       label = label)
    }
    if ("start" %in% case$skipped) {
      expect_identical(plan$status, "no_solution", label = label)
      expect_identical(plan$start_objective, NA_real_, label = label)
    } else {
      expect_true(plan$status %in% c("optimal", "feasible"), label = label)
      expect_true(all(plan$features$met), label = label)
      expect_lte(plan$objective, plan$start_objective + 1e-9, label = label)
    }
    # A search, when the plan is not proven first, has the rest.
    if (length(case$skipped) == 0L && nrow(limits) > 1L) {
      expect_equal(limits[2, ], c(search = 1, time_limit = 8 - kept_back),
                   tolerance = 0.01, label = label)
    }
  }
})

test_that("the model's layout says where the units, the atoms and the decisions' columns are", {
  x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 3)
  decided <- prepare_plan(x, list(protected = 1:5, budget = 40,
                                  penalty = 1))
  layout <- decided$layout
  labels <- decided$model$col_ids
  expect_identical(unique(labels[layout$units]), "pu")
  expect_identical(unique(labels[layout$atom_columns]), "ms_atom")
  expect_identical(unique(labels[layout$added$shortfall]), "shortfall")
  expect_identical(unique(labels[layout$added$boundary]), "boundary_pair")
  expect_identical(labels[layout$added$constant], "constant")
  expect_identical(sort(c(layout$base_columns, layout$atom_columns,
                          other_columns(layout))),
                   seq_along(labels))
  expect_identical(unique(decided$model$row_ids[layout$target_rows]),
                   "ms_feature_target")
})

test_that("the rows the decisions add are recorded by block, each with its own label", {
  x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 3)
  decided <- prepare_plan(x, list(budget = 40, penalty = 1,
                                  shortfall_objective = "largest"))
  layout <- decided$layout
  row_ids <- decided$model$row_ids
  labels <- c(largest = "largest_shortfall", budget = "budget",
              boundary = "boundary_pair_upper")
  for (block in names(labels)) {
    expect_identical(unique(row_ids[layout$added_rows[[block]]]),
                     labels[[block]], label = block)
  }
  builder_rows <- max(layout$target_rows)
  expect_identical(sort(unlist(layout$added_rows, use.names = FALSE)),
                   seq.int(builder_rows + 1L, length(row_ids)))
  expect_identical(decided$model$col_ids[layout$added$largest],
                   "largest_shortfall")
})

test_that("the relaxation's solver gets its share of the time left, without presolve", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 3)
  parts <- steps_parts(x)
  asked <- NULL
  recording <- new_solver(
    "Recording", "highs", list(gap = 1e-4, time_limit = 100, presolve = TRUE),
    takes_start = TRUE,
    solve = function(program, options, start = NULL) {
      asked <<- options[c("time_limit", "presolve")]
      list(status = "no_solution", columns = NULL, bound = NA_real_,
           solver_status = 13L, solver_message = "Time limit reached")
    }
  )
  for (share in c(0.9, 0.5)) {
    settings <- plan_settings(relaxation_share = share,
                              worker_ready = function() TRUE)
    first_plan(parts, recording, function() 40, step_timer(),
               settings = settings)
    expect_identical(asked, list(time_limit = share * 40, presolve = FALSE))
  }
})

test_that("the relaxation is solved by the interior point method under a penalty, unless the solver chooses", {
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 3)
  method <- NULL
  recording <- function(extra = list()) {
    new_solver(
      "Recording", "highs", list(gap = 1e-4, time_limit = 100, extra = extra),
      takes_start = TRUE,
      solve = function(program, options, start = NULL) {
        method <<- options$extra$solver
        list(status = "no_solution", columns = NULL, bound = NA_real_,
             solver_status = 13L, solver_message = "Time limit reached")
      }
    )
  }
  settings <- plan_settings(worker_ready = function() TRUE)
  for (case in list(list(penalty = 0, extra = list(), method = "simplex"),
                    list(penalty = 1, extra = list(), method = "ipm"),
                    list(penalty = 1, extra = list(solver = "simplex"),
                         method = "simplex"))) {
    parts <- prepare_plan(x, list(penalty = case$penalty))
    first_plan(parts, recording(case$extra), function() 40, step_timer(),
               settings = settings)
    expect_identical(method, case$method)
  }
})

test_that("the plan is the same whether or not the solver's worker was running", {
  # At a gap of 20% the rounded plan is proven at once on these landscapes,
  # and the greedy plan, made first while the worker starts, is cheaper.
  solver <- solver_highs(gap = 0.2, time_limit = Inf)
  for (seed in c(8, 15)) {
    x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = seed)
    plans <- lapply(c(TRUE, FALSE), function(ready) {
      plan_with_settings(x, solver,
                         plan_settings(worker_ready = function() ready))
    })
    label <- sprintf("seed %d", seed)
    expect_identical(plans[[2]]$selected_units, plans[[1]]$selected_units,
                     label = label)
    expect_identical(plans[[2]]$objective, plans[[1]]$objective,
                     label = label)
    expect_identical(plans[[1]]$status, "optimal", label = label)
  }
})
