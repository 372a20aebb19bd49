# Many plans of the same inputs, each one a future. Scenario runs,
# alternative plans and replacement costs all come through here, so they
# run wherever future::plan() says: one after another by default, on a
# laptop's cores with future::multisession, on a cluster's scheduler with a
# backend such as future.batchtools. Progress goes to progressr, whose
# handlers the user chooses; nothing prints otherwise. Both packages are
# suggested: without future the plans are made one after another here,
# without progressr no progress is signalled.

# A task is a list with `inputs` (the inputs as plan_multiscale() takes
# them), `args` (the other arguments of plan_multiscale(), by name),
# `label` (a few words for the progress message), `file` (where the
# finished record is written, or NULL) and `key` (the digest of what the
# plan reads, written with the record so that reading it back can check
# it).
# `chunk_size` tasks go to each future, one after another (NULL: as many
# futures as the backend has workers, see chunk_positions()). On a
# batchtools backend the inputs are written once to a stage directory that
# the jobs see (see staged_tasks()), and each job reads them from there;
# a job that has made its own chunk takes tasks of others not started yet.
plan_tasks <- function(tasks, progress = task_progress(length(tasks)),
                       chunk_size = 1L) {
  if (length(tasks) == 0L) return(list())
  # A function of the task's label run in the worker before each plan:
  # tests use it to stand in a slow plan or a worker that dies.
  hook <- getOption("quorvel.task_hook")
  if (is.function(hook)) tasks <- lapply(tasks, function(task) {
    task$hook <- hook
    task
  })
  # A function of the temporary file's path run half-way through writing
  # a record: tests use it to stop a worker mid-write.
  pause <- getOption("quorvel.record_write_pause")
  if (is.function(pause)) tasks <- lapply(tasks, function(task) {
    task$write_pause <- pause
    task
  })
  if (requireNamespace("future", quietly = TRUE) &&
      is_batchtools_backend(future_backend())) {
    stage <- stage_directory()
    on.exit({
      unlink(stage, recursive = TRUE)
      rm(list = ls(staged_cache), envir = staged_cache)
    }, add = TRUE)
    # The jobs take each other's tasks not started yet (see
    # in_shared_futures()), so uneven chunks even out.
    return(in_shared_futures(staged_tasks(tasks, stage), task_runner(progress),
                             chunk_size, stage))
  }
  in_futures(tasks, task_runner(progress), chunk_size)
}

# `run` applied to each of `items`, `chunk_size` items to each future
# (NULL: one future per worker of the backend). An
# item whose future failed for a reason of the backend's (its worker killed,
# its job cancelled or out of time) rather than an error of `run` is a
# lost_task() in the value: the values of the other futures are kept, and
# the caller says what was lost (see lost_work_error()). Errors of `run`
# itself stop the call as before.
in_futures <- function(items, run, chunk_size = 1L) {
  if (length(items) == 0L) return(list())
  if (!requireNamespace("future", quietly = TRUE)) return(lapply(items, run))
  # Each future gets its own L'Ecuyer-CMRG stream, and drawing them leaves
  # the session on that generator: the caller's generator and stream are
  # put back, so that nothing drawn afterwards (a seeded landscape, say)
  # depends on having planned in between.
  restore <- saved_random_stream()
  on.exit(restore(), add = TRUE)
  backend <- future_backend()
  restore_environment <- with_job_environment(backend)
  on.exit(restore_environment(), add = TRUE)
  # Every future made here is collected with value() below, which removes
  # a batchtools future's registry: the finalizer future.batchtools adds
  # would remove it a second time when the future is garbage-collected, and
  # print "Cannot remove from 'workers-...' registry" where it was kept
  # (future.delete = FALSE, as for a job's log).
  if (is_batchtools_backend(backend)) {
    finalize <- options(future.finalize = FALSE)
    on.exit(options(finalize), add = TRUE)
    # `run` and what it holds (a replacement cost's model, 54 MB at
    # 320 x 320) are written once for all the jobs, not in each job's own
    # file.
    stage <- stage_directory()
    on.exit(unlink(stage, recursive = TRUE), add = TRUE)
    path <- file.path(stage, "run.rds")
    saveRDS(run, path)
    assign(path, list(run), envir = staged_cache)
    on.exit(rm(list = path, envir = staged_cache), add = TRUE)
    run <- staged_function(path)
  }
  # One future per task by default: a worker that is free takes the next
  # task, so long and short solves even out, and a cluster backend gets
  # one job per solve. Many short solves are better in chunks, each a job
  # that makes several plans. The futures are made and collected one by
  # one (not in one future_lapply()), so that one lost future loses its
  # own chunk only. Each future is labelled "quorvel-k" for its chunk k
  # (a cluster job's name).
  chunks <- chunk_positions(length(items), chunk_size)
  futures <- lapply(seq_along(chunks), function(k) {
    chunk <- items[chunks[[k]]]
    tryCatch(
      future::future(lapply(chunk, run), seed = TRUE,
                     globals = list(chunk = chunk, run = run),
                     label = sprintf("quorvel-%d", k)),
      FutureError = function(e) e
    )
  })
  values <- vector("list", length(items))
  for (k in seq_along(chunks)) {
    value <- collected_value(futures[[k]])
    values[chunks[[k]]] <- if (inherits(value, "FutureError")) {
      list(lost_task(value, scheduler_state(futures[[k]])))
    } else {
      value
    }
  }
  values
}

