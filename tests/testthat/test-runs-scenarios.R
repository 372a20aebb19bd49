# Scenario runs: each row's plan is plan_multiscale() with that row's
# arguments; the same results on two workers; a resumed run re-solves
# nothing that was written.

scenario_landscape <- function() {
  simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 19)
}

scenario_table <- function() {
  scenarios <- data.frame(name = c("low", "mixed", "high", "too_much"),
                          merge = c(TRUE, FALSE, NA, TRUE),
                          gap = c(NA, 0, 0.5, NA),
                          target_type = c("proportion", "proportion",
                                          "proportion", "absolute"))
  scenarios$targets <- list(0.1, c(feature_4 = 0.2, feature_1 = 0.4,
                                   feature_2 = 0, feature_3 = 0.3),
                            0.3, 1e6)
  scenarios
}

test_that("each scenario is the plan of its arguments, its figures recounted", {
  x <- scenario_landscape()
  run <- run_scenarios(x, scenario_table(), solver_highs(gap = 0))
  results <- run$results
  expect_identical(results$scenario, c("low", "mixed", "high", "too_much"))
  expect_identical(names(run$plans), results$scenario)
  expect_identical(results$gap_asked, c(NA, 0, 0.5, NA))
  expect_identical(results$targets, scenario_table()$targets)

  proportions <- list(rep(0.1, 4), c(0.4, 0, 0.3, 0.2), rep(0.3, 4))
  for (k in 1:3) {
    plan <- run$plans[[k]]
    label <- results$scenario[k]
    expect_equal(plan$inputs$targets$value, proportions[[k]] * x$features$total,
                 label = label)
    expect_equal(plan$inputs$features$target, plan$inputs$targets$value, label = label)
    direct <- plan_multiscale(plan$inputs, solver_highs(gap = c(0, 0, 0.5)[k]),
                              merge = k != 2)
    expect_identical(plan$selected_units, direct$selected_units, label = label)
    covered <- vapply(x$cover_by_atom, function(v) any(v %in% plan$selected_units), TRUE)
    held <- colSums(as.matrix(x$feature_atom_matrix)[covered, , drop = FALSE])
    target <- plan$inputs$targets$value
    expect_equal(results$cost[k], sum(x$atom_costs[covered]), label = label)
    met <- held >= target - 1e-6 * pmax(1, target)
    expect_equal(results$relative_shortfall[k],
                 sum(ifelse(met, 0, (target - held) / target)), label = label)
    expect_identical(results$targets_met[k], sum(met), label = label)
    expect_identical(results$units[k], length(plan$selected_units), label = label)
    expect_identical(results$status[k], plan$status, label = label)
    expect_identical(results$gap[k], plan$gap, label = label)
  }
  expect_lte(results$gap[3], 0.5)
  expect_identical(results$status[4], "infeasible")
  expect_match(results$message[4], "No plan can meet the targets of 4 feature(s)",
               fixed = TRUE)
  expect_null(run$plans$too_much)
  expect_identical(as.data.frame(run), results)
})

test_that("planning decisions are scenario columns like any other argument", {
  x <- scenario_landscape()
  scenarios <- data.frame(name = c("plain", "compact", "without_1_2", "budget"),
                          penalty = c(NA, 0.5, NA, NA), budget = c(NA, NA, NA, 20))
  scenarios$locked_out <- list(NULL, NULL, 1:2, NULL)
  run <- run_scenarios(x, scenarios, solver_highs(gap = 0))
  args <- list(list(), list(penalty = 0.5), list(locked_out = 1:2), list(budget = 20))
  for (k in seq_along(args)) {
    direct <- do.call(plan_multiscale, c(list(x, solver_highs(gap = 0)), args[[k]]))
    label <- scenarios$name[k]
    expect_identical(run$plans[[k]]$selected_units, direct$selected_units, label = label)
    covered <- vapply(x$cover_by_atom, function(v) any(v %in% direct$selected_units), TRUE)
    expect_equal(run$results$cost[k], sum(x$atom_costs[covered]), label = label)
    expect_equal(run$results$objective[k], direct$objective, label = label)
    expect_equal(run$results$boundary[k], direct$boundary, label = label)
    features <- direct$features
    expect_equal(run$results$relative_shortfall[k], sum(features$shortfall / features$target),
                 label = label)
  }
  expect_false(any(1:2 %in% run$plans$without_1_2$selected_units))
  expect_gt(run$results$relative_shortfall[4], 0)
})

