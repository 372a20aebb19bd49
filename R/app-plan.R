# The plan panel: Run and Stop, the plan's map (where clicks lock units),
# its figures and its targets.

app_plan_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      8,
      shiny::div(
        style = "display: flex; gap: 8px; align-items: center; flex-wrap: wrap;",
        shiny::actionButton(ns("run"), "Run a plan", class = "btn-primary"),
        shiny::actionButton(ns("stop"), "Stop", class = "btn-outline-danger"),
        shiny::actionButton(ns("keep"), "Keep for comparing"),
        shiny::uiOutput(ns("progress"), inline = TRUE)
      ),
      shiny::uiOutput(ns("error")),
      shiny::div(
        style = "display: flex; gap: 16px; align-items: baseline; flex-wrap: wrap; margin-top: 6px;",
        shiny::radioButtons(ns("click"), "A click on the map", inline = TRUE,
                            c("locks in" = "in", "locks out" = "out",
                              "frees" = "free")),
        shiny::selectInput(ns("scale"), "the unit of the scale", NULL,
                           width = "220px")
      ),
      leaflet::leafletOutput(ns("map"), height = "560px")
    ),
    shiny::column(
      4,
      shiny::h4("The plan"),
      shiny::uiOutput(ns("figures")),
      shiny::h4("Targets"),
      shiny::tableOutput(ns("features")),
      shiny::uiOutput(ns("notes"))
    )
  )
}

# The figures of a plan as the page shows them, from plan_summary() (the
# same as run_scenarios() reports).
app_figures_table <- function(plan) {
  f <- plan_summary(plan)
  data.frame(
    figure = c("status", "cost", "boundary", "gap", "objective", "bound",
               "chosen units", "targets met", "relative shortfall",
               "run time (s)"),
    value = c(f$status, app_number(f$cost), app_number(f$boundary),
              app_percent(f$gap),
              app_number(f$objective), app_number(f$bound),
              format(f$units), sprintf("%s of %d", format(f$targets_met),
                                       f$targets),
              app_number(f$relative_shortfall), app_number(f$runtime)),
    stringsAsFactors = FALSE
  )
}

app_number <- function(value) {
  if (length(value) != 1L || is.na(value)) return("NA")
  format(signif(value, 7), big.mark = ",", scientific = FALSE)
}

# A share as the page shows gaps: a percentage to two decimals.
app_percent <- function(value) {
  ifelse(is.na(value), "NA", sprintf("%.2f%%", 100 * value))
}

# A table as the page shows it: gaps as percentages (as the plan's figures
# show them), other numbers to seven significant digits, without trailing
# zeros.
app_shown_table <- function(table) {
  for (name in names(table)) {
    if (name %in% c("gap", "gap_to_best") && is.double(table[[name]])) {
      table[[name]] <- app_percent(table[[name]])
    } else if (is.double(table[[name]])) {
      table[[name]] <- vapply(table[[name]], app_number, character(1))
    }
  }
  table
}

app_features_table <- function(plan) {
  f <- plan$features
  data.frame(feature = f$name, target = f$target, held = f$held,
             met = ifelse(f$met, "yes", "no"), shortfall = f$shortfall,
             stringsAsFactors = FALSE)
}

# The label of a plan in the page: its number, its cost and the penalty
# and budget it was made with.
app_plan_label <- function(count, plan, args) {
  sprintf("Plan %d: cost %s%s%s", count,
          app_number(plan_summary(plan)$cost),
          if (args$penalty > 0) paste(", penalty", args$penalty) else "",
          if (!is.null(args$budget)) paste(", budget", args$budget) else "")
}