# The value of a future made by in_futures() or in_shared_futures(), or
# the FutureError of a future that could not be made or whose worker was
# lost (a killed worker, a cancelled or timed-out job).
collected_value <- function(future) {
  if (inherits(future, "FutureError")) return(future)
  tryCatch(future::value(future), FutureError = function(e) e)
}

# The positions of `count` items, `chunk_size` to a chunk; with a NULL
# `chunk_size`, in as many chunks of near the same size as the backend has
# workers (future::nbrOfWorkers()), so that each worker, or each job a
# cluster backend submits for its CPUs, makes one run of plans.
chunk_positions <- function(count, chunk_size) {
  if (is.null(chunk_size)) {
    workers <- suppressWarnings(tryCatch(future::nbrOfWorkers(),
                                         error = function(e) 1))
    workers <- if (is.finite(workers)) max(1, workers) else count
    chunk_size <- ceiling(count / min(workers, count))
  }
  split(seq_len(count), ceiling(seq_len(count) / chunk_size))
}

# The backend future::plan() sets, read through a binding of its own so that
# a test can stand in a cluster backend.
future_backend <- function() future::plan("next")

# The function each future runs, made here so that it carries nothing but
# the progressor to the worker.
task_runner <- function(progress) {
  force(progress)
  function(task) {
    record <- plan_task(task)
    progress(task$label)
    record
  }
}

# A progressor for `steps` solves, finished when the function that called
# this one returns; a function that does nothing without progressr.
task_progress <- function(steps, envir = parent.frame()) {
  if (steps > 0L && requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = steps, envir = envir)
  } else {
    function(...) invisible(NULL)
  }
}

# The value of `run()`, a long run's whole body as a function of no
# arguments, made within progressr::with_progress() when progress_wanted()
# says the run should show its bar itself, and as it is otherwise. The body
# runs once either way, with the arguments it was given: the long runs do
# not call themselves again to show progress (a call written out again
# once dropped an argument). `run` is a function, not an expression, so
# that the progressors it makes (task_progress()) finish when it returns,
# inside with_progress().
with_progress_when_wanted <- function(run) {
  if (progress_wanted()) progressr::with_progress(run()) else run()
}

# Whether a long run should show its progress itself: in an interactive
# session (option quorvel.progress, interactive() by default) where
# progressr is installed and nothing else shows it yet, neither a global
# handler (progressr::handlers(global = TRUE)) nor a with_progress() that
# the call is made in.
progress_wanted <- function() {
  isTRUE(getOption("quorvel.progress", interactive())) &&
    requireNamespace("progressr", quietly = TRUE) &&
    !isTRUE(progressr::handlers(global = NA)) &&
    !inside_with_progress()
}

