# The compare panel: up to four kept plans side by side.

app_most_kept <- 4L

app_compare_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      7,
      shiny::h4("Kept plans"),
      shiny::uiOutput(ns("message")),
      shiny::div(style = "overflow-x: auto;", shiny::tableOutput(ns("table"))),
      shiny::h4("Atoms in common"),
      shiny::p(class = "quorvel-note",
               "The share of the atoms either plan covers that both cover."),
      shiny::tableOutput(ns("overlap")),
      shiny::selectInput(ns("drop"), "Plan to drop", NULL),
      shiny::actionButton(ns("remove"), "Drop it")
    ),
    shiny::column(
      5,
      shiny::selectInput(ns("shown"), "Map", NULL, width = "100%"),
      leaflet::leafletOutput(ns("map"), height = "520px")
    )
  )
}

# The atoms each kept plan covers: one column per plan, in the order kept.
app_kept_covered <- function(kept) {
  covered <- vapply(kept, function(k) k$plan$atom_values > 0.5,
                    logical(length(kept[[1L]]$plan$atom_values)))
  matrix(covered, ncol = length(kept))
}

app_compare_table <- function(kept) {
  figures <- lapply(kept, function(k) plan_summary(k$plan))
  column <- function(name) vapply(figures, function(f) as.numeric(f[[name]]),
                                  numeric(1))
  data.frame(
    plan = vapply(kept, `[[`, character(1), "label"),
    status = vapply(figures, `[[`, character(1), "status"),
    cost = column("cost"), boundary = column("boundary"),
    relative_shortfall = column("relative_shortfall"),
    targets_met = as.integer(column("targets_met")),
    units = as.integer(column("units")), gap = column("gap"),
    stringsAsFactors = FALSE
  )
}

# The share of the atoms either of two plans covers that both cover, as
# alternative_plans() reports it of its plans (1 where neither covers any).
app_overlap_table <- function(kept) {
  overlap <- cover_overlap(app_kept_covered(kept))
  labels <- sprintf("Plan %s", sub("^Plan ([0-9]+).*", "\\1",
                                   vapply(kept, `[[`, character(1), "label")))
  dimnames(overlap) <- list(labels, labels)
  overlap
}

# Returns the kept plans (a reactive list, in the order kept).
app_compare_server <- function(id, plan) {
  shiny::moduleServer(id, function(input, output, session) {
    kept <- shiny::reactiveVal(list())
    problem <- shiny::reactiveVal(NULL)

    shiny::observeEvent(plan$keep(), {
      made <- plan$current()
      plans <- kept()
      if (is.null(made)) {
        problem("No plan to keep yet: run a plan first.")
      } else if (any(vapply(plans, function(k) identical(k$label, made$label),
                            logical(1)))) {
        problem(paste0(made$label, " is kept already."))
      } else if (length(plans) >= app_most_kept) {
        problem("Four plans are kept: drop one to keep another.")
      } else if (!identical(made$plan$inputs$atom_cells,
                            if (length(plans) > 0L)
                              plans[[1L]]$plan$inputs$atom_cells else
                                made$plan$inputs$atom_cells)) {
        problem("The kept plans are of other inputs: drop them first.")
      } else {
        problem(NULL)
        kept(c(plans, list(made)))
      }
    }, ignoreInit = TRUE)

    shiny::observe({
      labels <- vapply(kept(), `[[`, character(1), "label")
      choices <- c(if (length(labels) > 1L) "How many kept plans cover each atom",
                   labels)
      shiny::updateSelectInput(session, "shown", choices = choices)
      shiny::updateSelectInput(session, "drop", choices = labels)
    })
    shiny::observeEvent(input$remove, {
      plans <- kept()
      labels <- vapply(plans, `[[`, character(1), "label")
      kept(plans[labels != input$drop])
    })

    output$message <- shiny::renderUI({
      if (length(kept()) == 0L && is.null(problem())) {
        return(app_note_text("Keep plans from the Plan panel to compare them here (up to four)."))
      }
      app_error_text(problem())
    })
    output$table <- shiny::renderTable({
      shiny::req(length(kept()) > 0L)
      app_shown_table(app_compare_table(kept()))
    })
    output$overlap <- shiny::renderTable({
      shiny::req(length(kept()) > 1L)
      app_overlap_table(kept())
    }, rownames = TRUE, digits = 3)
    output$map <- leaflet::renderLeaflet({
      plans <- kept()
      shiny::req(length(plans) > 0L, input$shown)
      labels <- vapply(plans, `[[`, character(1), "label")
      x <- plans[[1L]]$plan$inputs
      if (input$shown %in% labels) {
        return(app_plan_map(x, plans[[match(input$shown, labels)]]$plan))
      }
      covering <- as.integer(rowSums(app_kept_covered(plans)))
      plans_covering <- map_atom_values(x, ifelse(covering > 0, covering, NA),
                                    "plans")
      app_add_raster(app_base_map(x), plans_covering, "plans covering",
                     "Greens", legend = "kept plans covering")
    })

    kept
  })
}