test_that("a scenario its decisions or targets rule out says why; the others are planned", {
  # A decision conflict used to stop the whole run.
  x <- scenario_landscape()
  solver <- solver_highs(gap = 0)
  cases <- list(
    planned = list(),
    in_and_out = list(locked_in = 1, locked_out = 1),
    over_budget = list(locked_in = 1, budget = 0),
    unreachable = list(locked_out = seq_len(nrow(x$units)))
  )
  scenarios <- data.frame(name = names(cases))
  for (argument in c("locked_in", "locked_out", "budget")) {
    scenarios[[argument]] <- unname(lapply(cases, `[[`, argument))
  }
  run <- run_scenarios(x, scenarios, solver)
  results <- run$results
  expect_identical(results$status, c("optimal", "decision_conflict",
                                     "decision_conflict", "infeasible"))
  refusals <- vapply(cases[-1], function(args) {
    tryCatch(do.call(plan_multiscale, c(list(x, solver), args)),
             quorvel_input_error = conditionMessage)
  }, character(1))
  expect_identical(results$message, unname(c(NA, refusals)))
  expect_identical(run$plans$planned$selected_units,
                   plan_multiscale(x, solver)$selected_units)
  expect_null(run$plans$in_and_out)
  # Every figure has its column, NA where it does not apply.
  expect_named(results, c("scenario", "locked_in", "locked_out", "budget",
                          "status", "cost", "objective", "gap", "bound",
                          "boundary", "relative_shortfall", "targets_met",
                          "units", "runtime", "resumed", "message"))
  expect_identical(results$objective[1], results$cost[1])
  expect_true(all(is.na(results[-1, c("cost", "objective", "boundary",
                                      "relative_shortfall", "units")])))
  x$boundary <- NULL
  expect_identical(run_scenarios(x, scenarios[1, ], solver)$results$boundary,
                   NA_real_)
})

test_that("scenario tables that cannot be planned are refused, naming the column", {
  x <- scenario_landscape()
  refused <- function(scenarios, message) {
    expect_error(run_scenarios(x, scenarios, solver_highs()), message,
                 fixed = TRUE, class = "quorvel_input_error")
  }
  refused(data.frame(name = "a", budgets = 3),
          paste0("scenarios has a column \"budgets\" that is not an argument of ",
                 "plan_multiscale() nor one of \"gap\", \"time_limit\", \"threads\", ",
                 "\"verbose\", \"targets\", \"target_type\", \"name\" or \"id\"."))
  refused(data.frame(name = "a", id = 1),
          "scenarios must name its rows in one column, \"name\" or \"id\", not both.")
  refused(data.frame(id = c(1, 2, 1)),
          "scenarios must name each scenario once: row 3 has the name \"1\", used before.")
  refused(data.frame(name = c("a", "b"), targets = c(0.2, 1.5)),
          paste0("scenarios$targets of scenario \"b\" must be proportions between 0 ",
                 "and 1: the target of feature \"feature_1\" is 1.5."))
  refused(data.frame(target_type = "absolute"),
          "scenarios has a column \"target_type\" but no column \"targets\".")
  refused(data.frame(name = "a", time_limit = -1),
          "In scenario \"a\": time_limit must be a positive number of seconds (or Inf).")
  refused(data.frame(name = c("a", "b"), solver = I(list(solver_highs(), "glpk"))),
          "scenarios$solver of scenario \"b\" must be a solver backend such as solver_highs() (got character).")
  refused(data.frame(), "scenarios must be a data frame with one row per scenario (got no rows).")
  for (chunk_size in list(0, -1, NA, "2", c(1, 2))) {
    expect_error(run_scenarios(x, data.frame(name = "a"), solver_highs(),
                               chunk_size = chunk_size),
                 "chunk_size must be NULL or a whole number of scenarios of at least 1.",
                 fixed = TRUE, class = "quorvel_input_error")
  }
})

test_that("a scenario run gives the same results on two multisession workers", {
  x <- scenario_landscape()
  scenarios <- scenario_table()[1:3, ]
  scenarios$solver <- list(solver_highs(gap = 0), solver_glpk(), solver_highs(gap = 0))
  sequential <- run_scenarios(x, scenarios)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  parallel <- run_scenarios(x, scenarios)
  # Two scenarios to one future, as a cluster's jobs would take them.
  chunked <- run_scenarios(x, scenarios, chunk_size = 2)
  # Everything but the times.
  untimed <- function(run) {
    run$results$runtime <- NULL
    run$plans <- lapply(run$plans, `[`, c("status", "objective", "bound", "gap",
                                          "selected_units", "atom_values",
                                          "features", "inputs"))
    run
  }
  expect_identical(untimed(parallel), untimed(sequential))
  expect_identical(untimed(chunked), untimed(sequential))
})

test_that("a scenario run leaves the session's random numbers as they were", {
  # Drawing the futures' streams used to leave the session on L'Ecuyer-CMRG,
  # so a seeded landscape made afterwards was another landscape.
  skip_if_not_installed("future.apply")
  x <- scenario_landscape()
  kind <- RNGkind()
  withr::defer(do.call(RNGkind, as.list(kind)))
  set.seed(11, kind = "Mersenne-Twister")
  stream <- .Random.seed
  landscape <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 1)
  run_scenarios(x, scenario_table()[1:2, ])
  expect_identical(.Random.seed, stream)
  expect_identical(RNGkind(), c("Mersenne-Twister", "Inversion", "Rejection"))
  expect_identical(simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 1),
                   landscape)
})

