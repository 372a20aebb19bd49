# Long calls of the app (a plan, the trade-off curve, alternatives,
# replacement costs) run in a background R session, so that the page
# answers while they run: the session is polled a few times a second, and
# Stop ends it and every process it started (the solver's worker among
# them) at once. Sessions come warm from the page's pool
# (app_session_pool()) and go back to it once answered.
#
# A runner runs one call at a time. `start(fun, args)` starts the package's
# exported function `fun` on `args`; `poll()` returns NULL while it runs,
# then once its answer: a list with `value`, `error` (the condition's
# message, or NULL), `warnings` and `messages` (what the call signalled).
# `progress()` is what the call last reported through
# progressr (`step`, `steps` and `message`, NULL before any report).
# `stop()` ends a call and `close()` the runner. With `background =
# FALSE` the call is made at `start()` in this session (the module tests
# use it); `poll()` gives its answer just the same.
#
# The inputs go to a session once: a session keeps the inputs it was sent
# last, and a call on the same inputs sends a mark of them instead (at
# 10^5 atoms, tens of megabytes each way saved).
app_runner <- function(background = TRUE, pool = NULL) {
  state <- new.env(parent = emptyenv())
  state$entry <- NULL
  state$call <- NULL
  state$answer <- NULL
  state$running <- FALSE
  state$started <- NA_real_
  state$progress <- NULL
  if (background && is.null(pool)) pool <- app_session_pool()

  send <- function() app_runner_send(state, pool)
  list(
    start = function(fun, args) {
      state$answer <- NULL
      state$progress <- NULL
      state$started <- elapsed_seconds()
      state$running <- TRUE
      if (!background) {
        state$answer <- app_call(fun, args)
        return(invisible(TRUE))
      }
      if (is.null(state$entry)) state$entry <- pool$take()
      state$call <- list(fun = fun, args = args)
      state$inputs <- args$x
      send()
      invisible(TRUE)
    },
    poll = function() {
      if (!state$running) return(NULL)
      if (background) {
        if (!is.null(state$call) && !send()) {
          if (identical(state$entry$phase, "ended")) {
            state$running <- FALSE
            state$entry <- NULL
            return(list(value = NULL, warnings = character(0),
                        messages = character(0),
                        error = "The background R session ended before the call started."))
          }
          return(NULL)
        }
        answer <- app_runner_read(state)
        if (is.null(answer)) return(NULL)
        answer$value <- app_unpacked(answer$value, state$inputs)
        state$answer <- answer
        state$entry$phase <- "idle"
        pool$give(state$entry)
        state$entry <- NULL
      }
      state$running <- FALSE
      state$answer
    },
    running = function() state$running,
    progress = function() state$progress,
    pid = function() {
      if (is.null(state$entry)) NA_integer_ else
        state$entry$session$get_pid()
    },
    seconds = function() elapsed_seconds() - state$started,
    stop = function() {
      if (state$running && !is.null(state$entry)) {
        pool$end(state$entry)
        state$entry <- NULL
        # The next call finds a session warming already.
        pool$replace()
      }
      state$call <- NULL
      state$running <- FALSE
      invisible(TRUE)
    },
    close = function() {
      state$running <- FALSE
      if (!is.null(state$entry)) pool$end(state$entry)
      state$entry <- NULL
    }
  )
}

# Sends the call waiting in a runner's `state` to its session, once the
# session is ready: TRUE when sent.
app_runner_send <- function(state, pool) {
  entry <- state$entry
  if (is.null(state$call) || !pool$advance(entry)) return(FALSE)
  x <- state$call$args$x
  packed <- app_packed_args(state$call$args, kept = entry$sent)
  entry$session$call(app_background_call,
                     list(fun = state$call$fun, args = packed),
                     package = TRUE)
  entry$sent <- x
  entry$phase <- "calling"
  state$call <- NULL
  TRUE
}

