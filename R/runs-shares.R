# Shares of tasks that even out between a cluster's jobs. Chunks of a
# sweep are of uneven work (one solve takes a fifth of a second, the next
# three seconds), and a job that finishes its chunk early leaves its CPU to
# the queue while another job still has half of its own to make: 4 chunks
# of 6 on a node of 2 CPUs ran as two rounds of jobs, the second waiting
# for the slowest of the first. So the tasks are written once to the stage
# directory, and each job, once its own chunk is made, takes the tasks no
# job has started yet, the last first (those the last chunk's job would
# reach last, or not at all if it has not started). A task is taken by
# creating its claim directory in the stage, which only one process can
# do, so no task is made twice; a job started after its chunk was taken
# finds nothing left and ends, without loading the package, and one still
# queued once every task is taken is cancelled (see cancel_queued_job()).
# Each record is written to the stage as soon as it is made, so a job lost
# later loses only the task it was making.
# Which job makes a task changes nothing of its plan: the values are the
# same as in one process.

# The values of `run` applied to each of `tasks`, `chunk_size` tasks to a
# future as in_futures() makes them, the futures taking each other's tasks
# not started yet through the claims in `stage`. A task lost with the
# future that was making it is a lost_task() in the value.
in_shared_futures <- function(tasks, run, chunk_size, stage) {
  if (length(tasks) == 0L) return(list())
  restore <- saved_random_stream()
  on.exit(restore(), add = TRUE)
  restore_environment <- with_job_environment(future_backend())
  on.exit(restore_environment(), add = TRUE)
  finalize <- options(future.finalize = FALSE)
  on.exit(options(finalize), add = TRUE)
  shared <- list(tasks = file.path(stage, "tasks.rds"),
                 run = file.path(stage, "run.rds"),
                 claims = file.path(stage, "claims"),
                 made = file.path(stage, "made"),
                 count = length(tasks))
  saveRDS(tasks, shared$tasks)
  saveRDS(run, shared$run)
  # A future run in this process takes the tasks as they are (their hooks'
  # environments this session's), not a copy read back.
  assign(shared$tasks, list(tasks), envir = staged_cache)
  assign(shared$run, list(run), envir = staged_cache)
  dir.create(shared$claims)
  dir.create(shared$made)
  chunks <- chunk_positions(length(tasks), chunk_size)
  futures <- lapply(seq_along(chunks), function(k) {
    own <- chunks[[k]]
    tryCatch(
      future::future(
        if (any_task_untaken(shared)) made_in_chunk(own, k, shared) else
          integer(0),
        seed = TRUE,
        globals = list(any_task_untaken = any_task_untaken,
                       made_in_chunk = made_in_chunk, own = own, k = k,
                       shared = shared),
        packages = character(0), label = sprintf("quorvel-%d", k)),
      FutureError = function(e) e
    )
  })
  values <- shared_values(futures, shared)
  lost <- vector("list", length(chunks))
  for (k in seq_along(chunks)) {
    value <- values[[k]]
    if (inherits(value, "FutureError")) {
      lost[[k]] <- lost_task(value, scheduler_state(futures[[k]]))
    }
  }
  # A task whose record is not in the stage was being made by a lost
  # future (the one whose claim it holds), or never started: it is lost
  # with that future, else with its chunk's, else with the first lost.
  owners <- rep(seq_along(chunks), lengths(chunks))
  lapply(seq_along(tasks), function(position) {
    file <- made_file(shared, position)
    record <- if (file.exists(file)) tryCatch(readRDS(file),
                                              error = function(e) NULL)
    if (!is.null(record)) return(record)
    by <- c(claim_taker(shared$claims, position), owners[position],
            seq_along(lost))
    by <- by[!is.na(by)]
    by <- by[!vapply(lost[by], is.null, logical(1))]
    if (length(by) > 0L) lost[[by[1L]]] else
      lost_task(simpleError("No job brought the task back."), NULL)
  })
}

# The values of `futures`, collected in turn (a FutureError for one lost).
# Until every task of `shared` is taken the futures are polled rather than
# waited on, so that a job still queued once the others have taken every
# task is cancelled (see cancel_queued_job()); its value is that of a job
# that made nothing.
shared_values <- function(futures, shared) {
  values <- vector("list", length(futures))
  cancelled <- logical(length(futures))
  settled <- FALSE
  interval <- min(1, max(0.05, getOption("future.wait.interval", 1)))
  for (k in seq_along(futures)) {
    while (!settled && !cancelled[k] && !future_resolved(futures[[k]])) {
      idle <- idle_chunks(shared, seq_along(futures))
      if (is.null(idle)) {
        Sys.sleep(interval)
        next
      }
      settled <- TRUE
      for (j in idle[idle >= k]) cancelled[j] <- cancel_queued_job(futures[[j]])
    }
    values[[k]] <- if (cancelled[k]) integer(0) else
      collected_value(futures[[k]])
  }
  values
}