test_that("planning leaves a fresh session's generator and stream as they were", {
  # A fresh script has no .Random.seed: the futures' streams used to leave
  # it on L'Ecuyer-CMRG, and starting the solver's process (the first
  # solve of a session) drew from the caller's stream.
  skip_if_not_installed("future.apply")
  skip_if_not_installed("highs")
  after <- callr::r(function() {
    set.seed(1)
    draws <- runif(2)
    library(Quorvel)
    options(quorvel.solve_in_child = TRUE)
    x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 2)
    solver <- solver_highs()
    calls <- list(
      plan_multiscale = function() plan_multiscale(x, solver),
      # The package highs makes a stream, in a solve in this process or
      # when options are checked.
      plan_in_process = function() {
        options(quorvel.solve_in_child = FALSE)
        on.exit(options(quorvel.solve_in_child = TRUE))
        plan_multiscale(x, solver)
      },
      solver_highs = function() solver_highs(mip_heuristic_effort = 0.2),
      run_scenarios = function() {
        run_scenarios(x, data.frame(targets = c(0.1, 0.2)), solver)
      },
      alternative_plans = function() alternative_plans(x, 2, solver = solver),
      replacement_costs = function() replacement_costs(x, solver)
    )
    unseeded <- lapply(calls, function(f) {
      if (exists(".Random.seed", globalenv())) rm(".Random.seed", envir = globalenv())
      f()
      seeded <- exists(".Random.seed", globalenv())
      set.seed(1)
      list(seeded = seeded, kind = RNGkind(), draws = runif(2))
    })
    # The first solve of the session started the solver's process.
    set.seed(5)
    stream <- .Random.seed
    Quorvel:::end_solver_worker(Quorvel:::solver_worker_state$worker)
    plan_multiscale(x, solver)
    list(unseeded = unseeded, draws = draws,
         stream_kept = identical(.Random.seed, stream))
  })
  for (call in names(after$unseeded)) {
    expect_identical(after$unseeded[[call]],
                     list(seeded = FALSE,
                          kind = c("Mersenne-Twister", "Inversion", "Rejection"),
                          draws = after$draws),
                     label = call)
  }
  expect_true(after$stream_kept)
})

test_that("a resumed run reads what was written and solves only the rest", {
  x <- scenario_landscape()
  scenarios <- scenario_table()[1:3, ]
  dir <- tempfile("quorvel-resume-")
  on.exit(unlink(dir, recursive = TRUE))
  first <- run_scenarios(x, scenarios, solver_highs(gap = 0), dir = dir)
  files <- list.files(dir, full.names = TRUE)
  expect_length(files, 3)
  expect_false(any(first$results$resumed))

  # Mark the records of "low" and "high": a re-solve would overwrite the
  # mark. Drop the record of "mixed", and leave a half-written temporary
  # file and an unreadable record behind as a crash would.
  marked <- grep("^(low|high)-", basename(files))
  for (file in files[marked]) {
    record <- readRDS(file)
    record$figures$cost <- -1
    saveRDS(record, file)
  }
  mixed <- files[grep("^mixed-", basename(files))]
  unlink(mixed)
  writeLines("half", file.path(dir, paste0(".", basename(mixed), ".1.tmp")))

  second <- run_scenarios(x, scenarios, solver_highs(gap = 0), dir = dir)
  expect_identical(second$results$resumed, c(TRUE, FALSE, TRUE))
  expect_identical(second$results$cost, c(-1, first$results$cost[2], -1))
  expect_true(file.exists(mixed))

  # A changed scenario or changed inputs are planned anew; an unreadable
  # record is solved again.
  writeLines("not a record", files[grep("^low-", basename(files))])
  scenarios$targets[[3]] <- 0.35
  third <- run_scenarios(x, scenarios, solver_highs(gap = 0), dir = dir)
  expect_identical(third$results$resumed, c(FALSE, TRUE, FALSE))
  expect_identical(third$results$cost[1], first$results$cost[1])
  x$atom_costs[1] <- x$atom_costs[1] + 1
  fourth <- run_scenarios(x, scenarios, solver_highs(gap = 0), dir = dir)
  expect_false(any(fourth$results$resumed))
})

test_that("a resumed run plans anew when anything its plans read has changed", {
  # The digest used to cover the model's five inputs only: a plan read back
  # after a change of boundary or unit names was the old one, and a file
  # copied over another scenario's was read as that scenario.
  x <- scenario_landscape()
  x$units$name <- sprintf("unit %d", seq_len(nrow(x$units)))
  scenarios <- data.frame(name = c("compact", "by_name"), penalty = c(0.5, NA))
  scenarios$locked_in <- list(NULL, "unit 3")
  solver <- solver_highs(gap = 0)
  dir <- tempfile("quorvel-resume-")
  on.exit(unlink(dir, recursive = TRUE))
  run <- function(x) run_scenarios(x, scenarios, solver, dir = dir)
  figures <- function(run) {
    list(run$results[c("cost", "boundary", "units")],
         lapply(run$plans, `[[`, "selected_units"))
  }
  first <- run(x)
  changes <- list(
    boundary = function(x) {
      x$boundary <- 10 * x$boundary
      x
    },
    unit_names = function(x) {
      x$units$name <- rev(x$units$name)
      x
    }
  )
  for (change in names(changes)) {
    changed <- changes[[change]](x)
    again <- run(changed)
    expect_identical(again$results$resumed, c(FALSE, FALSE), label = change)
    expect_identical(figures(again),
                     figures(run_scenarios(changed, scenarios, solver)),
                     label = change)
    expect_false(identical(figures(again), figures(first)), label = change)
    expect_true(all(run(changed)$results$resumed), label = change)
  }

  # A file copied over another scenario's.
  unlink(dir, recursive = TRUE)
  run(x)
  files <- list.files(dir, full.names = TRUE)
  file.copy(files[startsWith(basename(files), "compact-")],
            files[startsWith(basename(files), "by_name-")], overwrite = TRUE)
  copied <- run(x)
  expect_identical(copied$results$resumed, c(TRUE, FALSE))
  expect_identical(figures(copied), figures(first))
})

