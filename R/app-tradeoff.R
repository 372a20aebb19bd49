# The trade-off curve of the targets and decisions panel: plans with a few
# penalties (boundary_tradeoff()), drawn as cost against boundary; a click
# on a point takes its penalty into the panel's penalty.
#
# Like the locks, the curve is a part of that panel: the UI takes the
# panel's id and the server the panel's input, output and session, so that
# its elements keep the panel's ids ("targets-tradeoff", "targets-curve").

app_tradeoff_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::tagList(
    shiny::h4("Cost against boundary"),
    shiny::p(class = "quorvel-note",
             "Plans with a few penalties; click a point to take its penalty."),
    shiny::numericInput(ns("seconds"), "Seconds per plan at most", 30,
                        min = 1, width = "200px"),
    shiny::actionButton(ns("tradeoff"), "Draw the trade-off curve"),
    shiny::actionButton(ns("stop"), "Stop"),
    shiny::uiOutput(ns("progress")),
    shiny::plotOutput(ns("curve"), height = "320px",
                      click = ns("curve_click")),
    shiny::uiOutput(ns("tradeoff_error")),
    shiny::tableOutput(ns("tradeoff_table"))
  )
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

# The curve's table as the page shows it.
app_tradeoff_shown <- function(table) {
  # Seconds of a run vary from run to run: tenths are all they say.
  table$seconds <- round(table$seconds, 1)
  app_shown_table(table[c("penalty", "cost", "boundary", "status", "gap",
                          "proven", "units", "seconds")])
}

# `checked()` gives the inputs with the targets set (`x`, NULL and `error`
# while a target is refused), `args()` the plan's other arguments, of
# which the curve takes all but the penalty. Returns `curve()`, the
# trade-off table, and `picked()`, the penalty last taken from it.
app_tradeoff_server <- function(input, output, session, checked, args,
                                solver, plan_args, background = TRUE) {
  curve <- shiny::reactiveVal(NULL)
  picked <- shiny::reactiveVal(NULL)
  curve_error <- shiny::reactiveVal(NULL)
  job <- app_job(background, function(answer) {
    curve_error(answer$error)
    curve(answer$value)
  })
  shiny::observeEvent(input$tradeoff, {
    x <- checked()$x
    if (is.null(x)) {
      curve_error(checked()$error)
      return()
    }
    a <- args()
    a$penalty <- NULL
    curve(NULL)
    curve_error(NULL)
    job$start("boundary_tradeoff",
              c(list(x = x, solver = app_tradeoff_solver(solver,
                                                         input$seconds)),
                a, plan_args))
  })
  shiny::observeEvent(input$stop, job$stop())
  output$progress <- app_job_progress(job, "Planning with each penalty")
  output$tradeoff_error <- shiny::renderUI(app_error_text(curve_error()))
  output$curve <- shiny::renderPlot({
    table <- curve()
    shiny::req(is.data.frame(table))
    plot(table)
  })
  output$tradeoff_table <- shiny::renderTable({
    table <- curve()
    shiny::req(is.data.frame(table))
    app_tradeoff_shown(table)
  })
  shiny::observeEvent(input$curve_click, {
    table <- curve()
    shiny::req(is.data.frame(table))
    near <- shiny::nearPoints(table, input$curve_click, xvar = "boundary",
                              yvar = "cost", maxpoints = 1, threshold = 20)
    if (nrow(near) == 1L) {
      picked(near$penalty)
      shiny::updateNumericInput(session, "penalty", value = near$penalty)
    }
  })
  list(curve = curve, picked = picked)
}
