# The alternatives panel: near-optimal alternative plans with their
# selection frequency, and the replacement costs of the chosen units.

app_alternatives_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      6,
      shiny::h4("Alternative plans"),
      shiny::fluidRow(
        shiny::column(4, shiny::numericInput(ns("n"), "How many", 4,
                                             min = 1, step = 1)),
        shiny::column(4, shiny::numericInput(ns("within"),
                                             "Within (share above the best)",
                                             0.1, min = 0, step = 0.01)),
        shiny::column(4, shiny::numericInput(ns("differ"),
                                             "Differing in (share of atoms)",
                                             0.25, min = 0, max = 1,
                                             step = 0.05))
      ),
      shiny::actionButton(ns("alternatives"), "Make alternatives"),
      shiny::actionButton(ns("stop_alternatives"), "Stop"),
      shiny::uiOutput(ns("alternatives_progress")),
      shiny::uiOutput(ns("alternatives_error")),
      shiny::div(style = "overflow-x: auto;",
                 shiny::tableOutput(ns("summary"))),
      leaflet::leafletOutput(ns("frequency_map"), height = "420px")
    ),
    shiny::column(
      6,
      shiny::h4("Replacement costs of the plan's units"),
      shiny::numericInput(ns("units"),
                          "How many units (those the quick ranking puts first)",
                          10, min = 1, step = 1),
      shiny::actionButton(ns("importance"), "Score them"),
      shiny::actionButton(ns("stop_importance"), "Stop"),
      shiny::uiOutput(ns("importance_progress")),
      shiny::uiOutput(ns("importance_error")),
      shiny::div(style = "overflow-x: auto;",
                 shiny::tableOutput(ns("importance_table"))),
      leaflet::leafletOutput(ns("importance_map"), height = "420px")
    )
  )
}

# The interval a replacement cost is known within, as text.
app_interval_text <- function(units) {
  ifelse(units$holds_zero, paste0("may be 0 (up to ",
                                  signif(units$replacement_high, 4), ")"),
         paste0(signif(units$replacement_low, 4), " to ",
                signif(units$replacement_high, 4)))
}

app_alternatives_server <- function(id, inputs, decisions, plan, solver,
                                    plan_args, background = TRUE) {
  shiny::moduleServer(id, function(input, output, session) {
    portfolio <- shiny::reactiveVal(NULL)
    portfolio_error <- shiny::reactiveVal(NULL)
    importance <- shiny::reactiveVal(NULL)
    importance_error <- shiny::reactiveVal(NULL)
    app_on_new_inputs(inputs, function() {
      portfolio(NULL)
      importance(NULL)
    })

    alternatives_job <- app_job(background, function(answer) {
      portfolio_error(c(answer$error, answer$warnings))
      portfolio(answer$value)
    })
    shiny::observeEvent(input$alternatives, {
      x <- decisions$x()
      if (is.null(x)) {
        portfolio_error(decisions$error())
        return()
      }
      portfolio(NULL)
      portfolio_error(NULL)
      alternatives_job$start("alternative_plans", c(
        list(x = x, n = input$n, within = input$within, solver = solver,
             differ = input$differ),
        decisions$args(), plan_args))
    })
    shiny::observeEvent(input$stop_alternatives, alternatives_job$stop())
    output$alternatives_progress <- app_job_progress(alternatives_job,
                                                     "Making alternatives")
    output$alternatives_error <- shiny::renderUI(
      app_error_text(portfolio_error()))
    output$summary <- shiny::renderTable({
      shiny::req(portfolio())
      app_shown_table(portfolio()$summary[c(
        "plan", "status", "cost", "objective", "gap_to_best", "units",
        "covered_atoms", "shared_atoms")])
    })
    output$frequency_map <- leaflet::renderLeaflet({
      shiny::req(portfolio())
      frequency <- map_selection_frequency(portfolio())
      frequency <- terra::classify(frequency, cbind(0, NA))
      app_add_raster(app_base_map(portfolio()$inputs), frequency,
                     "selection frequency", "Greens",
                     legend = "share of plans")
    })

    importance_job <- app_job(background, function(answer) {
      importance_error(c(answer$error, answer$warnings))
      importance(answer$value)
    })
    shiny::observeEvent(input$importance, {
      made <- plan$current()
      if (is.null(made)) {
        importance_error("No plan yet: run a plan first, on the Plan panel.")
        return()
      }
      ranked <- quick_importance(made$plan)
      units <- ranked$unit[order(ranked$rank)]
      units <- utils::head(units, max(1L, as.integer(input$units)))
      importance(NULL)
      importance_error(NULL)
      importance_job$start("replacement_costs", c(
        list(x = made$plan$inputs, solver = solver, plan = made$plan,
             units = units),
        made$args))
    })
    shiny::observeEvent(input$stop_importance, importance_job$stop())
    output$importance_progress <- app_job_progress(
      importance_job, "Planning without each unit")
    output$importance_error <- shiny::renderUI(
      app_error_text(importance_error()))
    output$importance_table <- shiny::renderTable({
      shiny::req(importance())
      units <- importance()$units
      app_shown_table(data.frame(
        unit = units$unit,
        scale = unit_scale_labels(importance()$plan$inputs)[units$unit],
        replacement_cost = units$replacement_cost,
        interval = app_interval_text(units), status = units$status,
        stringsAsFactors = FALSE))
    })
    output$importance_map <- leaflet::renderLeaflet({
      shiny::req(importance())
      scored <- importance()
      x <- scored$plan$inputs
      map <- app_add_classes(app_base_map(x), x,
                             replacement_cost_classes(scored),
                             "replacement cost")
      units <- scored$units
      app_add_units(map, x, units$unit, "scored units", "#111827",
                    label = paste0("unit ", units$unit, ": ",
                                   app_interval_text(units)))
    })

    list(portfolio = portfolio, importance = importance)
  })
}