test_that("long runs show one progress bar by default in an interactive session", {
  skip_if_not_installed("progressr")
  x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 3)
  solver <- solver_highs(gap = 0)
  runs <- list(
    replacement_costs = function() replacement_costs(x, solver),
    alternative_plans = function() {
      alternative_plans(x, n = 2, within = 1, solver = solver)
    },
    run_scenarios = function() {
      run_scenarios(x, data.frame(targets = c(0.2, 0.3)), solver)
    },
    boundary_tradeoff = function() {
      boundary_tradeoff(x, penalties = c(0, 1), solver = solver)
    }
  )
  # The bars a run draws: each ends at 100%, on the message stream.
  bars <- function(run) {
    shown <- utils::capture.output(invisible(run()), type = "message")
    sum(lengths(regmatches(shown, gregexpr("100%", shown, fixed = TRUE))))
  }
  # progressr draws nothing unless enabled, which it is by default only in
  # an interactive session; quorvel.progress stands for interactive().
  withr::local_options(progressr.enable = TRUE)
  for (name in names(runs)) {
    run <- runs[[name]]
    withr::with_options(list(quorvel.progress = TRUE), {
      expect_identical(bars(run), 1L, label = name)
      # A with_progress() around the call shows it already: one bar.
      expect_identical(bars(function() progressr::with_progress(run())), 1L,
                       label = name)
    })
    withr::with_options(list(quorvel.progress = FALSE),
                        expect_identical(bars(run), 0L, label = name))
  }
})

test_that("long runs give the same figures with their progress shown or not", {
  skip_if_not_installed("progressr")
  solver <- solver_highs(gap = 0)
  # The figures of each run, without the seconds its solves took.
  figures <- function(table) table[!names(table) %in% c("runtime", "seconds")]
  runs <- list(
    alternative_plans = function() {
      x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 3)
      portfolio <- alternative_plans(x, n = 3, within = 0.5, differ = 0.5,
                                     solver = solver)
      list(portfolio$summary, lapply(portfolio$plans, `[[`, "selected_units"))
    },
    replacement_costs = function() {
      x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 3)
      figures(replacement_costs(x, solver)$units)
    },
    run_scenarios = function() {
      x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 3)
      figures(run_scenarios(x, data.frame(targets = c(0.2, 0.3)), solver)$results)
    },
    boundary_tradeoff = function() {
      x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 3)
      tradeoff <- boundary_tradeoff(x, penalties = c(0, 1), solver = solver)
      attr(tradeoff, "plans") <- NULL
      figures(tradeoff)
    }
  )
  # Progress shown (as in an interactive session) but drawn nowhere.
  withr::local_options(progressr.enable = TRUE,
                       progressr.handlers = list(progressr::handler_void))
  for (name in names(runs)) {
    shown <- withr::with_options(list(quorvel.progress = TRUE), runs[[name]]())
    hidden <- withr::with_options(list(quorvel.progress = FALSE), runs[[name]]())
    expect_identical(shown, hidden, label = name)
  }
})

test_that("scenarios the total time limit leaves no time for are reported as not done", {
  x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 3)
  scenarios <- data.frame(name = c("low", "mid", "high"),
                          targets = c(0.1, 0.2, 0.3))
  solver <- solver_highs(gap = 0)
  dir <- withr::local_tempdir()
  none <- run_scenarios(x, scenarios, solver, dir = dir, total_time_limit = 0)
  expect_identical(none$results$status, rep("not_done", 3))
  expect_identical(none$results$message,
                   rep("Not planned: the total time limit (total_time_limit) ran out first.", 3))
  expect_true(all(is.na(none$results$cost)))
  expect_identical(none$results$runtime, rep(0, 3))
  expect_true(all(vapply(none$plans, is.null, logical(1))))
  expect_length(list.files(dir), 0L)

  # Readings at 10, 20, 30, ... s: the deadline is 35 s, the first
  # scenario is started at 20 s and its solver given the 5 s left at 30 s;
  # at 40 s the next finds the time gone. The plan made is kept, the
  # others are not done.
  local({
    local_stepping_clock(10)
    some <- run_scenarios(x, scenarios, solver, dir = dir,
                          total_time_limit = 25)
    expect_identical(some$results$status[2:3], rep("not_done", 2))
    expect_true(some$results$status[1] %in% c("optimal", "feasible"))
    expect_false(is.null(some$plans$low))
  })
  # A plan whose time limit the total cut is not written: a later run
  # with the same dir plans every scenario.
  again <- run_scenarios(x, scenarios, solver, dir = dir)
  expect_identical(again$results$resumed, rep(FALSE, 3))
  expect_identical(again$results$status, rep("optimal", 3))
  expect_identical(run_scenarios(x, scenarios, solver, dir = dir)$results$resumed,
                   rep(TRUE, 3))
  expect_error(run_scenarios(x, scenarios, solver, total_time_limit = -1),
               "total_time_limit must be a number of seconds, at least 0, or Inf (got -1).",
               fixed = TRUE, class = "quorvel_input_error")
})