# What the session of a runner's `state` said since the last poll: its
# progress reports, kept in `state$progress`, then its answer (NULL until
# it is in).
app_runner_read <- function(state) {
  session <- state$entry$session
  while (identical(session$poll_process(0), "ready")) {
    said <- session$read()
    if (isTRUE(said$code == 301)) {
      state$progress <- said$message[c("step", "steps", "message")]
      next
    }
    if (!is.null(said$error)) {
      return(list(value = NULL, error = conditionMessage(said$error),
                  warnings = character(0), messages = character(0)))
    }
    return(said$result)
  }
  NULL
}

# The call as made in the background session: the package's function on
# the arguments, with what it signalled, its progress relayed as it goes.
# This runs in that session, with the package's namespace as its
# environment; the inputs it is given are kept there for the next call.
app_background_call <- function(fun, args) {
  x <- if (inherits(args$x, "quorvel_app_kept_inputs")) {
    app_background_inputs$x
  } else {
    app_unpacked(args$x, NULL)
  }
  app_background_inputs$x <- x
  args$x <- NULL
  args <- c(list(x = x), app_unpacked(args, x))
  # progressr reports nothing outside an interactive session unless told.
  options(progressr.enable = TRUE)
  answer <- withCallingHandlers(
    app_call(fun, args),
    progression = app_progress_relay()
  )
  answer$value <- app_packed(answer$value, args$x)
  answer
}

# The inputs a background session was sent last.
app_background_inputs <- new.env(parent = emptyenv())

# A handler of progressr's reports that sends the page the step reached,
# of how many, and the message of the last step, as a callr message the
# runner reads while it polls.
app_progress_relay <- function() {
  steps <- NA_integer_
  step <- 0L
  function(p) {
    type <- p$type
    if (identical(type, "initiate")) {
      steps <<- as.integer(p$steps)
      step <<- 0L
    } else if (identical(type, "update")) {
      step <<- step + as.integer(p$amount)
    } else {
      return(invisible(NULL))
    }
    message <- if (is.character(p$message) && length(p$message) == 1L)
      p$message else ""
    report <- structure(list(message = message, step = step, steps = steps),
                        class = c("callr_message", "condition"))
    withRestarts(signalCondition(report),
                 muffleMessage = function() NULL)
    invisible(NULL)
  }
}

# A call of an exported function, its warnings and messages gathered and
# its error caught: the page shows their messages.
app_call <- function(fun, args) {
  warnings <- character(0)
  messages <- character(0)
  answer <- withCallingHandlers(
    tryCatch(
      list(value = do.call(getExportedValue("Quorvel", fun), args),
           error = NULL),
      error = function(e) list(value = NULL, error = app_message(e))
    ),
    warning = function(w) {
      warnings <<- c(warnings, app_message(w))
      invokeRestart("muffleWarning")
    },
    message = function(m) {
      messages <<- c(messages, sub("\n$", "", app_message(m)))
      invokeRestart("muffleMessage")
    }
  )
  answer$warnings <- warnings
  answer$messages <- messages
  answer
}

# terra's rasters and polygons live outside R's memory and do not survive
# being sent to another process: they go wrapped. The inputs a result
# carries (a plan's `inputs`, and those of every plan of a portfolio) go
# as a mark, and are put back from the inputs the call was given: the
# results hold them as given (a plan's `inputs` is its `x`).
app_input_mark <- structure(list(), class = "quorvel_app_inputs")

# The arguments of a call: `x` wrapped, and marks for it elsewhere (the
# plan handed to replacement_costs() holds it); `x` as a mark of the
# inputs the session keeps when they are those it was sent last (`kept`).
app_packed_args <- function(args, kept = NULL) {
  packed <- app_packed(args, args$x)
  packed$x <- if (!is.null(kept) && identical(args$x, kept)) {
    app_kept_inputs_mark
  } else {
    app_packed(args$x, NULL)
  }
  packed
}

app_kept_inputs_mark <- structure(list(), class = "quorvel_app_kept_inputs")

app_packed <- function(value, inputs) {
  app_walk(value, function(v) {
    if (!is.null(inputs) && identical(v, inputs)) return(app_input_mark)
    if (inherits(v, c("SpatRaster", "SpatVector"))) return(app_wrapped(v))
    v
  })
}

# A raster or polygons wrapped. The atom grid is a raster without values,
# of which terra warns when wrapping it: that one warning is not the
# planner's concern.
app_wrapped <- function(v) {
  app_without_warning(terra::wrap(v), "has no values")
}

