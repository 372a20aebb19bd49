# Solvers run in a worker R process.
#
# HiGHS and GLPK do not look at R's interrupt flag while they solve, so in
# the R process itself a planner's Ctrl-C (Esc in the R GUIs) waits until
# the solver returns: with no time limit, for ever. A solve that may take
# long therefore runs in a worker R process (a callr session) while this
# one waits in short slices, where an interrupt lands at once. Leaving the
# wait in any other way than with the answer (an interrupt, an error) kills
# the worker; the next solve starts a new one. The solver's log is relayed
# to the console line by line as the worker writes it, when the planner
# asked for it (verbose = TRUE).
#
# The worker is kept for the next solve: starting R and loading a solver's
# package costs about a second of CPU (most of it loading highs), which a
# kept worker pays once per session. A worker belongs to the R process that
# started it; a forked process (parallel::mclapply) starts its own and ends
# it after each solve.
#
# The data go through files of our own rather than callr's transport, so
# that they are removed as soon as the call ends, and are written without
# the byte-order conversion of the portable format.

# Longest wait for the worker, in milliseconds, before R looks at its
# interrupt flag again.
solver_process_poll_ms <- 100L

# Models this small solve in the R process: even a search through every
# combination of 12 integer columns is 4,096 linear programs of at most
# 2,000 coefficients, well under a second, where the worker adds a few
# hundredths of a second to each solve. Larger models may take long
# however few their integer columns (measurements in bench/README.md).
in_process_integer_columns <- 12L
in_process_coefficients <- 2000L

# The worker session and the process that owns it.
solver_worker_state <- new.env(parent = emptyenv())

# Whether a backend's solve of `program` runs in the worker process: the
# option quorvel.solve_in_child (TRUE or FALSE) decides when set, otherwise
# every model but the smallest goes there.
solve_in_child <- function(program) {
  forced <- getOption("quorvel.solve_in_child")
  if (isTRUE(forced)) return(TRUE)
  if (isFALSE(forced)) return(FALSE)
  sum(program$integer) > in_process_integer_columns ||
    length(program$A@x) > in_process_coefficients
}

# Calls package::routine(args) for the backend `solver_name`, in the worker
# process when `in_child`, and returns its value. Warnings of the routine
# are raised again here; an error of the routine becomes a
# "quorvel_solver_error"; a worker that ends without an answer (killed,
# out of memory, crashed) becomes a "quorvel_solver_died" error.
#
# The time the worker takes to start counts against the solver's time
# limit: `shorten(args, seconds)`, run in the worker just before the
# routine, returns the arguments with the time limit `seconds` shorter (it
# may use base R only).
#
# A worker still solving `time_limit` seconds plus `overrun` seconds after
# the call began is ended, and the value is NULL: some solver steps
# (GLPK's first relaxation, HiGHS loading a very large model) do not look
# at the solver's own limit, and the limit bounds the whole call. A worker
# still starting when the time limit is up is left to start for the next
# call, and the value is NULL too.
#
# When verbose, the worker's output is relayed, and so are the lines added
# to `log_file` when the routine writes its log there (HiGHS's R interface
# holds back the console log of a solve until it ends, but writes a log
# file as it goes).
call_solver_routine <- function(solver_name, package, routine, args,
                                verbose = FALSE, in_child = TRUE,
                                shorten = function(args, seconds) args,
                                log_file = NULL, time_limit = Inf,
                                overrun = 2 + time_limit / 10) {
  # Starting a worker draws from R's random numbers (processx tags the
  # process with a random id), and a solver's R interface may make a
  # stream (an Rcpp entry does, in a session without one): the caller's
  # stream is put back, so that a seeded script draws the same numbers
  # whether or not it solved in between.
  restore <- saved_random_stream()
  on.exit(restore(), add = TRUE)
  answer <- if (in_child) {
    now <- elapsed_seconds()
    routine_in_worker(package, routine, args, shorten, solver_name, verbose,
                      log_file, deadline = now + time_limit + overrun,
                      ready_by = now + time_limit)
  } else {
    solver_routine_answer(package, routine, args)
  }
  for (warning_message in answer$warnings) {
    warning(warningCondition(warning_message, class = "quorvel_solver_warning",
                             call = user_call()))
  }
  if (!is.null(answer$error)) {
    stop(errorCondition(
      paste0(solver_name, " stopped with an error: ", answer$error),
      class = "quorvel_solver_error", call = user_call()))
  }
  answer$value
}

