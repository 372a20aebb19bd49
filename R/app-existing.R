# The existing reserves, brought as a file, evaluated as a plan (a gap
# analysis) with evaluate_plan() and shown beside the kept plans: what
# they already hold of each target, at what cost.

app_existing_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(shiny::column(
    7,
    shiny::h4("Existing reserves"),
    shiny::fileInput(ns("file"),
                     "Their area (GeoPackage, GeoJSON, shapefile with its parts or in a .zip, or GeoTIFF on the atom grid)",
                     multiple = TRUE, width = "100%",
                     accept = c(".gpkg", ".geojson", ".json", ".shp",
                                paste0(".", app_layer_parts), ".zip",
                                ".tif", ".tiff")),
    shiny::uiOutput(ns("error")),
    shiny::uiOutput(ns("figures")),
    shiny::tableOutput(ns("features"))
  ))
}

# Returns a reactive of the existing reserves as the panels keep a plan
# (`plan`, `label`, `args`, `code`), or NULL before a file is given. The
# units are taken from the area once; the plan is evaluated again on the
# targets in use, so that it answers the targets the kept plans meet.
app_existing_server <- function(id, inputs, decisions) {
  shiny::moduleServer(id, function(input, output, session) {
    units <- shiny::reactiveVal(NULL)
    problem <- shiny::reactiveVal(NULL)
    app_on_new_inputs(inputs, function() units(NULL))

    shiny::observeEvent(input$file, {
      found <- tryCatch({
        dir <- tempfile("quorvel-app-existing-")
        dir.create(dir)
        path <- app_area_layer(input$file, dir)
        area <- spatial_file_argument(path, "Existing reserves")
        list(file = basename(path),
             units = evaluate_plan(inputs()$x, area)$selected_units)
      }, error = function(e) app_message(e))
      if (is.character(found)) {
        problem(found)
        return()
      }
      problem(NULL)
      units(found)
    })

    existing <- shiny::reactive({
      found <- units()
      x <- decisions$x()
      shiny::req(found, x)
      made <- tryCatch(list(
        plan = evaluate_plan(x, found$units),
        label = sprintf("Existing reserves (%s)", found$file),
        args = list(), code = character(0)),
        error = function(e) list(error = app_message(e)))
      made
    })

    output$error <- shiny::renderUI({
      app_error_text(c(problem(), if (!is.null(units())) existing()$error))
    })
    output$figures <- shiny::renderUI({
      made <- existing()
      shiny::req(is.null(made$error))
      app_figures_ui(made, session$ns)
    })
    output$features <- shiny::renderTable({
      made <- existing()
      shiny::req(is.null(made$error))
      app_shown_table(app_features_table(made$plan))
    })
    shiny::reactive({
      if (is.null(units())) return(NULL)
      made <- existing()
      if (!is.null(made$error)) NULL else made
    })
  })
}
