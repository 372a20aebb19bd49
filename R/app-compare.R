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
               "Of the atoms either plan covers, the % that both cover."),
      shiny::tableOutput(ns("overlap")),
      shiny::selectInput(ns("drop"), "Plan to drop", NULL),
      shiny::actionButton(ns("remove"), "Drop it")
    ),
    shiny::column(
      5,
      shiny::selectInput(ns("shown"), "Map", NULL, width = "100%"),
      leaflet::leafletOutput(ns("map"), height = "calc(100vh - 170px)")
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

# The kept plans' figures as the page shows them: units on costs and
# boundaries, gaps as "proven within", columns in words.
app_compare_shown <- function(kept) {
  table <- app_compare_table(kept)
  x <- kept[[1L]]$plan$inputs
  length_unit <- app_length_unit(x, table$boundary)
  table$boundary <- table$boundary * length_unit$scale
  table$relative_shortfall <- app_share_percent(table$relative_shortfall)
  table$gap <- app_gap_text(table$gap)
  app_worded_columns(app_shown_table(table), c(
    cost = paste0("cost (", app_cost_unit(x), ")"),
    boundary = paste0("boundary (", length_unit$unit, ")"),
    gap = "solver's proof"))
}

# The overlaps as the page shows them: percentages.
app_overlap_shown <- function(overlap) {
  shown <- matrix(app_share_percent(overlap), nrow(overlap),
                  dimnames = dimnames(overlap))
  as.data.frame(shown, stringsAsFactors = FALSE)
}

# Returns the kept plans (a reactive list, in the order kept). `notice`,
# when given, gets what Keep did (`text`, and `ok` when a plan was kept),
# for the plan panel to show. Kept plans of other inputs than those in
# use are dropped, with a warning, when the inputs change.
app_compare_server <- function(id, plan, inputs = NULL, notice = NULL) {
  shiny::moduleServer(id, function(input, output, session) {
    kept <- shiny::reactiveVal(list())
    problem <- shiny::reactiveVal(NULL)
    tell <- function(text, ok = FALSE) {
      if (!ok) problem(text)
      if (!is.null(notice)) notice(list(text = text, ok = ok))
    }
    if (!is.null(inputs)) {
      app_on_new_inputs(inputs, function() {
        if (length(kept()) == 0L) return()
        kept(list())
        tell("The kept plans were dropped: the inputs changed, and plans of other inputs cannot be compared with these.")
      })
    }

    shiny::observeEvent(plan$keep(), app_keep(plan$current(), kept, tell,
                                              problem),
                        ignoreInit = TRUE)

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
      app_compare_shown(kept())
    })
    output$overlap <- shiny::renderTable({
      shiny::req(length(kept()) > 1L)
      app_overlap_shown(app_overlap_table(kept()))
    }, rownames = TRUE)
    output$map <- leaflet::renderLeaflet({
      plans <- kept()
      shiny::req(length(plans) > 0L, input$shown)
      labels <- vapply(plans, `[[`, character(1), "label")
      x <- plans[[1L]]$plan$inputs
      if (input$shown %in% labels) {
        return(app_plan_map(x, plans[[match(input$shown, labels)]]$plan,
                            app_narrow_legend_margin))
      }
      covering <- as.integer(rowSums(app_kept_covered(plans)))
      app_add_counts(app_base_map(x, app_narrow_legend_margin), x, covering,
                     length(plans),
                     "plans covering", "kept plans covering an atom")
    })

    kept
  })
}

# Keeps the plan `made` (the Plan panel's current one) among the `kept`
# plans, or `tell()`s why not: no plan yet, kept already, four kept, or
# a plan of other inputs.
app_keep <- function(made, kept, tell, problem) {
  plans <- kept()
  if (is.null(made)) {
    tell("No plan to keep yet: run a plan first.")
  } else if (any(vapply(plans, function(k) identical(k$label, made$label),
                        logical(1)))) {
    tell(paste0(made$label, " is kept already."))
  } else if (length(plans) >= app_most_kept) {
    tell("Four plans are kept: drop one to keep another.")
  } else if (!identical(made$plan$inputs$atom_cells,
                        if (length(plans) > 0L)
                          plans[[1L]]$plan$inputs$atom_cells else
                            made$plan$inputs$atom_cells)) {
    tell("The kept plans are of other inputs: drop them first.")
  } else {
    problem(NULL)
    kept(c(plans, list(made)))
    tell(sprintf("Kept %s for comparing (%d of %d): see the Compare panel.",
                 sub(":.*", "", made$label), length(kept()),
                 app_most_kept), ok = TRUE)
  }
}
