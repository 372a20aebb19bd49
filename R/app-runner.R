# Long calls of the app (a plan, the trade-off curve, alternatives,
# replacement costs) run in a background R session of their own, so that
# the page answers while they run: the session is polled a few times a
# second, and Stop ends it and every process it started (the solver's
# worker among them) at once. The session is kept for the next call, which
# then starts with the package and the solver loaded.
#
# A runner runs one call at a time. `start(fun, args)` starts the package's
# exported function `fun` on `args`; `poll()` returns NULL while it runs,
# then once its answer: a list with `value`, `error` (the condition's
# message, or NULL), `warnings` and `messages` (what the call signalled).
# `stop()` ends a call and `close()` the session. With `background =
# FALSE` the call is made at `start()` in this session (the module tests
# use it); `poll()` gives its answer just the same.
app_runner <- function(background = TRUE) {
  state <- new.env(parent = emptyenv())
  state$session <- NULL
  state$answer <- NULL
  state$running <- FALSE
  state$started <- NA_real_

  end_session <- function() {
    if (!is.null(state$session)) {
      try(state$session$kill_tree(), silent = TRUE)
      try(state$session$close(), silent = TRUE)
    }
    state$session <- NULL
  }
  ready_session <- function() {
    alive <- !is.null(state$session) && state$session$is_alive() &&
      identical(state$session$get_state(), "idle")
    if (!alive) {
      end_session()
      state$session <- callr::r_session$new(wait = TRUE)
    }
    state$session
  }

  list(
    start = function(fun, args) {
      state$answer <- NULL
      state$started <- elapsed_seconds()
      state$running <- TRUE
      if (!background) {
        state$answer <- app_call(fun, args)
        return(invisible(TRUE))
      }
      ready_session()$call(app_background_call,
                           list(fun = fun, args = app_packed_args(args)),
                           package = TRUE)
      state$inputs <- args$x
      invisible(TRUE)
    },
    poll = function() {
      if (!state$running) return(NULL)
      if (background) {
        if (!identical(state$session$poll_process(0), "ready")) return(NULL)
        reply <- state$session$read()
        answer <- if (!is.null(reply$error)) {
          list(value = NULL, error = conditionMessage(reply$error),
               warnings = character(0), messages = character(0))
        } else {
          reply$result
        }
        answer$value <- app_unpacked(answer$value, state$inputs)
        state$answer <- answer
      }
      state$running <- FALSE
      state$answer
    },
    running = function() state$running,
    pid = function() {
      if (is.null(state$session)) NA_integer_ else state$session$get_pid()
    },
    seconds = function() elapsed_seconds() - state$started,
    stop = function() {
      if (state$running) end_session()
      state$running <- FALSE
      invisible(TRUE)
    },
    close = function() {
      state$running <- FALSE
      end_session()
    }
  )
}

# The call as made in the background session: the package's function on
# the arguments, with what it signalled. This runs in that session, with
# the package's namespace as its environment.
app_background_call <- function(fun, args) {
  x <- app_unpacked(args$x, NULL)
  args$x <- NULL
  args <- c(list(x = x), app_unpacked(args, x))
  answer <- app_call(fun, args)
  answer$value <- app_packed(answer$value, args$x)
  answer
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
# plan handed to replacement_costs() holds it).
app_packed_args <- function(args) {
  packed <- app_packed(args, args$x)
  packed$x <- app_packed(args$x, NULL)
  packed
}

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
# its answer once it is in (isolated from the page's reactive values); in
# between `busy()` is TRUE and `seconds()` the time since the start.
# The session's end ends the call.
app_job <- function(background, done, session = shiny::getDefaultReactiveDomain()) {
  runner <- app_runner(background)
  busy <- shiny::reactiveVal(FALSE)
  shiny::observe({
    if (!busy()) return()
    answer <- runner$poll()
    if (is.null(answer)) {
      shiny::invalidateLater(200)
      return()
    }
    busy(FALSE)
    shiny::isolate(done(answer))
  })
  if (!is.null(session)) session$onSessionEnded(runner$close)
  list(
    start = function(fun, args) {
      runner$stop()
      runner$start(fun, args)
      busy(TRUE)
    },
    stop = function() {
      runner$stop()
      busy(FALSE)
    },
    busy = busy,
    seconds = runner$seconds,
    close = runner$close
  )
}

# What a job is doing, for the page: the time it has run, every half
# second.
app_job_progress <- function(job, what) {
  shiny::renderUI({
    if (!job$busy()) return(NULL)
    shiny::invalidateLater(500)
    shiny::div(class = "quorvel-note",
               sprintf("%s: %.0f s", what, job$seconds()))
  })
}