# The plan's label and figures, each value in an element of its own id
# ("figure-cost", ...) that the browser tests read.
app_figures_ui <- function(made, ns) {
  if (is.null(made)) {
    return(shiny::p(class = "quorvel-note", "No plan yet: Run a plan."))
  }
  shiny::tagList(
    shiny::p(shiny::strong(made$label)),
    shiny::tags$table(
      class = "quorvel-figures",
      shiny::tags$tbody(apply(app_figures_table(made$plan), 1,
                              function(row) {
        shiny::tags$tr(shiny::tags$td(row[["figure"]]),
                       shiny::tags$td(
                         id = ns(paste0("figure-",
                                        gsub("[^a-z]+", "_",
                                             row[["figure"]]))),
                         row[["value"]]))
      }))
    )
  )
}

# The plan's map, in the panel's input, output and session: the plan made
# last, the locks drawn over it, and clicks that lock the unit of the
# chosen scale under them.
app_plan_map_server <- function(input, output, session, inputs, decisions,
                                current) {
  shiny::observe({
    scales <- unique(unit_scales(inputs()$x))
    shiny::updateSelectInput(session, "scale", choices = scales,
                             selected = scales[1L])
  })
  output$map <- leaflet::renderLeaflet({
    made <- current()
    app_plan_map(inputs()$x, if (!is.null(made)) made$plan)
  })
  # Locks are drawn over the map as it is, keeping its view.
  shiny::observe({
    args <- decisions$args()
    made <- current()
    app_lock_layer(leaflet::leafletProxy("map", session), inputs()$x,
                   args$locked_in, args$locked_out,
                   made$plan$decisions$excluded_out)
  })
  clicked <- function(click) {
    shiny::req(is.list(click), is.numeric(click$lat), is.numeric(click$lng))
    units <- app_units_at(inputs()$x, click$lng, click$lat, input$scale)
    if (length(units) > 0L) decisions$lock(units, input$click)
  }
  shiny::observeEvent(input$map_click, clicked(input$map_click))
  shiny::observeEvent(input$map_shape_click, clicked(input$map_shape_click))
}

# Returns `current()`, the plan made last (a list of the `plan`, the
# `args` it was made with besides x and the solver, the `inputs` in use
# and the `code` that made them and set the targets, and a `label`), and
# `keep()`, the Keep button.
app_plan_server <- function(id, inputs, decisions, solver, plan_args,
                            background = TRUE) {
  shiny::moduleServer(id, function(input, output, session) {
    current <- shiny::reactiveVal(NULL)
    problem <- shiny::reactiveVal(NULL)
    count <- shiny::reactiveVal(0L)
    pending <- shiny::reactiveVal(NULL)
    app_on_new_inputs(inputs, function() current(NULL))

    job <- app_job(background, function(answer) {
      made <- pending()
      problem(c(answer$error, answer$warnings))
      if (is.null(answer$error)) {
        count(count() + 1L)
        made$plan <- answer$value
        made$messages <- answer$messages
        made$label <- app_plan_label(count(), answer$value, made$args)
        current(made)
      }
    })
    shiny::observeEvent(input$run, {
      x <- decisions$x()
      if (is.null(x)) {
        problem(decisions$error())
        return()
      }
      problem(NULL)
      args <- c(decisions$args(), plan_args)
      pending(list(args = args, x = x, inputs = inputs()$x,
                   code = c(inputs()$code, decisions$code())))
      job$start("plan_multiscale", c(list(x = x, solver = solver), args))
    })
    shiny::observeEvent(input$stop, {
      if (job$busy()) problem("Stopped: no plan was made.")
      job$stop()
    })
    output$progress <- app_job_progress(job, "Planning")
    output$error <- shiny::renderUI(app_error_text(problem()))

    app_plan_map_server(input, output, session, inputs, decisions, current)
    output$figures <- shiny::renderUI(app_figures_ui(current(), session$ns))
    output$features <- shiny::renderTable({
      made <- current()
      shiny::req(made)
      app_shown_table(app_features_table(made$plan))
    })
    output$notes <- shiny::renderUI(app_note_text(current()$messages))

    list(current = current, keep = shiny::reactive(input$keep))
  })
}