# Whether `future` has a value to collect (or an error: value() then
# raises it); a future that could not be made has its error already.
future_resolved <- function(future) {
  inherits(future, "FutureError") ||
    isTRUE(tryCatch(future::resolved(future), error = function(e) TRUE))
}

# The two functions a future of in_shared_futures() ships, in base R only:
# a job that starts once the others have taken every task (one queued
# behind them on a busy node) ends without loading this package (and
# Matrix with it, a second), and only a job with a task to make loads it.
any_task_untaken <- function(shared) {
  length(list.files(shared$claims)) < shared$count
}
environment(any_task_untaken) <- baseenv()

made_in_chunk <- function(own, k, shared) {
  get("shared_chunk", envir = asNamespace("Quorvel"))(own, k, shared)
}
environment(made_in_chunk) <- baseenv()

# What a future of in_shared_futures() runs: its own tasks `own`, then
# those of other chunks that no future has started, each taken through
# its claim and its record written to the stage; the positions made. A
# job reads the tasks and the function that makes each from the stage,
# and makes its solves in its own R (see solving_in_job()).
shared_chunk <- function(own, k, shared) {
  if (is.null(staged_cache[[shared$tasks]])) {
    tasks <- readRDS(shared$tasks)
    run <- readRDS(shared$run)
    return(solving_in_job(chunk_positions_made(own, k, shared, tasks, run)))
  }
  chunk_positions_made(own, k, shared, staged_cache[[shared$tasks]][[1L]],
                       staged_cache[[shared$run]][[1L]])
}

chunk_positions_made <- function(own, k, shared, tasks, run) {
  positions <- integer(0)
  make <- function(position) {
    if (!take_task(shared$claims, position, k)) return(0)
    started <- elapsed_seconds()
    write_record(run(tasks[[position]]), made_file(shared, position))
    positions[length(positions) + 1L] <<- position
    elapsed_seconds() - started
  }
  longest <- 0
  for (position in own) longest <- max(longest, make(position))
  repeat {
    free <- untaken_tasks(shared$claims, length(tasks))
    if (length(free) == 0L || !time_left_for(longest)) break
    longest <- max(longest, make(free[length(free)]))
  }
  positions
}

# Where the record of task `position` is written.
made_file <- function(shared, position) {
  file.path(shared$made, sprintf("%d.rds", position))
}

# Takes task `position` for chunk `k`: TRUE when no process had taken it.
# Creating a directory is one step that only one process can win.
take_task <- function(claims, position, k) {
  path <- file.path(claims, position)
  if (!dir.create(path, showWarnings = FALSE)) return(FALSE)
  file.create(file.path(path, k))
  TRUE
}

# The chunk that took task `position`, or NA.
claim_taker <- function(claims, position) {
  taker <- suppressWarnings(as.integer(list.files(file.path(claims, position))))
  if (length(taker) == 1L) taker else NA_integer_
}

# The positions, of `count` tasks, that no process has taken.
untaken_tasks <- function(claims, count) {
  setdiff(seq_len(count), suppressWarnings(as.integer(list.files(claims))))
}

# Whether a Slurm job has time left for another task, counted as twice the
# longest it has made and a minute more; outside Slurm, or when squeue
# cannot say, always.
time_left_for <- function(longest) {
  left <- job_seconds_left()
  is.na(left) || left > 2 * longest + 60
}

# The seconds left of this process's Slurm job (squeue's %L: "days-hh:mm:ss",
# "hh:mm:ss" or "mm:ss"), NA outside a Slurm job, without a limit, or
# when squeue cannot say.
job_seconds_left <- function() {
  job <- Sys.getenv("SLURM_JOB_ID")
  squeue <- Sys.which("squeue")
  if (!nzchar(job) || !nzchar(squeue)) return(NA_real_)
  shown <- suppressWarnings(tryCatch(
    system2(squeue, c("-h", "-j", job, "-o", "%L"), stdout = TRUE,
            stderr = FALSE),
    error = function(e) character(0)))
  slurm_seconds(trimws(shown[1L]))
}

# Seconds of a Slurm duration ("1-02:03:04", "02:03:04", "03:04"); NA for
# anything else ("UNLIMITED", "INVALID", nothing).
slurm_seconds <- function(text) {
  if (length(text) != 1L || is.na(text) ||
      !grepl("^([0-9]+-)?[0-9]+(:[0-9]+){1,2}$", text)) {
    return(NA_real_)
  }
  days <- if (grepl("-", text, fixed = TRUE)) {
    as.numeric(sub("-.*$", "", text))
  } else {
    0
  }
  parts <- as.numeric(strsplit(sub("^[0-9]+-", "", text), ":",
                               fixed = TRUE)[[1L]])
  if (length(parts) == 2L) parts <- c(0, parts)
  days * 86400 + sum(parts * c(3600, 60, 1))
}
