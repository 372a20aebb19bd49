# The plan panel: Run and Stop, the plan's map (where clicks lock units),
# its figures and its targets.

app_plan_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      7,
      shiny::div(
        class = "quorvel-bar",
        shiny::actionButton(ns("run"), "Run a plan", class = "btn-primary"),
        shiny::actionButton(ns("stop"), "Stop", class = "btn-outline-danger"),
        shiny::actionButton(ns("keep"), "Keep for comparing"),
        shiny::uiOutput(ns("progress"), inline = TRUE),
        shiny::radioButtons(ns("click"), "A click on the map", inline = TRUE,
                            c("locks in" = "in", "locks out" = "out",
                              "frees" = "free")),
        shiny::selectInput(ns("scale"), "the unit of scale", NULL,
                           width = "200px")
      ),
      shiny::uiOutput(ns("error")),
      shiny::uiOutput(ns("kept_note")),
      # The map fills the window's height below the bar, so that it is
      # seen whole on a laptop's screen as on a projector.
      leaflet::leafletOutput(ns("map"), height = "calc(100vh - 190px)")
    ),
    shiny::column(
      5,
      shiny::h4("The plan"),
      shiny::uiOutput(ns("figures")),
      shiny::uiOutput(ns("breakdown")),
      shiny::h4("Targets"),
      shiny::div(class = "quorvel-table", shiny::tableOutput(ns("features"))),
      shiny::uiOutput(ns("notes"))
    )
  )
}