test_that("a worker that dies loses its own plans only, named, and dir resumes them", {
  # A dead worker used to stop the run with the backend's error alone,
  # naming no scenario and throwing away every plan made.
  skip_if_not_installed("future")
  x <- scenario_landscape()
  scenarios <- scenario_table()[1:3, ]
  solver <- solver_highs(gap = 0)
  sequential <- run_scenarios(x, scenarios, solver)
  # future keeps a dead worker in its cluster: each run gets new workers.
  workers <- function() future::plan(future::multisession, workers = 2)
  old <- workers()
  withr::defer(future::plan(old))
  dies_on <- function(label) {
    function(task) if (grepl(label, task, fixed = TRUE)) tools::pskill(Sys.getpid())
  }
  withr::local_options(quorvel.task_hook = dies_on("scenario \"high\""))
  warning <- expect_warning(run <- run_scenarios(x, scenarios, solver),
                            class = "quorvel_lost_work")
  expect_true(startsWith(conditionMessage(warning), paste0(
    "Lost 1 of 3 scenarios: \"high\". The other plans are in the result, ",
    "the lost ones with status \"lost\"; give dir to keep the plans made ",
    "across calls and plan only the lost ones again.\nThe backend said: ")))
  expect_identical(run$results$status,
                   c(sequential$results$status[1:2], "lost"))
  expect_identical(run$results$cost[1:2], sequential$results$cost[1:2])
  expect_identical(run$plans$mixed$selected_units,
                   sequential$plans$mixed$selected_units)
  expect_null(run$plans$high)
  expect_true(startsWith(run$results$message[3],
                         "Lost: its worker stopped before the plan came back"))

  dir <- withr::local_tempdir()
  workers()
  error <- expect_error(run_scenarios(x, scenarios, solver, dir = dir),
                        class = "quorvel_lost_work")
  expect_identical(error$lost, "\"high\"")
  expect_true(startsWith(conditionMessage(error), paste0(
    "Lost 1 of 3 scenarios: \"high\". The plans made are written in dir: ",
    "call run_scenarios() again with the same dir to plan only the lost ",
    "ones.\nThe backend said: ")))
  expect_s3_class(error$parent, "FutureError")
  # The dead worker's claim is stale: the next run plans "high" again.
  expect_length(list.files(dir, "^high-.*\\.claim$"), 1L)
  workers()
  withr::local_options(quorvel.task_hook = NULL)
  resumed <- run_scenarios(x, scenarios, solver, dir = dir)
  expect_identical(resumed$results$resumed, c(TRUE, TRUE, FALSE))
  expect_identical(resumed$results$cost, sequential$results$cost)
  expect_length(list.files(dir, "\\.claim$"), 0L)

  # The other long runs that make their plans the same way.
  cases <- list(
    list(label = "alternative plan 2",
         call = function() alternative_plans(x, 3, solver = solver),
         message = paste0("Lost 1 of 3 alternative plans: alternative plan 2. The ",
                          "plans made before it are not kept: call ",
                          "alternative_plans() again.\nThe backend said: ")),
    list(label = "the plan",
         call = function() replacement_costs(x, solver),
         message = paste0("Lost 1 of 1 plans: the plan the replacement costs are ",
                          "measured from. Call replacement_costs() again, or give ",
                          "it the plan (plan =).\nThe backend said: "))
  )
  for (case in cases) {
    workers()
    withr::local_options(quorvel.task_hook = dies_on(case$label))
    expect_error(case$call(), case$message, fixed = TRUE,
                 class = "quorvel_lost_work", label = case$label)
  }
})