inside_with_progress <- function() {
  shower <- progressr::with_progress
  frames <- seq_len(sys.nframe())
  any(vapply(frames, function(frame) identical(sys.function(frame), shower),
             logical(1)))
}

# Makes one plan and its record: the figures a planner compares and the
# plan itself without its inputs (the caller has them; a worker need not
# send them back). What is wrong with one plan's own decisions or targets
# is that plan's outcome, not the run's: targets that no plan can reach
# make an "infeasible" record, decisions that contradict one another or
# the base problem a "decision_conflict" record, each keeping the refusal.
# Any other error stops the run, naming the task.
#
# A task with a `deadline` (see call_deadline()) is not started once it
# has passed: its record says "not_done". It is solved within the time
# left, and its record is then not written to `file` when that cut the
# solver's time limit, so that a later run plans it again with the time
# its arguments give.
plan_task <- function(task) {
  deadline <- if (is.null(task$deadline)) Inf else task$deadline
  cut_short <- FALSE
  if (is.finite(deadline)) {
    if (seconds_left(deadline) <= 0) return(not_done_record())
    solver <- task$args$solver
    task$args$solver <- solver_until(solver, deadline)
    cut_short <- time_limit_of(task$args$solver) < time_limit_of(solver)
  }
  if (!is.null(task$file)) {
    # A job that starts after another run made its plan (a job left in the
    # queue by a killed session) reads that plan rather than making it again.
    written <- read_record(task$file, task$key)
    if (!is.null(written)) return(written)
    write_claim(task$file)
    on.exit(release_claim(task$file), add = TRUE)
  }
  if (is.function(task$hook)) task$hook(task$label)
  task$inputs <- task_inputs(task$inputs)
  started <- elapsed_seconds()
  plan <- tryCatch(
    without_gap_warnings(
      do.call(plan_multiscale, c(list(task$inputs), task$args), quote = TRUE)
    ),
    quorvel_unreachable_targets = function(e) e,
    quorvel_decision_conflict = function(e) e,
    error = function(e) {
      e$message <- paste0("In ", task$label, ": ", conditionMessage(e))
      stop(e)
    }
  )
  record <- plan_record(plan, elapsed_seconds() - started)
  if (!is.null(task$file) && !cut_short) {
    record$key <- task$key
    write_record(record, task$file, task$write_pause)
  }
  record
}

plan_record <- function(plan, elapsed) {
  if (inherits(plan, "condition")) {
    status <- if (inherits(plan, "quorvel_decision_conflict")) {
      "decision_conflict"
    } else {
      "infeasible"
    }
    return(list(figures = unplanned_figures(status, elapsed,
                                            conditionMessage(plan)),
                plan = NULL, condition = plan))
  }
  plan$inputs <- NULL
  list(figures = plan_figures(plan), plan = plan)
}

# What a planner compares between plans, each read from or recounted on
# the plan: the cost of its covered atoms, the objective the solver
# minimised (the cost, unless a penalty or a budget says otherwise), the
# boundary (NA where the plan has no boundary data), the relative
# shortfall as the sum over features of each feature's shortfall relative
# to its target (0 when every target is met), and, where there is no plan,
# the solver's word on why.
plan_figures <- function(plan) {
  has_plan <- plan$status %in% plan_statuses
  features <- plan$features
  relative <- features$shortfall / pmax(abs(features$target), 1e-12)
  list(
    status = plan$status,
    cost = plan_cost(plan),
    objective = plan$objective,
    gap = plan$gap,
    bound = plan$bound,
    boundary = if (is.numeric(plan$boundary)) plan$boundary else NA_real_,
    relative_shortfall = if (has_plan) sum(relative) else NA_real_,
    targets_met = if (has_plan) sum(features$met) else NA_integer_,
    units = if (has_plan) length(plan$selected_units) else NA_integer_,
    runtime = plan$runtime,
    message = if (has_plan || is.null(plan$solver_message)) NA_character_ else
      as.character(plan$solver_message)
  )
}