# The seconds a worker may go on solving past its time limit before it is
# ended: `options$overrun` when a plan sets it (to keep its whole call
# within its limit), otherwise 2 s and a tenth of the limit.
overrun_seconds <- function(options, time_limit) {
  if (is.null(options$overrun)) 2 + time_limit / 10 else options$overrun
}

# The routine's answer as a list of its value, its error message (or NULL)
# and its warnings. This function also runs in the worker, where only the
# base package and the solver's package are loaded: it must not call
# anything else.
solver_routine_answer <- function(package, routine, args) {
  warnings <- character(0)
  answer <- withCallingHandlers(
    tryCatch(
      list(value = do.call(getExportedValue(package, routine), args)),
      error = function(e) list(error = conditionMessage(e))
    ),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  answer$warnings <- warnings
  answer
}

# The worker's side of a call: reads the call from `call_file`, answers it
# and writes the answer to `answer_file` (by renaming it into place, so
# that a worker killed while writing leaves no answer rather than half of
# one). Memory is given back at the end: a solver's memory is freed only
# when R collects its objects.
solver_worker_main <- function(call_file, answer_file, answer_routine) {
  connection <- file(call_file, "rb")
  call <- unserialize(connection)
  close(connection)
  args <- call$shorten(call$args, as.numeric(Sys.time()) - call$sent)
  answer <- answer_routine(call$package, call$routine, args)
  rm(call, args)
  partial <- paste0(answer_file, ".part")
  connection <- file(partial, "wb")
  serialize(answer, connection, xdr = FALSE)
  close(connection)
  file.rename(partial, answer_file)
  rm(answer)
  gc()
  invisible(NULL)
}

routine_in_worker <- function(package, routine, args, shorten, solver_name,
                              verbose, log_file = NULL, deadline = Inf,
                              ready_by = Inf) {
  sent <- as.numeric(Sys.time())
  call_file <- tempfile("quorvel-solve-")
  answer_file <- tempfile("quorvel-answer-")
  on.exit(unlink(c(call_file, answer_file, paste0(answer_file, ".part"))),
          add = TRUE)
  connection <- file(call_file, "wb")
  serialize(list(package = package, routine = routine, args = args,
                 shorten = in_base_r(shorten), sent = sent),
            connection, xdr = FALSE)
  close(connection)
  rm(args)

  # Until the answer is in, any way out of here ends the worker.
  answered <- FALSE
  worker <- NULL
  on.exit(if (!answered) end_solver_worker(worker), add = TRUE)
  worker <- solver_worker(ready_by)
  if (is.null(worker)) return(list(value = NULL))
  worker$call(
    solver_worker_main,
    list(call_file = call_file, answer_file = answer_file,
         answer_routine = in_base_r(solver_routine_answer))
  )
  log <- if (verbose && !is.null(log_file)) file_lines_reader(log_file)
  outcome <- wait_for_solver_worker(worker, verbose, log, deadline)
  if (isTRUE(outcome$overran)) return(list(value = NULL))
  if (!file.exists(answer_file)) {
    solver_worker_failed(solver_name, worker, outcome)
  }
  connection <- file(answer_file, "rb")
  on.exit(close(connection), add = TRUE)
  answer <- unserialize(connection)
  answered <- TRUE
  if (!solver_worker_kept()) end_solver_worker(worker)
  answer
}

# The idle worker of this R process (a callr session), started when there
# is none, or NULL when it is not ready by `ready_by` (in elapsed seconds;
# a kept worker then goes on starting, for the next call).
solver_worker <- function(ready_by = Inf) {
  worker <- solver_worker_state$worker
  if (!is.null(worker) && solver_worker_kept() && worker$is_alive()) {
    state <- worker$get_state()
    if (identical(state, "idle")) return(worker)
    if (identical(state, "starting")) {
      return(ready_solver_worker(worker, ready_by))
    }
  }
  if (solver_worker_kept()) end_solver_worker(worker)
  worker <- new_solver_worker()
  if (solver_worker_kept()) {
    solver_worker_state$worker <- worker
    solver_worker_state$owner <- Sys.getpid()
  }
  ready_solver_worker(worker, ready_by)
}

# Whether this R process has a worker ready for a solve.
solver_worker_ready <- function() {
  worker <- solver_worker_state$worker
  !is.null(worker) && solver_worker_kept() && worker$is_alive() &&
    (identical(worker$get_state(), "idle") ||
       (identical(worker$get_state(), "starting") &&
          identical(worker$poll_process(0L), "ready")))
}

# A new worker, not waited for.
new_solver_worker <- function() {
  callr::r_session$new(
    callr::r_session_options(
      # Its output comes here through pipes, for this package to relay or
      # drop, rather than into a file per call.
      stdout = "|", stderr = "|",
      # Neither profile is read, so that nothing of the planner's start-up
      # runs or prints there; without R's default packages (the solver's
      # package loads what it needs) R starts in a third of the time.
      user_profile = FALSE, system_profile = FALSE, supervise = TRUE,
      env = c(callr::rcmd_safe_env(), R_DEFAULT_PACKAGES = "NULL")
    ),
    wait = FALSE
  )
}

# The worker once it has started, or NULL when it has not by `ready_by`
# (a worker this process does not keep is then ended).
ready_solver_worker <- function(worker, ready_by = Inf) {
  # Until it is ready, any way out of here but the time ends it.
  ready <- FALSE
  on.exit(if (!ready) end_solver_worker(worker), add = TRUE)
  repeat {
    left_ms <- ceiling((ready_by - elapsed_seconds()) * 1000)
    wait <- min(solver_process_poll_ms, max(left_ms, 0))
    if (identical(worker$poll_process(wait), "ready")) break
    if (!worker$is_alive()) break
    if (elapsed_seconds() >= ready_by) {
      ready <- solver_worker_kept()
      return(NULL)
    }
  }
  started <- if (worker$is_alive()) worker$read()
  if (!isTRUE(started$code == 201)) {
    stop(errorCondition(
      paste0("Could not start an R process for the solver: ",
             if (is.null(started)) "it ended at once" else started$message,
             "."),
      class = "quorvel_solver_error", call = user_call()))
  }
  ready <- TRUE
  worker
}

# Whether this R process keeps its worker between solves: not in a forked
# process (parallel::mclapply), which has its own process id but this
# package's state as it was at the fork, the parent's worker included.
# (A worker started in a fork ends with the fork.)
solver_worker_kept <- function() {
  owner <- solver_worker_state$owner
  is.null(owner) || identical(owner, Sys.getpid())
}

# Kills a worker if it still runs, and forgets it; safe to call more than
# once, or with NULL.
end_solver_worker <- function(worker) {
  if (is.null(worker)) return(invisible(NULL))
  if (identical(solver_worker_state$worker, worker)) {
    solver_worker_state$worker <- NULL
  }
  try(worker$kill(), silent = TRUE)
  invisible(NULL)
}

# Waits for the worker to answer, in slices short enough for an interrupt
# to land at once, relaying its output (and the new lines of `log`, a
# file_lines_reader()) when verbose, and draining it otherwise. Returns the
# worker's message about the call (NULL when it died) and the last lines it
# wrote to its error stream, or `overran = TRUE` when it is still solving
# at the `deadline` (in elapsed seconds).
wait_for_solver_worker <- function(worker, verbose, log = NULL,
                                   deadline = Inf) {
  last_errors <- character(0)
  # A pipe of a worker that died may be closed already.
  read_lines <- function(read) {
    tryCatch(read(), error = function(e) character(0))
  }
  relay <- function(last = FALSE) {
    lines <- read_lines(worker$read_output_lines)
    if (verbose) relay_lines(lines)
    if (!is.null(log)) relay_lines(log(last))
    lines <- read_lines(worker$read_error_lines)
    if (verbose) relay_lines(lines)
    last_errors <<- utils::tail(c(last_errors, lines), 20L)
  }
  repeat {
    state <- worker$poll_process(solver_process_poll_ms)
    relay()
    if (identical(state, "ready") || !worker$is_alive()) break
    if (elapsed_seconds() > deadline) return(list(overran = TRUE))
  }
  message <- if (worker$is_alive()) worker$read()
  # What the worker wrote just before it answered or ended.
  relay(last = TRUE)
  list(message = message, errors = last_errors)
}

solver_worker_failed <- function(solver_name, worker, outcome) {
  message <- outcome$message
  if (isTRUE(message$code == 200) && !is.null(message$error)) {
    # The worker itself failed (it could not read or write the files).
    error <- message$error
    while (!is.null(error$parent)) error <- error$parent
    stop(errorCondition(
      paste0("The ", solver_name, " solve failed in its R process: ",
             conditionMessage(error)),
      class = "quorvel_solver_error", call = user_call()))
  }
  status <- worker$get_exit_status()
  end_solver_worker(worker)
  how <- if (is.null(status) || is.na(status)) {
    "ended"
  } else if (status < 0L) {
    paste0("was killed by signal ", -status,
           if (-status == 9L) " (the system may have run out of memory)")
  } else {
    paste0("ended with exit status ", status)
  }
  said <- outcome$errors[nzchar(trimws(outcome$errors))]
  stop(errorCondition(
    paste0("The ", solver_name, " solve ended without an answer: its R ",
           "process ", how,
           if (length(said)) paste0("; it last wrote: ",
                                    trimws(said[length(said)])),
           "."),
    class = c("quorvel_solver_died", "quorvel_solver_error"), call = user_call()))
}

# A function to send to the worker, which runs base R and the solver's
# package only: it loses its link to this package's namespace, which the
# worker would otherwise load.
in_base_r <- function(f) {
  environment(f) <- globalenv()
  f
}

relay_lines <- function(lines) {
  if (length(lines) > 0L) cat(paste0(lines, "\n"), sep = "")
}

# A function that returns the lines added to a file since it was last
# called (none while the file does not exist); a line still being written
# waits for its end, or for `last = TRUE`.
file_lines_reader <- function(path) {
  offset <- 0
  pending <- ""
  function(last = FALSE) {
    size <- suppressWarnings(file.size(path))
    text <- pending
    if (!is.na(size) && size > offset) {
      connection <- file(path, "rb")
      on.exit(close(connection))
      seek(connection, offset)
      bytes <- readBin(connection, "raw", size - offset)
      offset <<- offset + length(bytes)
      text <- paste0(text, rawToChar(bytes[bytes != as.raw(0)]))
    }
    if (!nzchar(text)) return(character(0))
    lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
    if (!last && !endsWith(text, "\n")) {
      pending <<- lines[length(lines)]
      lines <- lines[-length(lines)]
    } else {
      pending <<- ""
    }
    lines
  }
}

# A backend's answer when its worker overran the time limit and was ended.
overran_solver_answer <- function() {
  list(status = "no_solution", columns = NULL, bound = NA_real_,
       solver_status = NA_integer_,
       solver_message = "ended: the solver overran its time limit")
}