test_that("a worker killed mid-write leaves only a temporary file, and the plan is made again", {
  # A record is written to a temporary file, then renamed: a kill half-way
  # through leaves no half record under the name a run reads.
  skip_on_cran()
  skip_if_not_installed("future")
  x <- scenario_landscape()
  scenarios <- scenario_table()[1:3, ]
  solver <- solver_highs(gap = 0)
  sequential <- run_scenarios(x, scenarios, solver)
  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old))
  dir <- withr::local_tempdir()
  withr::local_options(quorvel.record_write_pause = function(temporary) {
    if (startsWith(basename(temporary), ".mixed-")) tools::pskill(Sys.getpid())
  })
  error <- expect_error(run_scenarios(x, scenarios, solver, dir = dir,
                                      chunk_size = 1),
                        class = "quorvel_lost_work")
  expect_identical(error$lost, "\"mixed\"")
  expect_length(list.files(dir, "^mixed-.*\\.rds$"), 0L)
  half <- list.files(dir, "^\\.mixed-.*\\.tmp$", all.files = TRUE, full.names = TRUE)
  expect_length(half, 1L)
  expect_gt(file.size(half), 0)
  expect_error(readRDS(half))
  future::plan(future::multisession, workers = 2)
  withr::local_options(quorvel.record_write_pause = NULL)
  resumed <- run_scenarios(x, scenarios, solver, dir = dir)
  expect_identical(resumed$results$resumed, c(TRUE, FALSE, TRUE))
  expect_identical(resumed$results$cost, sequential$results$cost)
  expect_identical(readRDS(resumed$files[["mixed"]])$figures$cost,
                   sequential$results$cost[2])
})

test_that("a run waits for the scenarios another live process plans in dir", {
  # A second session with the same dir used to plan again what the first
  # was still planning.
  skip_if_not_installed("callr")
  x <- scenario_landscape()
  scenarios <- scenario_table()[1:2, ]
  solver <- solver_highs(gap = 0)
  dir <- withr::local_tempdir()
  go <- tempfile("quorvel-go-")
  withr::defer(unlink(go))
  first <- callr::r_bg(function(x, scenarios, dir, go) {
    options(quorvel.task_hook = function(label) {
      if (grepl("mixed", label)) while (!file.exists(go)) Sys.sleep(0.05)
    })
    Quorvel::run_scenarios(x, scenarios, Quorvel::solver_highs(gap = 0),
                           dir = dir)$results
  }, list(x, scenarios, dir, go))
  withr::defer(first$kill())
  while (first$is_alive() && length(list.files(dir, "^mixed-.*\\.claim$")) == 0L) {
    Sys.sleep(0.05)
  }
  planned <- character(0)
  withr::local_options(quorvel.task_hook = function(label) planned <<- c(planned, label),
                       quorvel.claim_poll = 0.05)

  claimed <- run_scenarios(x, scenarios, solver, dir = dir, wait = FALSE)
  expect_identical(claimed$results$status[2], "claimed")
  expect_identical(claimed$results$resumed, c(TRUE, FALSE))
  expect_true(startsWith(claimed$results$message[2],
                         sprintf("Being planned by process %d on ", first$get_pid())))
  expect_true(endsWith(claimed$results$message[2], paste0(
    ": call again with the same dir once it ends, or with wait = TRUE.")))

  # The first process is let go once this one is waiting.
  local_mocked_bindings(claim_pause = function(seconds) {
    file.create(go)
    Sys.sleep(seconds)
  })
  waited <- run_scenarios(x, scenarios, solver, dir = dir)
  first$wait()
  expect_identical(waited$results$resumed, c(TRUE, TRUE))
  expect_identical(planned, character(0))
  expect_identical(waited$results$cost, first$get_result()$cost)

  # A claim whose process is gone is released and its scenario planned.
  mixed <- list.files(dir, "^mixed-.*\\.rds$", full.names = TRUE)
  unlink(mixed)
  saveRDS(list(host = Sys.info()[["nodename"]], pid = first$get_pid(),
               job = NA_character_, since = Sys.time()),
          sub("\\.rds$", ".claim", mixed))
  again <- run_scenarios(x, scenarios, solver, dir = dir)
  expect_identical(again$results$resumed, c(TRUE, FALSE))
  expect_identical(planned, "scenario \"mixed\"")
  expect_length(list.files(dir, "\\.claim$"), 0L)
  expect_error(run_scenarios(x, scenarios, solver, wait = NA),
               "wait must be TRUE or FALSE.", fixed = TRUE,
               class = "quorvel_input_error")
})

test_that("jobs sent to a batchtools backend get USER, or a clear refusal", {
  # Under R CMD check the package is loaded from the check's own library,
  # which the library check rightly finds no job's R would see; the suite
  # (make test) runs this.
  skip_on_cran()
  # Without USER, batchtools never saw the finished jobs and the run
  # stopped with an expiration.
  x <- scenario_landscape()
  scenarios <- data.frame(name = "a", targets = 0.1)
  solver <- solver_highs(gap = 0)
  backend <- structure(function(...) NULL,
                       class = c("batchtools_slurm", "batchtools", "future",
                                 "function"))
  # The jobs' R finds the libraries of this one, whichever way this
  # session was given them (R CMD check gives its own library to this
  # session alone).
  local_mocked_bindings(
    future_backend = function() backend,
    job_library_paths = function() normalizePath(.libPaths(), mustWork = FALSE)
  )
  withr::local_envvar(USER = "")
  seen <- NULL
  withr::local_options(quorvel.task_hook = function(label) seen <<- Sys.getenv("USER"))
  run_scenarios(x, scenarios, solver)
  expect_identical(seen, Sys.info()[["effective_user"]])
  expect_identical(Sys.getenv("USER"), "")
  local({
    local_mocked_bindings(effective_user = function() "unknown")
    expect_error(run_scenarios(x, scenarios, solver),
                 paste0("The environment variable USER is not set and the ",
                        "effective user cannot be read: batchtools finds the ",
                        "jobs by USER. Set it (Sys.setenv(USER = \"name\")) ",
                        "before the run."),
                 fixed = TRUE, class = "quorvel_job_environment_error")
  })
  library <- normalizePath(dirname(system.file(package = "Quorvel")))
  # Jobs whose R has only R's own library.
  skip_if(library %in% normalizePath(.Library))
  local_mocked_bindings(job_library_paths = function() normalizePath(.Library))
  expect_error(run_scenarios(x, scenarios, solver),
               paste0("Quorvel is loaded from the library ", library,
                      ", which the jobs' R does not find: set R_LIBS=", library,
                      " in the environment before starting R (or in the job ",
                      "template)."),
               fixed = TRUE, class = "quorvel_job_environment_error")
})