# The record of a task the total time limit left no time to start.
not_done_record <- function() {
  list(figures = unplanned_figures(
    "not_done", 0, paste0("Not planned: the total time limit ",
                          "(total_time_limit) ran out first.")),
    plan = NULL)
}

# The figures of a solve that made no plan: its status, the seconds it
# took and why, every figure of a plan NA.
unplanned_figures <- function(status, runtime, message = NA_character_) {
  list(status = status, cost = NA_real_, objective = NA_real_,
       gap = NA_real_, bound = NA_real_, boundary = NA_real_,
       relative_shortfall = NA_real_, targets_met = NA_integer_,
       units = NA_integer_, runtime = runtime, message = message)
}

# The cost of a plan's covered atoms: `cost` where the plan reports it
# apart from its objective, else the objective.
plan_cost <- function(plan) {
  if (is.numeric(plan$cost) && length(plan$cost) == 1L) plan$cost else
    plan$objective
}

# A record is written whole or not at all: to a temporary file in the same
# directory, then renamed, so a run stopped half-way leaves no half file
# under the final name (only a temporary one, which no run reads and
# prune_runs() removes). `pause`, a function of the temporary file's path,
# is run with half of the record written.
write_record <- function(record, file, pause = NULL) {
  temporary <- file.path(dirname(file),
                         sprintf(".%s.%d.tmp", basename(file), Sys.getpid()))
  if (is.function(pause)) {
    paused_save(record, temporary, pause)
  } else {
    saveRDS(record, temporary)
  }
  if (!file.rename(temporary, file)) {
    unlink(temporary)
    stop(errorCondition(
      paste0("Could not write the finished solve to ", file, "."),
      class = "quorvel_resume_error", call = user_call()))
  }
  invisible(file)
}

# saveRDS() of `record` to `file` in two halves of its bytes, `pause(file)`
# between them with the first half on disk.
paused_save <- function(record, file, pause) {
  whole <- tempfile("quorvel-record-")
  on.exit(unlink(whole), add = TRUE)
  saveRDS(record, whole)
  bytes <- readBin(whole, "raw", file.size(whole))
  half <- length(bytes) %/% 2L
  connection <- file(file, "wb")
  on.exit(close(connection), add = TRUE)
  writeBin(bytes[seq_len(half)], connection)
  flush(connection)
  pause(file)
  writeBin(bytes[-seq_len(half)], connection)
  invisible(file)
}

# The record in `file`, or NULL when there is none, it cannot be read, or
# it was written for other inputs or arguments than `key` says (a file
# copied over another, say).
read_record <- function(file, key) {
  if (!file.exists(file)) return(NULL)
  record <- tryCatch(readRDS(file), error = function(e) NULL)
  if (!is.list(record) || !is.list(record$figures) ||
      !identical(record$key, key)) {
    return(NULL)
  }
  record
}

# The MD5 digest of an object, as written by serialize() (version 2, which
# writes compact sequences out in full, so 1:3 and c(1L, 2L, 3L) agree).
object_digest <- function(object) {
  file <- tempfile("quorvel-digest-")
  on.exit(unlink(file))
  connection <- file(file, "wb")
  serialize(object, connection, version = 2L)
  close(connection)
  unname(tools::md5sum(file))
}

# The digests of the elements of the inputs that a plan reads, one per
# element and named by it. An element that is the very object of the same
# name in `reference`, whose digests are `known`, keeps its digest there:
# the inputs of many scenarios share all but their targets.
input_digests <- function(x, reference = NULL, known = NULL) {
  read <- plan_read_inputs(x)
  vapply(names(read), function(element) {
    if (element %in% names(known) &&
        identical(read[[element]], reference[[element]])) {
      return(known[[element]])
    }
    object_digest(read[[element]])
  }, character(1))
}

# A solver as it bears on a plan: its name and options, not its functions.
solver_digest_part <- function(solver) {
  if (inherits(solver, "quorvel_solver")) {
    list(solver$name, solver$package, solver$options)
  } else {
    solver
  }
}
