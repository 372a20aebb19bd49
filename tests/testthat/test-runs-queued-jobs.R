# Jobs still queued once the others have taken every task: which chunks
# have nothing left, and the cancelling of such a job's future.

test_that("only chunks that took no task are idle, once every task is taken", {
  stage <- withr::local_tempdir()
  shared <- list(claims = file.path(stage, "claims"), count = 3L)
  dir.create(shared$claims)
  claim <- function(position, taker) {
    dir.create(file.path(shared$claims, position))
    if (!is.na(taker)) file.create(file.path(shared$claims, position, taker))
  }
  claim(1, 1)
  claim(3, 2)
  # Task 2 untaken: chunk 3 (or 4) may still take it.
  expect_null(idle_chunks(shared, 1:4))
  # Task 2's claim made, its taker not yet written: it may be chunk 3's.
  claim(2, NA)
  expect_null(idle_chunks(shared, 1:4))
  file.create(file.path(shared$claims, 2, 3))
  expect_identical(idle_chunks(shared, 1:4), 4L)
  expect_identical(idle_chunks(shared, c(1L, 2L)), integer(0))
})

test_that("a queued job's future is cancelled and collected as a job that made nothing", {
  # A cancelled future used to stay among future.batchtools' busy workers,
  # and the next call that waited for a free one failed on its missing log.
  skip_if_not_installed("future.batchtools")
  fake_future <- function(queued, fails = FALSE) {
    killed <- character(0)
    registry <- new.env()
    registry$file.dir <- tempfile("registry-")
    dir.create(registry$file.dir)
    registry$status <- data.frame(job.id = 1L, batch.id = "12")
    registry$cluster.functions <- list(
      listJobsQueued = function(reg) {
        if (fails) stop("squeue: error: slurm_load_jobs")
        if (queued) c("11", "12") else "11"
      },
      killJob = function(reg, batch.id) killed <<- c(killed, batch.id))
    future <- structure(new.env(), class = c("BatchtoolsSlurmFuture",
                                             "BatchtoolsFuture", "Future",
                                             "environment"))
    future$config <- list(reg = registry, jobid = data.frame(job.id = 1L))
    future$state <- "running"
    future$earlySignal <- FALSE
    list(future = future, killed = function() killed)
  }
  cases <- list(
    list(queued = TRUE, fails = FALSE, cancelled = TRUE),
    list(queued = FALSE, fails = FALSE, cancelled = FALSE),
    list(queued = TRUE, fails = TRUE, cancelled = FALSE)
  )
  for (case in cases) {
    fake <- fake_future(case$queued, case$fails)
    expect_identical(cancel_queued_job(fake$future), case$cancelled)
    expect_identical(fake$killed(), if (case$cancelled) "12" else character(0))
    expect_identical(dir.exists(fake$future$config$reg$file.dir), !case$cancelled)
    if (case$cancelled) {
      expect_true(future::resolved(fake$future))
      expect_identical(future::value(fake$future), integer(0))
    } else {
      expect_null(fake$future$result)
    }
  }
  # With the registries kept (future.delete = FALSE), so is this one.
  withr::local_options(future.delete = FALSE)
  fake <- fake_future(queued = TRUE)
  expect_true(cancel_queued_job(fake$future))
  expect_true(dir.exists(fake$future$config$reg$file.dir))
  # Not a batchtools future: nothing to cancel.
  expect_false(cancel_queued_job(future::future(1, lazy = TRUE)))
})