# The figures of a plan as the page shows them, from plan_summary() (the
# same as run_scenarios() reports), each with the `key` of its element,
# its words and, where a word needs one, a line of explanation.
app_figures_table <- function(plan) {
  f <- plan_summary(plan)
  x <- plan$inputs
  data.frame(
    key = c("status", "cost", "boundary", "gap", "objective", "bound",
            "chosen_units", "targets_met", "relative_shortfall",
            "run_time_s_"),
    figure = c("status", "cost", "boundary", "solver's proof",
               "objective", "bound", "chosen units", "targets met",
               "shortfall", "run time"),
    value = c(f$status, app_cost_text(f$cost, x),
              app_length_text(f$boundary, x), app_gap_text(f$gap),
              app_number(f$objective), app_number(f$bound),
              format(f$units), sprintf("%s of %d", format(f$targets_met),
                                       f$targets),
              paste(app_share_percent(f$relative_shortfall),
                    "of the targets, summed over features"),
              paste(app_number(round(f$runtime, 1)), "s")),
    explained = c(
      "optimal: the best plan; feasible: a plan, not proven the best.",
      "The cost of the atoms the plan covers.",
      "The length of the edge between covered atoms and the others.",
      app_gap_explained,
      "What the solver minimised: the cost, plus the penalty times the boundary (or, with a budget, the weighted shortfall).",
      "The solver proved that no plan has an objective below this.",
      "", "", "How far the plan falls short of its targets.", ""),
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

# A plan's targets as the page shows them: the target, the amount held and
# the shortfall as % of each feature's total.
app_features_table <- function(plan) {
  f <- plan$features
  total <- plan$inputs$features$total[match(f$feature,
                                            plan$inputs$features$feature)]
  data.frame(feature = f$name, target = 100 * f$target / total,
             held = 100 * f$held / total,
             met = ifelse(f$met, "yes", "no"),
             shortfall = 100 * f$shortfall / total,
             stringsAsFactors = FALSE)
}

app_features_shown <- function(plan) {
  table <- app_features_table(plan)
  for (name in c("target", "held", "shortfall")) {
    table[[name]] <- sprintf("%.1f%%", table[[name]])
  }
  names(table) <- c("feature", "target (% of total)", "held (% of total)",
                    "met", "short by (% of total)")
  table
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
# ("figure-cost", ...) that the browser tests read, the words that need
# it explained on hover; `stale` marks the plan "out of date".
app_figures_ui <- function(made, ns, stale = FALSE) {
  if (is.null(made)) {
    return(shiny::p(class = "quorvel-note", "No plan yet: Run a plan."))
  }
  figures <- app_figures_table(made$plan)
  shiny::tagList(
    shiny::p(shiny::strong(made$label),
             if (stale) shiny::span(
               id = ns("stale"), class = "quorvel-stale",
               title = "The targets, decisions or inputs changed since this plan was made: run a plan again.",
               "out of date")),
    shiny::tags$table(
      class = "quorvel-figures",
      shiny::tags$tbody(lapply(seq_len(nrow(figures)), function(k) {
        row <- figures[k, ]
        shiny::tags$tr(
          shiny::tags$td(
            title = if (nzchar(row$explained)) row$explained,
            class = if (nzchar(row$explained)) "quorvel-explained",
            row$figure),
          shiny::tags$td(id = ns(paste0("figure-", row$key)),
                         title = if (nzchar(row$explained)) row$explained,
                         row$value))
      }))
    )
  )
}

# Whether the plan shown was made from other targets, decisions or inputs
# than those now in the page.
app_plan_stale <- function(made, x, args, plan_args, inputs) {
  if (is.null(made)) return(FALSE)
  !identical(made$x, x) || !identical(made$args, c(args, plan_args)) ||
    !identical(made$inputs, inputs)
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
# `keep()`, the Keep button. `notice()`, when given, is what the compare
# panel answered to Keep, shown beside the button. `solve_time`, when
# given, a reactive value, gets the time of each plan made
# (app_solve_time()), from which the other panels estimate their calls.
app_plan_server <- function(id, inputs, decisions, solver, plan_args,
                            background = TRUE, notice = NULL,
                            solve_time = NULL) {
  shiny::moduleServer(id, function(input, output, session) {
    current <- shiny::reactiveVal(NULL)
    problem <- shiny::reactiveVal(NULL)
    count <- shiny::reactiveVal(0L)
    pending <- shiny::reactiveVal(NULL)
    app_on_new_inputs(inputs, function() current(NULL))

    job <- app_job(background, function(answer) {
      made <- pending()
      problem(app_explained(c(answer$error, answer$warnings)))
      if (is.null(answer$error)) {
        count(count() + 1L)
        made$plan <- answer$value
        made$messages <- answer$messages
        made$label <- app_plan_label(count(), answer$value, made$args)
        made$waited <- answer$seconds
        current(made)
        if (!is.null(solve_time)) {
          solve_time(app_solve_time(answer$value))
        }
      }
    }, "Planning")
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
      if (job$busy()) {
        shown <- current()
        problem(paste0("Stopped: no plan was made.",
                       if (!is.null(shown)) paste0(
                         " The figures shown are those of ",
                         sub(":.*", "", shown$label), ", made before.")))
      }
      job$stop()
    })
    output$progress <- app_job_progress(job, "Planning")
    output$error <- shiny::renderUI(app_error_text(problem()))

    app_plan_map_server(input, output, session, inputs, decisions, current)
    stale <- shiny::reactive(app_plan_stale(
      current(), decisions$x(), decisions$args(), plan_args, inputs()$x))
    output$figures <- shiny::renderUI(
      app_figures_ui(current(), session$ns, stale()))
    output$breakdown <- shiny::renderUI(
      app_time_breakdown_ui(current(), session$ns))
    output$features <- shiny::renderTable({
      made <- current()
      shiny::req(made)
      app_features_shown(made$plan)
    })
    output$kept_note <- shiny::renderUI({
      if (is.null(notice)) return(NULL)
      said <- notice()
      if (is.null(said)) return(NULL)
      if (isTRUE(said$ok)) {
        shiny::div(class = "quorvel-done", said$text)
      } else {
        app_error_text(said$text)
      }
    })
    output$notes <- shiny::renderUI(app_note_text(current()$messages))

    list(current = current, keep = shiny::reactive(input$keep))
  })
}
