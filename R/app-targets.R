# The targets and decisions panel: targets as proportions or amounts, the
# budget and the penalty (picked from the boundary trade-off curve), and
# the units locked in and out (by clicks on the plan's map).

# The line of a plan's script that sets the targets typed in the page.
app_targets_code <- function(values, type) {
  sprintf("x <- set_targets(x, %s, target_type = \"%s\")",
          app_deparse(values), type)
}

# The solver with another time limit (the trade-off's plans with a
# penalty may take long: a workshop waits a bounded time for each, and the
# table says which were not proven within the gap).
app_solver_with <- function(solver, time_limit) {
  if (!is.numeric(time_limit) || length(time_limit) != 1L ||
      is.na(time_limit)) {
    return(solver)
  }
  options <- solver$options
  extra <- options$extra
  options$extra <- NULL
  options$time_limit <- time_limit
  do.call(paste0("solver_", tolower(solver$name)), c(options, extra))
}

# A value as R code, on one line.
app_deparse <- function(value) {
  paste(deparse(value, width.cutoff = 500L, control = c("keepNA", "keepInteger")),
        collapse = " ")
}

app_targets_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      5,
      shiny::h4("Targets"),
      shiny::radioButtons(ns("type"), NULL, inline = TRUE,
                          c("% of each feature" = "proportion",
                            "amount" = "absolute")),
      shiny::uiOutput(ns("table")),
      shiny::uiOutput(ns("target_error")),
      shiny::h4("Budget and compactness"),
      shiny::numericInput(ns("budget"),
                          "Budget (empty: the least cost that meets every target)",
                          NA, min = 0),
      shiny::numericInput(ns("penalty"), "Penalty per unit of boundary", 0,
                          min = 0),
      shiny::h4("Locked units"),
      shiny::uiOutput(ns("locks")),
      shiny::actionButton(ns("clear"), "Free all locked units")
    ),
    shiny::column(
      7,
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
  )
}

# Returns the decisions: `x()`, the inputs with the targets set (NULL and
# `error()` while a target is refused), `args()`, the arguments of
# plan_multiscale() the page sets besides x and the solver, `code()`, the
# lines that set the targets in a script, `lock(units, how)`, which locks
# units "in", "out" or frees them, `tradeoff()`, the trade-off table, and
# `picked()`, the penalty last taken from it.
app_targets_server <- function(id, inputs, solver, plan_args,
                               background = TRUE) {
  shiny::moduleServer(id, function(input, output, session) {
    ns <- session$ns
    locks <- shiny::reactiveValues(locked_in = integer(0),
                                   locked_out = integer(0))
    # Other inputs have other units: their locks go.
    app_on_new_inputs(inputs, function() {
      locks$locked_in <- integer(0)
      locks$locked_out <- integer(0)
    })

    features <- shiny::reactive(inputs()$x$features)
    output$table <- shiny::renderUI({
      f <- features()
      type <- input$type
      shown <- if (identical(type, "absolute")) f$target else
        100 * f$target / f$total
      shiny::tags$table(
        class = "table table-sm",
        shiny::tags$thead(shiny::tags$tr(
          shiny::tags$th("feature"), shiny::tags$th("total"),
          shiny::tags$th(if (identical(type, "absolute")) "target" else
            "target (%)"))),
        shiny::tags$tbody(lapply(seq_len(nrow(f)), function(k) {
          shiny::tags$tr(
            shiny::tags$td(f$name[k]),
            shiny::tags$td(format(signif(f$total[k], 4))),
            shiny::tags$td(shiny::numericInput(
              ns(paste0("target_", k)), NULL, signif(shown[k], 4),
              min = 0, width = "110px")))
        })))
    })

    # The targets typed, as the proportions or amounts they stand for.
    typed <- shiny::reactive({
      f <- features()
      values <- vapply(seq_len(nrow(f)), function(k) {
        v <- input[[paste0("target_", k)]]
        if (is.numeric(v) && length(v) == 1L) v else NA_real_
      }, numeric(1))
      # Until the targets are shown (the panel is drawn when first opened),
      # the inputs' own targets hold.
      if (all(is.na(values))) return(NULL)
      if (identical(input$type, "absolute")) values else values / 100
    })

    checked <- shiny::reactive({
      x <- inputs()$x
      values <- typed()
      if (is.null(values)) {
        return(list(x = x, code = character(0), error = NULL))
      }
      same <- if (identical(input$type, "absolute")) x$targets$value else
        x$targets$value / x$features$total
      if (isTRUE(all.equal(values, same, tolerance = 1e-3))) {
        return(list(x = x, code = character(0), error = NULL))
      }
      tryCatch(
        list(x = set_targets(x, values, input$type),
             code = app_targets_code(values, input$type), error = NULL),
        error = function(e) list(x = NULL, error = app_message(e))
      )
    })
    output$target_error <- shiny::renderUI(app_error_text(checked()$error))

    args <- shiny::reactive({
      budget <- input$budget
      penalty <- input$penalty
      list(
        locked_in = if (length(locks$locked_in) > 0L) sort(locks$locked_in),
        locked_out = if (length(locks$locked_out) > 0L)
          sort(locks$locked_out),
        budget = if (is.numeric(budget) && !is.na(budget)) budget,
        penalty = if (is.numeric(penalty) && !is.na(penalty)) penalty else 0
      )
    })

    output$locks <- shiny::renderUI({
      unit_scale <- unit_scale_labels(inputs()$x)
      name <- function(u) {
        if (length(u) == 0L) return("none")
        paste0(u, " (", unit_scale[u], ")", collapse = ", ")
      }
      shiny::tagList(
        shiny::p("In: ", name(sort(locks$locked_in))),
        shiny::p("Out: ", name(sort(locks$locked_out))),
        shiny::p(class = "quorvel-note",
                 "Lock units by clicking them on the plan's map.")
      )
    })
    shiny::observeEvent(input$clear, {
      locks$locked_in <- integer(0)
      locks$locked_out <- integer(0)
    })
    lock <- function(units, how) {
      units <- as.integer(units)
      locks$locked_in <- setdiff(locks$locked_in, units)
      locks$locked_out <- setdiff(locks$locked_out, units)
      if (identical(how, "in")) locks$locked_in <- c(locks$locked_in, units)
      if (identical(how, "out")) {
        locks$locked_out <- c(locks$locked_out, units)
      }
    }

    # The trade-off curve.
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
                c(list(x = x, solver = app_solver_with(solver, input$seconds)),
                  a, plan_args))
    })
    shiny::observeEvent(input$stop, job$stop())
    output$progress <- app_job_progress(job, "Planning with each penalty")
    output$tradeoff_error <- shiny::renderUI(app_error_text(curve_error()))
    output$curve <- shiny::renderPlot({
      table <- curve()
      shiny::req(is.data.frame(table))
      draw_tradeoff(table)
    })
    output$tradeoff_table <- shiny::renderTable({
      table <- curve()
      shiny::req(is.data.frame(table))
      # Seconds of a run vary from run to run: tenths are all they say.
      table$seconds <- round(table$seconds, 1)
      app_shown_table(table[c("penalty", "cost", "boundary", "status", "gap",
                              "proven", "units", "seconds")])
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

    list(
      x = shiny::reactive(checked()$x),
      error = shiny::reactive(checked()$error),
      code = shiny::reactive(checked()$code),
      args = args,
      lock = lock,
      tradeoff = curve,
      picked = picked
    )
  })
}
