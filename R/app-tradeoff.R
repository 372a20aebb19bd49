# The trade-off curve of the targets and decisions panel: plans with a few
# penalties (boundary_tradeoff()), drawn as cost against boundary; the
# slider under it, or a click on a point, takes a point's penalty into the
# panel's penalty, and the point picked is marked on the curve.
#
# Like the locks, the curve is a part of that panel: the UI takes the
# panel's id and the server the panel's input, output and session, so that
# its elements keep the panel's ids ("targets-tradeoff", "targets-curve").

app_tradeoff_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::tagList(
    shiny::h4("Cost against boundary"),
    shiny::p(class = "quorvel-note",
             "Plans with a few penalties; pick one with the slider or by clicking its point."),
    shiny::numericInput(ns("seconds"), "Seconds per plan at most", 30,
                        min = 1, width = "200px"),
    shiny::div(
      class = "quorvel-bar",
      shiny::actionButton(ns("tradeoff"), "Draw the trade-off curve"),
      shiny::actionButton(ns("stop"), "Stop"),
      shiny::uiOutput(ns("tradeoff_estimate"), inline = TRUE)
    ),
    shiny::uiOutput(ns("progress")),
    shiny::uiOutput(ns("tradeoff_error")),
    shiny::plotOutput(ns("curve"), height = "300px",
                      click = ns("curve_click")),
    shiny::uiOutput(ns("slider")),
    shiny::uiOutput(ns("picked_point")),
    shiny::div(style = "overflow-x: auto;",
               shiny::tableOutput(ns("tradeoff_table")))
  )
}

# The number of plans of the curve: boundary_tradeoff() makes five when
# it chooses the penalties, as the page has it do.
app_tradeoff_plans <- 5L

# The curve's estimate: its plans as long as the last plan, each within
# the seconds typed; the plans with a penalty are often longer, up to
# those seconds each, which the estimate gives as its most.
app_tradeoff_estimate <- function(input, checked, solve_time) {
  app_estimate_output(
    function() app_tradeoff_plans, solve_time, function() checked()$x,
    function() input$seconds,
    function() {
      limit <- input$seconds
      if (is.null(solve_time) || !is.numeric(limit) || length(limit) != 1L ||
          is.na(limit)) return(NA)
      first <- app_estimate_seconds(1L, solve_time(), checked()$x, limit)
      first + (app_tradeoff_plans - 1L) * limit
    })
}

# The solver with another time limit (the trade-off's plans with a
# penalty may take long: a workshop waits a bounded time for each, and the
# table says which were not proven within the gap). No number typed keeps
# the solver as it is.
app_tradeoff_solver <- function(solver, time_limit) {
  if (!is.numeric(time_limit) || length(time_limit) != 1L ||
      is.na(time_limit)) {
    return(solver)
  }
  stats::update(solver, time_limit = time_limit)
}

# The curve's table as the page shows it: costs and boundaries with their
# units, gaps as "proven within", columns in words.
app_tradeoff_shown <- function(table, x) {
  length_unit <- app_length_unit(x, table$boundary)
  # Seconds of a run vary from run to run: tenths are all they say.
  table$seconds <- round(table$seconds, 1)
  table$boundary <- table$boundary * length_unit$scale
  table$proven <- ifelse(table$proven, "yes", "no")
  table$gap <- app_gap_text(table$gap)
  shown <- app_shown_table(table[c("penalty", "cost", "boundary", "status",
                                   "gap", "proven", "units", "seconds")])
  app_worded_columns(shown, c(
    cost = paste0("cost (", app_cost_unit(x), ")"),
    boundary = paste0("boundary (", length_unit$unit, ")"),
    gap = "solver's proof"))
}

# The curve as the page draws it: cost against boundary, in their units,
# a point per penalty (filled where proven), the picked one ringed.
app_draw_tradeoff <- function(table, x, picked = NULL) {
  shown <- is.finite(table$boundary) & is.finite(table$cost)
  if (!any(shown)) {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "No plan to draw")
    return(invisible(NULL))
  }
  length_unit <- app_length_unit(x, table$boundary)
  old <- graphics::par(mar = c(4.2, 4.5, 1, 6))
  on.exit(graphics::par(old), add = TRUE)
  boundary <- table$boundary[shown]
  cost <- table$cost[shown]
  graphics::plot(boundary, cost, type = "b", col = "#0b3d91",
                 pch = ifelse(table$proven[shown], 19, 1), axes = FALSE,
                 xlab = paste0("boundary (", length_unit$unit, ")"),
                 ylab = paste0("cost (", app_cost_unit(x), ")"))
  ticks <- pretty(boundary * length_unit$scale)
  graphics::axis(1, at = ticks / length_unit$scale, labels = ticks)
  graphics::axis(2)
  graphics::box()
  # Penalties that gave the same plan share its point and one label.
  point <- paste(boundary, cost)
  penalties <- split(table$penalty[shown], factor(point, unique(point)))
  labels <- vapply(penalties, function(p) {
    paste(vapply(p, app_number, character(1)), collapse = ", ")
  }, character(1))
  first <- !duplicated(point)
  graphics::text(boundary[first], cost[first], labels, pos = 4, cex = 0.75,
                 col = "#444444", xpd = TRUE)
  at <- which(shown & table$penalty %in% picked)
  if (length(at) > 0L) {
    graphics::points(table$boundary[at[1L]], table$cost[at[1L]], pch = 21,
                     cex = 2.6, lwd = 2.5, col = "#D55E00")
    graphics::text(table$boundary[at[1L]], table$cost[at[1L]], "picked",
                   pos = 3, offset = 1, col = "#D55E00", font = 2,
                   xpd = TRUE)
  }
  invisible(NULL)
}