# The value of `expr`, without the warnings whose message holds `text`.
app_without_warning <- function(expr, text) {
  withCallingHandlers(
    expr,
    warning = function(w) {
      if (grepl(text, conditionMessage(w), fixed = TRUE)) {
        invokeRestart("muffleWarning")
      }
    }
  )
}

app_unpacked <- function(value, inputs) {
  app_walk(value, function(v) {
    if (inherits(v, "quorvel_app_inputs")) return(inputs)
    if (inherits(v, c("PackedSpatRaster", "PackedSpatVector"))) {
      return(terra::unwrap(v))
    }
    v
  })
}

# `leaf` applied to a value and to every list or S4 object inside it;
# what `leaf` returns is not walked again.
app_walk <- function(value, leaf) {
  changed <- leaf(value)
  if (!identical(changed, value) || !is.list(value) ||
      is.data.frame(value)) {
    return(changed)
  }
  # Lists of plain vectors (a cover per atom) are passed over quickly.
  for (i in which(!vapply(value, is.atomic, logical(1)))) {
    value[i] <- list(app_walk(value[[i]], leaf))
  }
  value
}

# A runner watched by the page: `start()` runs the call, and `done` gets
# its answer once it is in (isolated from the page's reactive values),
# with `seconds`, the time the page waited for it; in between `busy()` is
# TRUE, `seconds()` the time since the start and `progress()` the call's
# last report, which a progress bar of the page (labelled `what`) shows as
# well. The session's end ends the call.
app_job <- function(background, done, what = "Working",
                    session = shiny::getDefaultReactiveDomain()) {
  runner <- app_runner(background, pool = if (background) {
    app_session_pool_of(session)
  })
  busy <- shiny::reactiveVal(FALSE)
  bar <- NULL
  end_bar <- function() {
    if (!is.null(bar)) try(bar$close(), silent = TRUE)
    bar <<- NULL
  }
  shiny::observe({
    if (!busy()) return()
    answer <- runner$poll()
    if (is.null(answer)) {
      app_progress_bar_set(bar, runner$progress())
      shiny::invalidateLater(200)
      return()
    }
    answer$seconds <- runner$seconds()
    end_bar()
    busy(FALSE)
    shiny::isolate(done(answer))
  })
  if (!is.null(session)) session$onSessionEnded(runner$close)
  list(
    start = function(fun, args) {
      runner$stop()
      end_bar()
      runner$start(fun, args)
      if (background && !is.null(session)) {
        bar <<- shiny::Progress$new(session, min = 0, max = 1)
        bar$set(value = 0, message = what)
      }
      busy(TRUE)
    },
    stop = function() {
      runner$stop()
      end_bar()
      busy(FALSE)
    },
    busy = busy,
    seconds = runner$seconds,
    progress = runner$progress,
    close = runner$close
  )
}

# The page's progress bar at the step a call reported.
app_progress_bar_set <- function(bar, progress) {
  if (is.null(bar) || is.null(progress) || !is.finite(progress$steps) ||
      progress$steps <= 0) {
    return(invisible(NULL))
  }
  bar$set(value = min(1, progress$step / progress$steps),
          detail = app_progress_words(progress))
  invisible(NULL)
}

# A progress report in words: "2 of 5 done (penalty 0.007)".
app_progress_words <- function(progress) {
  if (is.null(progress) || !is.finite(progress$steps)) return("")
  paste0(sprintf("%d of %d done", as.integer(progress$step),
                 as.integer(progress$steps)),
         if (nzchar(progress$message)) sprintf(" (%s)", progress$message))
}

# What a job is doing, for the page: the time it has run and the steps
# done, every half second.
app_job_progress <- function(job, what) {
  shiny::renderUI({
    if (!job$busy()) return(NULL)
    shiny::invalidateLater(500)
    done <- app_progress_words(job$progress())
    shiny::div(class = "quorvel-note",
               sprintf("%s: %.0f s%s", what, job$seconds(),
                       if (nzchar(done)) paste0(", ", done) else ""))
  })
}