test_that("prune_runs() removes the records not kept, what is older, stale claims", {
  x <- scenario_landscape()
  solver <- solver_highs(gap = 0)
  dir <- normalizePath(withr::local_tempdir())
  old <- run_scenarios(x, scenario_table()[1:3, ], solver, dir = dir)
  new <- run_scenarios(x, scenario_table()[1:2, ], solver, dir = dir)
  expect_identical(new$files[["low"]], old$files[["low"]])
  # What a crash and a cluster backend leave behind, and a file of the
  # planner's own.
  registry <- file.path(dir, ".future", "20260101_000000-abc", "jobs")
  dir.create(registry, recursive = TRUE)
  saveRDS(list(), file.path(dirname(registry), "registry.rds"))
  temporary <- file.path(dir, paste0(".", basename(new$files[["low"]]), ".123.tmp"))
  writeLines("half", temporary)
  stale <- sub("\\.rds$", ".claim", new$files[["mixed"]])
  saveRDS(list(host = Sys.info()[["nodename"]], pid = Sys.getpid(),
               job = NA_character_, since = Sys.time()), stale)
  notes <- file.path(dir, "notes.txt")
  writeLines("mine", notes)

  removed <- prune_runs(dir, keep = new)
  expect_identical(removed$path, c(stale, old$files[["high"]]))
  expect_identical(removed$kind, c("claim", "record"))
  expect_identical(removed$reason, c("stale", "not kept"))
  expect_true(all(file.exists(c(new$files, temporary, registry, notes))))
  expect_identical(run_scenarios(x, scenario_table()[1:2, ], solver,
                                 dir = dir)$results$resumed, c(TRUE, TRUE))

  a_day_ago <- Sys.time() - 86400
  Sys.setFileTime(c(new$files[["low"]], temporary,
                    file.path(dirname(registry), "registry.rds")), a_day_ago)
  older <- prune_runs(dir, older_than = 0.5)
  expect_identical(older$path, c(new$files[["low"]], temporary, dirname(registry)))
  expect_identical(older$kind, c("record", "temporary", "registry"))
  expect_true(all(file.exists(c(new$files[["mixed"]], notes))))
  expect_identical(nrow(prune_runs(dir, older_than = as.Date("2000-01-01"))), 0L)

  refusals <- list(
    list(list(file.path(dir, "none")),
         sprintf("dir must be the path of an existing directory (got \"%s\").",
                 file.path(dir, "none"))),
    list(list(dir, keep = "low"),
         "keep must be a scenario run from run_scenarios() or a list of them (got character)."),
    list(list(dir, older_than = -1),
         "older_than must be a date, a date-time or a number of days, at least 0 (got -1).")
  )
  for (refusal in refusals) {
    expect_error(do.call(prune_runs, refusal[[1]]), refusal[[2]], fixed = TRUE,
                 class = "quorvel_input_error")
  }
})

test_that("jobs read the inputs written once beside the registries, not each its own copy", {
  # Each job used to carry the inputs in its own globals: a sweep wrote
  # them once per job.
  skip_on_cran()
  skip_if_not_installed("future")
  x <- scenario_landscape()
  scenarios <- data.frame(name = c("a", "b", "c"), targets = c(0.1, 0.2, 0.1))
  solver <- solver_highs(gap = 0)
  alone <- run_scenarios(x, scenarios, solver)
  local_batchtools_stand_in()
  # What each job is given: the task's inputs as it reaches the plan.
  given <- list()
  planned <- plan_task
  local_mocked_bindings(plan_task = function(task) {
    given[[length(given) + 1L]] <<- task$inputs
    planned(task)
  })
  staged <- run_scenarios(x, scenarios, solver, chunk_size = 1)
  expect_length(given, 3L)
  for (inputs in given) {
    expect_s3_class(inputs, "quorvel_staged_inputs")
    expect_lt(length(serialize(inputs, NULL)), length(serialize(x, NULL)) / 4)
  }
  expect_identical(staged$results$cost, alone$results$cost)
  expect_identical(lapply(staged$plans, `[[`, "selected_units"),
                   lapply(alone$plans, `[[`, "selected_units"))
  # Removed once the run ends.
  expect_length(list.files(getOption("future.cache.path"), "^quorvel-inputs-"), 0L)

  # Each element written once for every task that has it: the scenarios
  # share all but their targets (`targets` and the `features` table), and
  # "a" and "c" share those too.
  tasks <- lapply(scenario_rows(x, scenarios, solver, unit_count(x)), function(row) {
    list(inputs = row$inputs, args = row$args, label = row$id)
  })
  stage <- withr::local_tempdir()
  written <- staged_tasks(tasks, stage)
  expect_length(list.files(stage), length(x) + 2L)
  expect_identical(written[[1]]$inputs$paths, written[[3]]$inputs$paths)
  expect_identical(task_inputs(written[[2]]$inputs), tasks[[2]]$inputs)
})