# `checked()` gives the inputs with the targets set (`x`, NULL and `error`
# while a target is refused), `args()` the plan's other arguments, of
# which the curve takes all but the penalty. `penalty` is the panel's
# penalty, which a point picked sets. Returns `curve()`, the trade-off
# table, and `picked()`, the penalty last taken from it. `solve_time`,
# when given, is the time of the last plan made (app_solve_time()), which
# the estimate beside the button goes by.
app_tradeoff_server <- function(input, output, session, checked, args,
                                solver, plan_args, background = TRUE,
                                penalty = shiny::reactiveVal(0),
                                inputs = NULL, solve_time = NULL) {
  curve <- shiny::reactiveVal(NULL)
  picked <- shiny::reactiveVal(NULL)
  curve_error <- shiny::reactiveVal(NULL)
  curve_x <- shiny::reactiveVal(NULL)
  job <- app_job(background, function(answer) {
    curve_error(app_explained(c(answer$error, answer$warnings)))
    curve(answer$value)
  }, "Planning with each penalty")
  # A curve of other inputs picks nothing for these.
  if (!is.null(inputs)) {
    app_on_new_inputs(inputs, function() {
      curve(NULL)
      picked(NULL)
      penalty(0)
    })
  }
  pick <- function(row) {
    table <- curve()
    if (!is.data.frame(table) || row < 1L || row > nrow(table)) return()
    picked(table$penalty[row])
    penalty(table$penalty[row])
  }
  shiny::observeEvent(input$tradeoff, {
    x <- checked()$x
    if (is.null(x)) {
      curve_error(app_explained(checked()$error))
      return()
    }
    a <- args()
    a$penalty <- NULL
    curve(NULL)
    curve_error(NULL)
    curve_x(x)
    job$start("boundary_tradeoff",
              c(list(x = x, solver = app_tradeoff_solver(solver,
                                                         input$seconds)),
                a, plan_args))
  })
  shiny::observeEvent(input$stop, {
    if (job$busy()) {
      curve_error("Stopped: the trade-off curve was not drawn.")
    }
    job$stop()
  })
  output$progress <- app_job_progress(job, "Planning with each penalty")
  output$tradeoff_estimate <- app_tradeoff_estimate(input, checked,
                                                     solve_time)
  output$tradeoff_error <- shiny::renderUI(app_error_text(curve_error()))
  output$curve <- shiny::renderPlot({
    table <- curve()
    shiny::req(is.data.frame(table))
    app_draw_tradeoff(table, curve_x(), picked())
  })
  app_tradeoff_pick_outputs(output, session, curve, curve_x, penalty,
                            picked)
  shiny::observeEvent(input$point, pick(as.integer(input$point)),
                      ignoreInit = TRUE)
  output$tradeoff_table <- shiny::renderTable({
    table <- curve()
    shiny::req(is.data.frame(table))
    app_tradeoff_shown(table, curve_x())
  })
  shiny::observeEvent(input$curve_click, {
    table <- curve()
    shiny::req(is.data.frame(table))
    near <- shiny::nearPoints(table, input$curve_click, xvar = "boundary",
                              yvar = "cost", maxpoints = 1, threshold = 20)
    if (nrow(near) == 1L) {
      row <- match(near$penalty, table$penalty)
      pick(row)
      shiny::updateSliderInput(session, "point", value = row)
    }
  })
  list(curve = curve, picked = picked)
}

# The slider that picks a point of the curve, and the line saying which
# is picked, in the panel's `output` and `session`.
app_tradeoff_pick_outputs <- function(output, session, curve, curve_x,
                                      penalty, picked) {
  output$slider <- shiny::renderUI({
    table <- curve()
    shiny::req(is.data.frame(table), nrow(table) > 0L)
    shiny::isolate({
      at <- match(penalty(), table$penalty)
      shiny::sliderInput(session$ns("point"),
                         sprintf("The plan picked on the curve (1: penalty %s, the cheapest; %d: penalty %s, the most compact)",
                                 app_number(table$penalty[1L]), nrow(table),
                                 app_number(table$penalty[nrow(table)])),
                         min = 1L, max = nrow(table),
                         value = if (is.na(at)) 1L else at, step = 1L,
                         ticks = TRUE, width = "100%")
    })
  })
  output$picked_point <- shiny::renderUI({
    table <- curve()
    shiny::req(is.data.frame(table))
    at <- match(picked(), table$penalty)
    if (is.na(at)) return(NULL)
    x <- curve_x()
    shiny::p(shiny::strong(sprintf("Picked: penalty %s", app_number(
      table$penalty[at]))), sprintf(": cost %s, boundary %s.",
                                    app_cost_text(table$cost[at], x),
                                    app_length_text(table$boundary[at], x)))
  })
}
