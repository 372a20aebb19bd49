# Shares of a cluster run's tasks: a job that has made its own chunk
# takes the tasks no job has started, each task made once, the plans the
# same as in one process; a lost job loses only the task it was making.

share_landscape <- function() {
  simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 19)
}

share_scenarios <- function() {
  data.frame(name = c("a", "b", "c", "d"), targets = c(0.1, 0.2, 0.15, 0.25))
}

# Two multisession workers behind the batchtools stand-in, each a job
# that reads the stage, until the test ends.
local_shared_workers <- function(envir = parent.frame()) {
  local_batchtools_stand_in(envir)
  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old), envir = envir)
}

test_that("a job done with its chunk takes the tasks of another not started yet", {
  # Each job used to make its own chunk only: the job of a slow chunk made
  # it all while the job of a quick one had ended.
  skip_on_cran()
  skip_if_not_installed("future")
  x <- share_landscape()
  scenarios <- share_scenarios()
  solver <- solver_highs(gap = 0)
  alone <- run_scenarios(x, scenarios, solver)
  local_shared_workers()
  log <- withr::local_tempfile()
  released <- withr::local_tempfile()
  # "a", first of the first chunk, is held until "b", second of the same
  # chunk, has been started: only the other job can start it. That job
  # starts its own chunk ("c") once "a" has started.
  withr::local_options(quorvel.task_hook = function(label) {
    cat(label, "\t", Sys.getpid(), "\n", file = log, append = TRUE, sep = "")
    wait_for <- function(seen) {
      for (i in 1:600) if (seen()) break else Sys.sleep(0.1)
    }
    if (label == "scenario \"b\"") file.create(released)
    if (label == "scenario \"a\"") wait_for(function() file.exists(released))
    if (label == "scenario \"c\"") {
      wait_for(function() any(grepl("scenario \"a\"", readLines(log), fixed = TRUE)))
    }
  })
  run <- run_scenarios(x, scenarios, solver, chunk_size = 2)
  seen <- utils::read.delim(log, header = FALSE, quote = "",
                            col.names = c("scenario", "pid"))
  # Each scenario made once.
  expect_setequal(seen$scenario, sprintf("scenario \"%s\"", scenarios$name))
  expect_identical(nrow(seen), 4L)
  pid <- stats::setNames(seen$pid, seen$scenario)
  expect_false(pid[["scenario \"a\""]] == pid[["scenario \"b\""]])
  expect_identical(pid[["scenario \"b\""]], pid[["scenario \"d\""]])
  expect_identical(run$results$cost, alone$results$cost)
  expect_identical(lapply(run$plans, `[[`, "selected_units"),
                   lapply(alone$plans, `[[`, "selected_units"))
  expect_length(list.files(getOption("future.cache.path"), "^quorvel-inputs-"), 0L)
})

test_that("a job lost in its chunk loses only the task it was making", {
  # A lost job used to lose every plan of its chunk, those it had made too.
  skip_on_cran()
  skip_if_not_installed("future")
  x <- share_landscape()
  scenarios <- share_scenarios()
  solver <- solver_highs(gap = 0)
  alone <- run_scenarios(x, scenarios, solver)
  local_shared_workers()
  withr::local_options(quorvel.task_hook = function(label) {
    if (label == "scenario \"b\"") tools::pskill(Sys.getpid())
  })
  warning <- expect_warning(run <- run_scenarios(x, scenarios, solver,
                                                 chunk_size = 2),
                            class = "quorvel_lost_work")
  expect_identical(warning$lost, "\"b\"")
  expect_identical(run$results$status, c("optimal", "lost", "optimal", "optimal"))
  expect_identical(run$results$cost[-2], alone$results$cost[-2])
})