test_that("by default a run makes one future per worker, each planning its share", {
  # Every scenario used to be a future of its own, and on a cluster a job.
  skip_on_cran()
  skip_if_not_installed("future")
  x <- scenario_landscape()
  scenarios <- data.frame(name = c("a", "b", "c", "d"), targets = c(0.1, 0.2, 0.15, 0.25))
  solver <- solver_highs(gap = 0)
  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old))
  log <- withr::local_tempfile()
  withr::local_options(quorvel.task_hook = function(label) {
    cat(label, "\t", Sys.getpid(), "\n", file = log, append = TRUE, sep = "")
  })
  run <- run_scenarios(x, scenarios, solver)
  expect_identical(run$results$status, rep("optimal", 4))
  seen <- utils::read.delim(log, header = FALSE, quote = "",
                            col.names = c("scenario", "pid"))
  seen <- seen[order(seen$scenario), ]
  expect_identical(seen$scenario, c("scenario \"a\"", "scenario \"b\"",
                                    "scenario \"c\"", "scenario \"d\""))
  # "a" and "b" in one future, "c" and "d" in the other.
  expect_identical(seen$pid[1], seen$pid[2])
  expect_identical(seen$pid[3], seen$pid[4])
  expect_false(seen$pid[1] == seen$pid[3])
  expect_identical(chunk_positions(5L, NULL), list(`1` = 1:3, `2` = 4:5))
  future::plan(future::sequential)
  expect_identical(chunk_positions(3L, NULL), list(`1` = 1:3))
  expect_identical(unname(chunk_positions(3L, 1L)), list(1L, 2L, 3L))
})

test_that("a lost job's error gives the scheduler's word on it", {
  # A job whose node failed left no word of it in its log: the error said
  # only that batchtools found the job expired.
  skip_on_cran()
  skip_if_not_installed("future")
  x <- scenario_landscape()
  scenarios <- scenario_table()[1:3, ]
  solver <- solver_highs(gap = 0)
  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old))
  withr::local_options(quorvel.task_hook = function(label) {
    if (grepl("high", label, fixed = TRUE)) tools::pskill(Sys.getpid())
  })
  local({
    local_mocked_bindings(scheduler_state = function(future) {
      "Slurm job 7: NODE_FAIL (NodeDown)"
    })
    error <- expect_error(run_scenarios(x, scenarios, solver, chunk_size = 1,
                                        dir = withr::local_tempdir()),
                          class = "quorvel_lost_work")
    expect_true(endsWith(conditionMessage(error),
                         "\nThe scheduler said: Slurm job 7: NODE_FAIL (NodeDown)"))
  })
  # A job its memory limit stopped: the error says so in words.
  future::plan(future::multisession, workers = 2)
  local({
    local_mocked_bindings(scheduler_state = function(future) {
      "Slurm job 8: OUT_OF_MEMORY (OutOfMemory)"
    })
    error <- expect_error(run_scenarios(x, scenarios, solver, chunk_size = 1,
                                        dir = withr::local_tempdir()),
                          class = "quorvel_lost_work")
    expect_true(endsWith(conditionMessage(error), paste0(
      "\nThe scheduler said: Slurm job 8: OUT_OF_MEMORY (OutOfMemory)",
      "\nA job ran out of the memory it asked for: give the jobs more ",
      "(the memory of the backend's resources).")))
  })

  # Slurm's record of the job, read with scontrol (a stand-in here).
  bin <- withr::local_tempdir()
  writeLines(c("#!/bin/sh",
               paste("echo 'JobId=12 JobName=quorvel-1 JobState=NODE_FAIL",
                     "Reason=NodeDown Dependency=(null) Requeue=0 Restarts=0'")),
             file.path(bin, "scontrol"))
  Sys.chmod(file.path(bin, "scontrol"), "755")
  withr::local_path(bin)
  job <- structure(list(config = list(
    reg = list(status = data.frame(job.id = 1:2, batch.id = c("11", "12"))),
    jobid = data.frame(job.id = 2L))),
    class = c("BatchtoolsSlurmFuture", "BatchtoolsFuture", "Future"))
  expect_identical(scheduler_state(job), "Slurm job 12: NODE_FAIL (NodeDown)")
  expect_null(scheduler_state(structure(list(), class = "MultisessionFuture")))
})
