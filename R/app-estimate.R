# How long the app's calls take: an estimate shown before a long call
# (the trade-off curve, alternatives, replacement costs), from the number
# of plans it makes and the time of the last plan, and the time breakdown
# of a plan, shown on request.

# The time of a plan's solve, for the estimates: its seconds (all its
# steps) and the number of atoms of its inputs.
app_solve_time <- function(plan) {
  list(seconds = plan$runtime, atoms = length(plan$inputs$atom_costs))
}

# The seconds `solves` plans of the inputs `x` should take, each at most
# `limit`: the last plan's time, in proportion to the number of atoms when
# the inputs are of another size. NA without a plan made.
app_estimate_seconds <- function(solves, last, x, limit = Inf) {
  if (is.null(last) || !is.finite(last$seconds) || last$atoms < 1L) {
    return(NA_real_)
  }
  each <- last$seconds * length(x$atom_costs) / last$atoms
  if (is.numeric(limit) && length(limit) == 1L && !is.na(limit)) {
    each <- min(each, limit)
  }
  solves * each
}

# The estimate as the page shows it beside a button; `most`, when a
# number, the seconds the call takes at most (its plans' time limits).
app_estimate_text <- function(solves, last, x, limit = Inf, most = NA) {
  plans <- sprintf("%d plan%s", solves, if (solves == 1L) "" else "s")
  seconds <- app_estimate_seconds(solves, last, x, limit)
  if (is.na(seconds)) {
    return(paste0(plans, ": run a plan first for an estimate of the time."))
  }
  shown <- function(s) format(max(1, ceiling(s)), big.mark = ",")
  sprintf("about %s s%s (%s, each as long as the last plan)",
          shown(seconds),
          if (is.numeric(most) && length(most) == 1L && is.finite(most) &&
              most > seconds) paste0(", at most ", shown(most), " s") else "",
          plans)
}

# A count typed in the page, as a whole number of at least 1 (NA when
# not a number).
app_typed_count <- function(value) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value)) {
    return(NA_integer_)
  }
  max(1L, as.integer(value))
}

# The estimate beside a button: `solves()` the number of plans the call
# makes (NA when not known yet), `x()` the inputs, `limit()` the seconds
# each plan may take at most, `most()` those of the whole call.
app_estimate_output <- function(solves, last, x, limit = function() Inf,
                                most = function() NA) {
  shiny::renderUI({
    if (is.null(last)) return(NULL)
    n <- solves()
    inputs <- x()
    if (is.na(n) || is.null(inputs)) return(NULL)
    shiny::span(class = "quorvel-note",
                app_estimate_text(n, last(), inputs, limit(), most()))
  })
}

# The words of a plan's steps.
app_step_words <- c(
  merge = "merging atoms of the same units", build = "building the model",
  relaxation = "solving the relaxation", rounding = "rounding it",
  start = "a starting plan", improvement = "improving it",
  solve = "the solver's search", removal = "removing redundant units",
  recount = "recounting the figures")

# The time breakdown of a plan: the seconds of each step (plan$steps),
# their sum, and the time the page waited for it, the rest being the
# background session's (sending the inputs and the plan, starting the
# session when none was ready).
app_time_breakdown <- function(plan, waited = NULL) {
  steps <- plan$steps
  words <- ifelse(names(steps) %in% names(app_step_words),
                  app_step_words[names(steps)], names(steps))
  table <- data.frame(step = unname(words), seconds = unname(steps),
                      stringsAsFactors = FALSE)
  table <- rbind(table, data.frame(step = "the plan in all",
                                   seconds = plan$runtime))
  if (is.numeric(waited) && length(waited) == 1L && !is.na(waited)) {
    table <- rbind(table, data.frame(
      step = c("waited in the page",
               "of which outside the plan (the session starting, the inputs and plan sent)"),
      seconds = c(waited, max(0, waited - plan$runtime))))
  }
  table$seconds <- sprintf("%.2f", table$seconds)
  table
}

# The time breakdown behind a "Time breakdown" element that opens it.
app_time_breakdown_ui <- function(made, ns) {
  if (is.null(made)) return(NULL)
  table <- app_time_breakdown(made$plan, made$waited)
  shiny::tags$details(
    id = ns("breakdown_steps"),
    shiny::tags$summary("Time breakdown"),
    shiny::tags$table(
      class = "quorvel-breakdown",
      shiny::tags$tbody(lapply(seq_len(nrow(table)), function(k) {
        shiny::tags$tr(shiny::tags$td(table$step[k]),
                       shiny::tags$td(paste(table$seconds[k], "s")))
      }))
    )
  )
}
