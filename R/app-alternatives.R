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
                                             "Within (% above the best cost)",
                                             10, min = 0, step = 1)),
        shiny::column(4, shiny::numericInput(ns("differ"),
                                             "Differing in (% of atoms)",
                                             25, min = 0, max = 100,
                                             step = 5))
      ),
      shiny::div(
        class = "quorvel-bar",
        shiny::actionButton(ns("alternatives"), "Make alternatives"),
        shiny::actionButton(ns("stop_alternatives"), "Stop"),
        shiny::uiOutput(ns("alternatives_estimate"), inline = TRUE)
      ),
      shiny::uiOutput(ns("alternatives_progress")),
      shiny::uiOutput(ns("alternatives_error")),
      shiny::div(style = "overflow-x: auto;",
                 shiny::tableOutput(ns("summary"))),
      leaflet::leafletOutput(ns("frequency_map"), height = "520px")
    ),
    shiny::column(
      6,
      shiny::h4("Replacement costs of the plan's units"),
      shiny::numericInput(ns("units"),
                          "How many units (those the quick ranking puts first)",
                          10, min = 1, step = 1),
      shiny::div(
        class = "quorvel-bar",
        shiny::actionButton(ns("importance"), "Score them"),
        shiny::actionButton(ns("stop_importance"), "Stop"),
        shiny::uiOutput(ns("importance_estimate"), inline = TRUE)
      ),
      shiny::uiOutput(ns("importance_progress")),
      shiny::uiOutput(ns("importance_error")),
      shiny::div(style = "overflow-x: auto;",
                 shiny::tableOutput(ns("importance_table"))),
      leaflet::leafletOutput(ns("importance_map"), height = "520px")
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

# `solve_time`, when given, is the time of the last plan made
# (app_solve_time()), which the estimates beside the buttons go by.
app_alternatives_server <- function(id, inputs, decisions, plan, solver,
                                    plan_args, background = TRUE,
                                    solve_time = NULL) {
  shiny::moduleServer(id, function(input, output, session) {
    portfolio <- app_portfolio_server(input, output, session, inputs,
                                      decisions, solver, plan_args,
                                      background)
    importance <- app_importance_server(input, output, session, inputs,
                                        plan, solver, background)
    # alternative_plans() makes one plan per alternative, and
    # replacement_costs() one per unit scored (at most the plan's units).
    output$alternatives_estimate <- app_estimate_output(
      function() app_typed_count(input$n), solve_time,
      function() decisions$x())
    output$importance_estimate <- app_estimate_output(
      function() {
        made <- plan$current()
        n <- app_typed_count(input$units)
        if (is.null(made)) n else
          min(n, length(made$plan$selected_units))
      }, solve_time, function() inputs()$x)
    list(portfolio = portfolio, importance = importance)
  })
}

# The alternative plans of the panel, in its input, output and session:
# returns the portfolio alternative_plans() made (NULL before).
app_portfolio_server <- function(input, output, session, inputs, decisions,
                                 solver, plan_args, background = TRUE) {
  portfolio <- shiny::reactiveVal(NULL)
  portfolio_error <- shiny::reactiveVal(NULL)
  app_on_new_inputs(inputs, function() portfolio(NULL))
  job <- app_job(background, function(answer) {
    portfolio_error(app_explained(c(answer$error, answer$warnings)))
    portfolio(answer$value)
  }, "Making alternatives")
  shiny::observeEvent(input$alternatives, {
    x <- decisions$x()
    if (is.null(x)) {
      portfolio_error(decisions$error())
      return()
    }
    portfolio(NULL)
    portfolio_error(NULL)
    # The page asks for % where the function takes shares.
    job$start("alternative_plans", c(
      list(x = x, n = input$n, within = app_typed_share(input$within),
           solver = solver, differ = app_typed_share(input$differ)),
      decisions$args(), plan_args))
  })
  shiny::observeEvent(input$stop_alternatives, {
    if (job$busy()) {
      portfolio_error("Stopped: no alternatives were made.")
    }
    job$stop()
  })
  output$alternatives_progress <- app_job_progress(job, "Making alternatives")
  output$alternatives_error <- shiny::renderUI(
    app_error_text(portfolio_error()))
  output$summary <- shiny::renderTable({
    shiny::req(portfolio())
    app_portfolio_shown(portfolio())
  })
  output$frequency_map <- leaflet::renderLeaflet({
    shiny::req(portfolio())
    frequency <- map_selection_frequency(portfolio())
    frequency <- terra::classify(frequency, cbind(0, NA))
    app_add_raster(app_base_map(portfolio()$inputs), frequency,
                   "selection frequency", app_viridis,
                   legend = "plans covering an atom",
                   format = leaflet::labelFormat(
                     suffix = "%", transform = function(v) round(100 * v)))
  })
  portfolio
}

# A % typed as the share the package takes (NA as it is, for the
# package's own message).
app_typed_share <- function(value) {
  if (is.numeric(value) && length(value) == 1L) value / 100 else value
}

# The alternatives' summary as the page shows it: cost with its unit, the
# distance to the best plan and the overlaps in %, columns in words.
app_portfolio_shown <- function(portfolio) {
  table <- portfolio$summary[c("plan", "status", "cost", "objective",
                               "gap_to_best", "units", "covered_atoms",
                               "shared_atoms")]
  table$shared_atoms <- app_share_percent(table$shared_atoms)
  app_worded_columns(app_shown_table(table), c(
    cost = paste0("cost (", app_cost_unit(portfolio$inputs), ")"),
    shared_atoms = "in common (mean)"))
}

# The units quick_importance() ranks first among a plan's, at most `n`
# (and at least one).
app_first_ranked <- function(plan, n) {
  ranked <- quick_importance(plan)
  units <- ranked$unit[order(ranked$rank)]
  utils::head(units, max(1L, as.integer(n)))
}

# The scored units as the page's table shows them.
app_importance_table <- function(scored) {
  units <- scored$units
  app_worded_columns(app_shown_table(data.frame(
    unit = units$unit,
    scale = unit_scales(scored$plan$inputs)[units$unit],
    replacement_cost = units$replacement_cost,
    interval = app_interval_text(units), repair_cost = units$repair_cost,
    status = units$status, stringsAsFactors = FALSE)), c(
      replacement_cost = paste0("replacement cost (",
                                app_cost_unit(scored$plan$inputs), ")"),
      repair_cost = paste0("dropping it from this plan costs (",
                           app_cost_unit(scored$plan$inputs), ")")))
}

# The replacement costs on the map: the atoms in the classes of the
# package's own maps, and the scored units outlined with their interval.
app_importance_map <- function(scored) {
  x <- scored$plan$inputs
  map <- app_add_classes(app_base_map(x), x,
                         map_replacement_costs(scored, as = "classes"),
                         "replacement cost")
  units <- scored$units
  app_add_units(map, x, units$unit, "scored units", "#111827",
                label = paste0("unit ", units$unit, ": ",
                               app_interval_text(units)))
}

# The replacement costs of the panel, in its input, output and session:
# returns those replacement_costs() gave of the plan made last (NULL
# before).
app_importance_server <- function(input, output, session, inputs, plan,
                                  solver, background = TRUE) {
  importance <- shiny::reactiveVal(NULL)
  importance_error <- shiny::reactiveVal(NULL)
  app_on_new_inputs(inputs, function() importance(NULL))
  job <- app_job(background, function(answer) {
    importance_error(app_explained(c(answer$error, answer$warnings)))
    importance(answer$value)
  }, "Planning without each unit")
  shiny::observeEvent(input$importance, {
    made <- plan$current()
    if (is.null(made)) {
      importance_error("No plan yet: run a plan first, on the Plan panel.")
      return()
    }
    importance(NULL)
    importance_error(NULL)
    job$start("replacement_costs", c(
      # Without tightening: a workshop waits seconds, and the exact repair
      # cost beside each interval ranks the units.
      list(x = made$plan$inputs, solver = solver, plan = made$plan,
           units = app_first_ranked(made$plan, input$units), tighten = 0L),
      made$args))
  })
  shiny::observeEvent(input$stop_importance, {
    if (job$busy()) {
      importance_error("Stopped: no replacement costs were scored.")
    }
    job$stop()
  })
  output$importance_progress <- app_job_progress(
    job, "Planning without each unit")
  output$importance_error <- shiny::renderUI(
    app_error_text(importance_error()))
  output$importance_table <- shiny::renderTable({
    shiny::req(importance())
    app_importance_table(importance())
  })
  output$importance_map <- leaflet::renderLeaflet({
    shiny::req(importance())
    app_importance_map(importance())
  })
  importance
}