test_that("a Slurm job takes another task only with time left for it", {
  durations <- list(
    list("1-02:03:04", 93784), list("02:03:04", 7384), list("03:04", 184),
    list("0:00", 0), list("UNLIMITED", NA_real_), list("INVALID", NA_real_),
    list(NA_character_, NA_real_), list(character(0), NA_real_)
  )
  for (case in durations) {
    expect_identical(slurm_seconds(case[[1]]), case[[2]], label = toString(case[[1]]))
  }
  withr::with_envvar(c(SLURM_JOB_ID = NA), expect_identical(job_seconds_left(), NA_real_))
  # Twice the longest task and a minute.
  local_mocked_bindings(job_seconds_left = function() 100)
  expect_true(time_left_for(19))
  expect_false(time_left_for(20))
  local_mocked_bindings(job_seconds_left = function() NA_real_)
  expect_true(time_left_for(1e6))
})

test_that("on a batchtools backend the function each future runs is written once", {
  # Each job used to carry the function in its own file, with all it
  # holds: a replacement cost's model, 54 MB, once per job.
  skip_on_cran()
  skip_if_not_installed("future")
  local_batchtools_stand_in()
  held <- seq_len(1e5)
  run <- function(item) {
    list(item = item + length(held),
         staged = list.files(getOption("future.cache.path"), "^run\\.rds$",
                             recursive = TRUE))
  }
  values <- in_futures(list(1, 2, 3), run)
  expect_identical(vapply(values, `[[`, numeric(1), "item"), 1e5 + 1:3)
  for (value in values) expect_length(value$staged, 1L)
  expect_identical(list.files(getOption("future.cache.path"), recursive = TRUE), character(0))
  # A future elsewhere reads it from the stage.
  stage <- withr::local_tempdir()
  saveRDS(function(item) item * 2, file.path(stage, "f.rds"))
  expect_identical(staged_function(file.path(stage, "f.rds"))(4), 8)
  staged <- staged_function(file.path(stage, "f.rds"))
  expect_lt(length(serialize(staged, NULL)), 1e4)
})

test_that("a job that starts with every task taken ends without loading the package", {
  # A job queued behind the others used to load the package (and Matrix
  # with it, a second of a 2-CPU node) only to find nothing left.
  skip_on_cran()
  stage <- withr::local_tempdir()
  shared <- list(claims = file.path(stage, "claims"), count = 2L)
  dir.create(shared$claims)
  job <- function(untaken, shared) {
    list(untaken = untaken(shared), loaded = "Quorvel" %in% loadedNamespaces())
  }
  expect_identical(callr::r(job, list(any_task_untaken, shared)),
                   list(untaken = TRUE, loaded = FALSE))
  take_task(shared$claims, 1L, 1L)
  take_task(shared$claims, 2L, 2L)
  expect_identical(callr::r(job, list(any_task_untaken, shared)),
                   list(untaken = FALSE, loaded = FALSE))
  expect_identical(environment(made_in_chunk), baseenv())
})

test_that("a job makes its solves in its own R, the session in its worker", {
  # Each job used to start a worker process for its solves: a second to
  # start R and load the solver, and a copy of each model through a file.
  skip_on_cran()
  stage <- withr::local_tempdir()
  path <- file.path(stage, "run.rds")
  saveRDS(function(item) getOption("quorvel.solve_in_child"), path)
  in_job <- function(staged) list(staged(1), staged(2))
  expect_identical(callr::r(in_job, list(staged_function(path))),
                   list(FALSE, FALSE))
  # A job's own choice stays.
  expect_identical(callr::r(function(staged) {
    options(quorvel.solve_in_child = TRUE)
    staged(1)
  }, list(staged_function(path))), TRUE)
  # In the session that wrote it, the function as it is.
  assign(path, list(function(item) getOption("quorvel.solve_in_child")),
         envir = staged_cache)
  withr::defer(rm(list = path, envir = staged_cache))
  withr::local_options(quorvel.solve_in_child = NULL)
  expect_null(staged_function(path)(1))
})
