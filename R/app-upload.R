# Areas brought as files, one per decision: units locked in or out,
# atoms protected or excluded. A file is read and resolved against the
# inputs in use as soon as it is given, as plan_multiscale() resolves an
# area, so that a wrong file is told at once, and the decision is kept as
# unit or atom numbers: plain values that a session saves and a script
# writes out.

app_area_decisions <- c("locked in" = "locked_in",
                        "locked out" = "locked_out",
                        "protected" = "protected", "excluded" = "excluded")

# Parts of a layer that come beside its main file.
app_layer_parts <- c("shx", "dbf", "prj", "cpg", "qmd", "xml", "sbn", "sbx")

app_areas_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(shiny::column(
    5,
    shiny::h4("Areas from files"),
    shiny::p(class = "quorvel-note",
             "A GeoPackage, GeoJSON, shapefile (with its .shx, .dbf and .prj, or all in one .zip) or GeoTIFF on the atom grid. Units are locked when at least the lock share (by default half) of their atoms are inside."),
    lapply(names(app_area_decisions), function(label) {
      name <- app_area_decisions[[label]]
      shiny::fileInput(ns(name), app_area_label(label), multiple = TRUE,
                       accept = c(".gpkg", ".geojson", ".json", ".shp",
                                  paste0(".", app_layer_parts), ".zip",
                                  ".tif", ".tiff"))
    }),
    shiny::uiOutput(ns("areas")),
    shiny::actionButton(ns("clear"), "Forget the areas from files")
  ))
}

app_area_label <- function(label) {
  if (label %in% c("locked in", "locked out")) {
    paste0("Units ", label)
  } else {
    paste0("Atoms ", label)
  }
}

# The one layer among the files uploaded together (unzipped first), by
# its path in `dir`.
app_area_layer <- function(uploads, dir) {
  names <- app_stored_files(uploads, dir)
  zips <- names[tolower(tools::file_ext(names)) == "zip"]
  for (zip in zips) {
    unzipped <- utils::unzip(file.path(dir, zip), exdir = dir,
                             junkpaths = TRUE)
    names <- c(setdiff(names, zip), basename(unzipped))
  }
  layers <- names[!tolower(tools::file_ext(names)) %in% app_layer_parts]
  if (length(layers) != 1L || !is_spatial_path(layers)) {
    input_error("Give one layer: a GeoPackage, GeoJSON, shapefile (with ",
                "its .shx, .dbf and .prj, or all in one .zip) or GeoTIFF.")
  }
  file.path(dir, layers)
}

# The decision `name` of the area in the file at `path`, resolved on the
# inputs `x` as a plan resolves it: unit numbers for a lock, atom numbers
# for protected and excluded; a lock with the `lock_share` given to
# quorvel_app(), if any.
app_area_values <- function(x, name, path, lock_share = NULL) {
  args <- stats::setNames(list(path), name)
  args$lock_share <- lock_share
  resolved <- resolved_decision_areas(x, args, unit_count(x))
  which(resolved[[name]])
}

# The decisions with the areas from files added: the locks clicked and
# those of the files together, and the protected and excluded atoms.
app_with_areas <- function(decisions, areas) {
  clicked <- decisions$args
  decisions$args <- shiny::reactive({
    args <- clicked()
    for (name in names(areas())) {
      values <- sort(unique(c(args[[name]], areas()[[name]]$values)))
      args[name] <- list(if (length(values) > 0L) values)
    }
    args
  })
  decisions
}

# Returns the areas from files: a reactive value of a list, by decision,
# of the `file` name and the `values` (unit or atom numbers). A decision
# given to quorvel_app() in `...` is not taken from a file as well.
app_areas_server <- function(id, inputs, plan_args) {
  shiny::moduleServer(id, function(input, output, session) {
    areas <- shiny::reactiveVal(list())
    problem <- shiny::reactiveVal(NULL)
    app_on_new_inputs(inputs, function() {
      areas(list())
      problem(NULL)
    })
    shiny::observeEvent(input$clear, {
      areas(list())
      problem(NULL)
    })

    lapply(app_area_decisions, function(name) {
      shiny::observeEvent(input[[name]], {
        made <- tryCatch({
          if (name %in% names(plan_args)) {
            input_error(name, " is given to quorvel_app(): it is not ",
                        "taken from a file as well.")
          }
          dir <- tempfile(paste0("quorvel-app-", name, "-"))
          dir.create(dir)
          path <- app_area_layer(input[[name]], dir)
          list(file = basename(path),
               values = app_area_values(inputs()$x, name, path,
                                        plan_args$lock_share))
        }, error = function(e) app_message(e))
        if (is.character(made)) {
          problem(made)
          return()
        }
        problem(NULL)
        now <- areas()
        now[[name]] <- made
        areas(now)
      })
    })

    output$areas <- shiny::renderUI({
      now <- areas()
      lines <- vapply(names(now), function(name) {
        count <- length(now[[name]]$values)
        label <- names(app_area_decisions)[app_area_decisions == name]
        if (name %in% c("locked_in", "locked_out")) {
          sprintf("%s: %d unit%s %s", now[[name]]$file, count,
                  if (count == 1L) "" else "s", label)
        } else {
          sprintf("%s: %d atom%s %s", now[[name]]$file, count,
                  if (count == 1L) "" else "s", label)
        }
      }, character(1))
      shiny::tagList(app_error_text(problem()), app_note_text(lines))
    })
    areas
  })
}
