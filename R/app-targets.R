# The targets and decisions panel: targets as proportions or amounts, the
# budget and the penalty; the units locked in and out (app-locks.R) and the
# trade-off curve the penalty is picked from (app-tradeoff.R) are its parts.

# The line of a plan's script that sets the targets typed in the page.
app_targets_code <- function(values, type) {
  sprintf("x <- set_targets(x, %s, target_type = \"%s\")",
          app_deparse(values), type)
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
      shiny::uiOutput(ns("budget_label")),
      shiny::numericInput(ns("budget"), NULL, NA, min = 0),
      shiny::uiOutput(ns("budget_error")),
      shiny::uiOutput(ns("penalty_shown")),
      app_locks_ui(id)
    ),
    shiny::column(7, app_tradeoff_ui(id))
  )
}

# The table of targets: each feature's name, total and an input of its
# target, shown as a percentage of the total or as an amount.
app_targets_table <- function(features, type, ns) {
  absolute <- identical(type, "absolute")
  shown <- if (absolute) features$target else
    100 * features$target / features$total
  shiny::tags$table(
    class = "table table-sm",
    shiny::tags$thead(shiny::tags$tr(
      shiny::tags$th("feature"), shiny::tags$th("total amount"),
      shiny::tags$th(if (absolute) "target (amount)" else
        "target (% of total)"))),
    shiny::tags$tbody(lapply(seq_len(nrow(features)), function(k) {
      shiny::tags$tr(
        shiny::tags$td(features$name[k]),
        shiny::tags$td(format(signif(features$total[k], 4))),
        shiny::tags$td(shiny::numericInput(
          ns(paste0("target_", k)), NULL, signif(shown[k], 4),
          min = 0, width = "110px")))
    })))
}

# The budget typed, checked where it is typed: NULL when empty, else a
# number of 0 or more; `error` says why it is refused.
app_typed_budget <- function(budget) {
  if (!is.numeric(budget) || length(budget) != 1L || is.na(budget)) {
    return(list(value = NULL, error = NULL))
  }
  if (budget < 0) {
    return(list(value = NULL, error = sprintf(
      "The budget must be a cost of 0 or more (empty for the least cost that meets every target): %s is below 0.",
      format(budget))))
  }
  list(value = budget, error = NULL)
}

# The targets typed, checked as set_targets() checks them: a reactive of
# `x`, the inputs with the targets set (NULL while a target is refused),
# `code`, the lines that set them in a script, and `error`.
app_typed_targets <- function(input, output, session, inputs) {
  features <- shiny::reactive(inputs()$x$features)
  output$table <- shiny::renderUI(
    app_targets_table(features(), input$type, session$ns))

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
    unchanged <- list(x = x, code = character(0), error = NULL)
    if (is.null(values)) return(unchanged)
    same <- if (identical(input$type, "absolute")) x$targets$value else
      x$targets$value / x$features$total
    if (isTRUE(all.equal(values, same, tolerance = 1e-3))) return(unchanged)
    tryCatch(
      list(x = set_targets(x, values, input$type),
           code = app_targets_code(values, input$type), error = NULL),
      error = function(e) list(x = NULL, error = app_message(e))
    )
  })
  output$target_error <- shiny::renderUI(
    app_error_text(app_explained(checked()$error)))
  checked
}

# Returns the decisions: `x()`, the inputs with the targets set (NULL and
# `error()`, told for people, while a target or the budget is refused), `args()`, the arguments of
# plan_multiscale() the page sets besides x and the solver, `code()`, the
# lines that set the targets in a script, `lock(units, how)`, which locks
# units "in", "out" or frees them, `tradeoff()`, the trade-off table, and
# `picked()`, the penalty last taken from it (the plans' penalty: it is
# picked on the curve, not typed), and `set_penalty(value)`, which sets
# it as a saved session has it. `areas`, when given, are the areas from
# files (app_areas_server()), which the trade-off curve's plans take as
# the plans do; `solve_time` the time of the last plan, for the curve's
# estimate.
app_targets_server <- function(id, inputs, solver, plan_args,
                               background = TRUE, areas = NULL,
                               solve_time = NULL) {
  shiny::moduleServer(id, function(input, output, session) {
    typed <- app_typed_targets(input, output, session, inputs)
    locks <- app_locks_server(input, output, session, inputs)
    budget <- shiny::reactive(app_typed_budget(input$budget))
    output$budget_label <- shiny::renderUI(shiny::tags$label(
      `for` = session$ns("budget"),
      sprintf("Budget, in %s (empty: the least cost that meets every target)",
              app_cost_unit(inputs()$x))))
    output$budget_error <- shiny::renderUI(app_error_text(budget()$error))
    # A refused budget holds the plans back as a refused target does.
    checked <- shiny::reactive({
      targets <- typed()
      if (is.null(budget()$error)) return(targets)
      list(x = NULL, code = targets$code,
           error = c(targets$error, budget()$error))
    })
    penalty <- shiny::reactiveVal(0)
    args <- shiny::reactive({
      c(locks$args(), list(budget = budget()$value, penalty = penalty()))
    })
    # The curve's plans are made with the areas from files too, as the
    # plans are.
    curve_args <- if (is.null(areas)) args else
      app_with_areas(list(args = args), areas)$args
    tradeoff <- app_tradeoff_server(input, output, session, checked,
                                    curve_args, solver, plan_args,
                                    background, penalty = penalty,
                                    inputs = inputs, solve_time = solve_time)
    output$penalty_shown <- shiny::renderUI({
      value <- penalty()
      shiny::p(shiny::strong(sprintf("Penalty per %s of boundary: ",
                                     app_penalty_unit(inputs()$x))),
               if (value > 0) app_number(value) else "0 (none)",
               shiny::span(class = "quorvel-note",
                           " \u2014 picked on the trade-off curve."))
    })
    list(
      x = shiny::reactive(checked()$x),
      error = shiny::reactive(app_explained(checked()$error)),
      code = shiny::reactive(checked()$code),
      args = args,
      lock = locks$lock,
      tradeoff = tradeoff$curve,
      picked = tradeoff$picked,
      # A session opened again sets the penalty it was saved with.
      set_penalty = function(value) penalty(value)
    )
  })
}
