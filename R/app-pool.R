# The background R sessions the app's long calls run in, kept warm.
#
# A session started for a call costs far more than most plans of a
# workshop: starting R, loading this package and terra (most of it), the
# solver's package, and the solver's own worker process on the first
# solve (bench/README.md has the figures). The pool starts a session when
# the page opens and warms it up with a plan of a tiny landscape, so that
# the first plan waits for its solve alone; a call takes the warm session
# and gives it back once answered, with the inputs it was last sent still
# held there (see app_runner()). A session that Stop ended is replaced at
# once, warming while the planner reads the page.
#
# `take()` gives a session (an environment with `session`, the callr
# session, `phase`, "starting", "warming" or "idle", and `sent`, the
# inputs it holds), a spare one when there is one, else a new one;
# `advance(entry)` reads what a starting or warming session said, and is
# TRUE once it is idle; `give(entry)` puts an answered session back;
# `replace()` starts a spare one if none is left; `warm_up()` advances the
# spare ones, and is TRUE while one is still starting or warming (a
# session advances only when asked: the page asks a few times a second);
# `close()` ends them all.
# A pool keeps at most `spares` sessions unused.
app_session_pool <- function(solver = default_solver(), spares = 1L) {
  pool <- new.env(parent = emptyenv())
  pool$spare <- list()

  start_one <- function() {
    entry <- new.env(parent = emptyenv())
    entry$session <- callr::r_session$new(wait = FALSE)
    entry$phase <- "starting"
    entry$sent <- NULL
    entry
  }
  alive <- function(entry) {
    isTRUE(tryCatch(entry$session$is_alive(), error = function(e) FALSE))
  }
  end_one <- function(entry) {
    try(entry$session$kill_tree(), silent = TRUE)
    try(entry$session$close(), silent = TRUE)
    entry$phase <- "ended"
  }
  advance <- function(entry) {
    while (entry$phase %in% c("starting", "warming") && alive(entry) &&
           identical(entry$session$poll_process(0), "ready")) {
      said <- entry$session$read()
      if (identical(entry$phase, "starting") && isTRUE(said$code == 201)) {
        entry$session$call(app_warm_session, list(solver = solver),
                           package = TRUE)
        entry$phase <- "warming"
      } else if (isTRUE(said$code == 200)) {
        # A warm-up that failed (no solver, say) leaves the session as
        # usable as it is: the call then tells the planner what is wrong.
        entry$phase <- "idle"
      } else if (!isTRUE(said$code == 301)) {
        end_one(entry)
      }
    }
    if (!alive(entry)) entry$phase <- "ended"
    identical(entry$phase, "idle")
  }

  list(
    take = function() {
      for (entry in pool$spare) advance(entry)
      pool$spare <- Filter(function(e) !identical(e$phase, "ended"),
                           pool$spare)
      phases <- vapply(pool$spare, function(e) e$phase, character(1))
      # The one furthest on: idle, else warming, else starting.
      order <- order(match(phases, c("idle", "warming", "starting")))
      if (length(order) == 0L) return(start_one())
      entry <- pool$spare[[order[1L]]]
      pool$spare <- pool$spare[-order[1L]]
      entry
    },
    advance = advance,
    give = function(entry) {
      if (alive(entry) && identical(entry$phase, "idle") &&
          length(pool$spare) < spares) {
        pool$spare <- c(pool$spare, list(entry))
      } else {
        end_one(entry)
      }
      invisible(TRUE)
    },
    end = end_one,
    replace = function() {
      if (length(pool$spare) == 0L) pool$spare <- list(start_one())
      invisible(TRUE)
    },
    spares = function() pool$spare,
    warm_up = function() {
      for (entry in pool$spare) advance(entry)
      any(vapply(pool$spare, function(e) e$phase %in% c("starting", "warming"),
                 logical(1)))
    },
    close = function() {
      for (entry in pool$spare) end_one(entry)
      pool$spare <- list()
      invisible(TRUE)
    }
  )
}

# Run in a new background session: loads what a plan loads there and in
# the solver's worker, through a plan of a tiny landscape solved in the
# worker, as the app's plans are. Nothing of it is kept but the loaded
# packages and the worker.
app_warm_session <- function(solver) {
  options(progressr.enable = TRUE)
  old <- options(quorvel.solve_in_child = TRUE)
  on.exit(options(old), add = TRUE)
  x <- app_demo_inputs(4L)$x
  invisible(tryCatch(plan_multiscale(x, solver)$status,
                     error = function(e) NULL))
}

# The pool of the page's session (one per browser tab), started with the
# page, warmed up while the planner reads it, and ended with it.
app_session_pool_of <- function(session, solver = default_solver()) {
  if (is.null(session)) return(app_session_pool(solver))
  pool <- session$userData$quorvel_pool
  if (is.null(pool)) {
    pool <- app_session_pool(solver)
    pool$replace()
    session$userData$quorvel_pool <- pool
    session$onSessionEnded(pool$close)
    shiny::observe({
      warming <- pool$warm_up()
      shiny::invalidateLater(if (warming) 200 else 1000)
    })
  }
  pool
}
