# Jobs still queued once the others have taken every task. The jobs of a
# shared run (see in_shared_futures()) take each other's tasks, so once
# every task is taken, a job that took none has nothing left to make. One
# still queued would wait for a CPU, as long as the queue holds it, only
# to find that out and end, and the session would wait for it all that
# time: on a busy cluster, hours for nothing. Such a job is cancelled
# while it is queued, and its value is that of a job that made nothing.

# The chunks among `chunks` that took no task, once every task of `shared`
# is taken and each claim names its taker; NULL until then (a claim's
# directory is made a moment before its taker is written in it, and
# until then which job took the task cannot be told).
idle_chunks <- function(shared, chunks) {
  if (any_task_untaken(shared)) return(NULL)
  takers <- vapply(seq_len(shared$count), claim_taker, integer(1),
                   claims = shared$claims)
  if (anyNA(takers)) return(NULL)
  setdiff(chunks, takers)
}

# Cancels the job of batchtools `future` when the scheduler still has it
# queued: TRUE when cancelled. Only a job whose cluster functions can list
# the queued jobs and kill one is cancelled; when the scheduler cannot
# say, or the job has started, it is left to run (it finds nothing left
# and ends by itself).
cancel_queued_job <- function(future) {
  if (!inherits(future, "BatchtoolsFuture") || !is.null(future$result)) {
    return(FALSE)
  }
  registry <- future$config$reg
  scheduler <- registry$cluster.functions
  job <- scheduler_job(future)
  if (is.na(job) || !is.function(scheduler$listJobsQueued) ||
      !is.function(scheduler$killJob)) {
    return(FALSE)
  }
  quiet <- options(batchtools.verbose = FALSE)
  on.exit(options(quiet), add = TRUE)
  cancelled <- tryCatch({
    queued <- job %in% scheduler$listJobsQueued(registry)
    if (queued) scheduler$killJob(registry, job)
    queued
  }, error = function(e) FALSE)
  if (!cancelled) return(FALSE)
  # future.batchtools counts the future as a busy worker until it has
  # collected it, and would look for the log of a job that never ran: with
  # the value of a job that made nothing, it collects the future as
  # finished. The job's registry holds nothing but its script, so it goes
  # unless the registries are kept.
  future$result <- future::FutureResult(value = integer(0))
  future$state <- "finished"
  if (!isFALSE(getOption("future.delete", TRUE))) {
    unlink(registry$file.dir, recursive = TRUE)
  }
  TRUE
}
