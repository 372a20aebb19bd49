# The inputs panel: the inputs in use, and files loaded in the page.
#
# Inputs are made by code the app keeps as text: the same lines make them
# in the page and start the script a planner downloads, so the script
# makes the very inputs the plan was made from.

# The simulated landscape on a raster grid (in metres, Web Mercator, so
# that it needs no reprojection on the map), with units of 2 x 2 and 3 x 3
# cells.
app_demo_code <- function(side = 100L, seed = 1L) {
  c(
    sprintf("landscape <- simulate_multiscale_landscape(nrow = %d, ncol = %d, seed = %d)",
            side, side, seed),
    sprintf("grid <- terra::rast(nrows = %d, ncols = %d, xmin = 600000, xmax = %d, ymin = 5700000, ymax = %d, crs = \"EPSG:3857\")",
            side, side, 600000L + 200L * side, 5700000L + 200L * side),
    "# Atoms are numbered column by column, raster cells row by row.",
    "on_grid <- function(values) terra::setValues(grid, as.vector(t(matrix(values, terra::nrow(grid)))))",
    "cost <- on_grid(landscape$atom_costs)",
    "features <- terra::rast(lapply(seq_len(ncol(landscape$feature_atom_matrix)), function(k) on_grid(landscape$feature_atom_matrix[, k])))",
    "names(features) <- landscape$features$name",
    "x <- spatial_multiscale_inputs(cost, features, units = list(small = 2, large = 3), targets = landscape$targets$value, target_type = \"absolute\")"
  )
}

app_demo_inputs <- function(side = 100L) {
  code <- app_demo_code(side)
  made <- app_run_code(code, dir = tempdir())
  list(x = made$x, code = code,
       source = sprintf("the simulated landscape of %d x %d atoms", side,
                        side),
       messages = made$messages)
}

# Runs the code that makes the inputs, in `dir` (where the files it reads
# are), and returns `x` and the messages and warnings it gave. An error
# goes to the caller.
app_run_code <- function(code, dir) {
  env <- new.env(parent = asNamespace("Quorvel"))
  notes <- character(0)
  withCallingHandlers(
    withr_dir(dir, eval(parse(text = code), envir = env)),
    warning = function(w) {
      notes <<- c(notes, app_message(w))
      invokeRestart("muffleWarning")
    },
    message = function(m) {
      notes <<- c(notes, sub("\n$", "", app_message(m)))
      invokeRestart("muffleMessage")
    }
  )
  list(x = env$x, code = code, messages = notes)
}

withr_dir <- function(dir, expr) {
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE)
  expr
}

# The code that makes inputs from files, by their names in the directory
# they are in: a cost raster, feature rasters (each file's layers, named
# after the file when it has one), and one scale of units per file (a
# raster of unit ids, or polygons) plus, when `block` is above 0, a scale
# of blocks of that many cells. Feature files of one layer each name their
# layer after the file, so that the features have distinct names.
app_files_code <- function(cost, features, units, block, target, type,
                           single_layers = FALSE) {
  quoted <- function(f) paste0("\"", f, "\"")
  scale_name <- function(f) make.names(tools::file_path_sans_ext(basename(f)))
  unit_reader <- function(f) {
    if (tolower(tools::file_ext(f)) %in% c("tif", "tiff")) {
      sprintf("terra::rast(%s)", quoted(f))
    } else {
      sprintf("terra::vect(%s)", quoted(f))
    }
  }
  scales <- c(
    if (length(units) > 0L) {
      sprintf("%s = %s", scale_name(units), vapply(units, unit_reader,
                                                   character(1)))
    },
    if (isTRUE(block > 0)) sprintf("block = %s", format(block))
  )
  c(
    sprintf("cost <- terra::rast(%s)", quoted(cost)),
    sprintf("features <- terra::rast(c(%s))",
            paste(quoted(features), collapse = ", ")),
    if (single_layers) {
      sprintf("names(features) <- c(%s)",
              paste(quoted(scale_name(features)), collapse = ", "))
    },
    sprintf("units <- list(%s)", paste(scales, collapse = ", ")),
    sprintf("x <- spatial_multiscale_inputs(cost, features, units, targets = %s, target_type = %s)",
            format(target), quoted(type))
  )
}

# Uploaded files are stored under names of shiny's own: they are copied
# under their own names into one directory, so that a shapefile's parts
# are found beside it.
app_stored_files <- function(uploads, dir) {
  if (is.null(uploads)) return(character(0))
  file.copy(uploads$datapath, file.path(dir, uploads$name), overwrite = TRUE)
  uploads$name
}

app_inputs_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      4,
      shiny::h4("Inputs in use"),
      shiny::uiOutput(ns("summary")),
      shiny::actionButton(ns("demo"), "Use the simulated landscape")
    ),
    shiny::column(
      8,
      shiny::h4("Load files"),
      shiny::fileInput(ns("cost"), "Cost raster (GeoTIFF)",
                       accept = c(".tif", ".tiff"), width = "100%"),
      shiny::fileInput(ns("features"), "Feature rasters (GeoTIFF, one or more)",
                       multiple = TRUE, accept = c(".tif", ".tiff"),
                       width = "100%"),
      shiny::fileInput(ns("units"),
                       "Planning unit layers (GeoPackage, shapefile with its .shx, .dbf and .prj, or GeoTIFF of unit ids): one scale per layer",
                       multiple = TRUE, width = "100%"),
      shiny::fluidRow(
        shiny::column(4, shiny::numericInput(
          ns("block"), "and blocks of n x n cells (0: none)", 0, min = 0,
          step = 1)),
        shiny::column(4, shiny::numericInput(
          ns("target"), "Target of every feature", 30, min = 0)),
        shiny::column(4, shiny::selectInput(
          ns("target_type"), "as", c("% of each feature" = "proportion",
                                     "amount" = "absolute")))
      ),
      shiny::actionButton(ns("load"), "Make the inputs from these files",
                          class = "btn-primary"),
      shiny::uiOutput(ns("load_result"))
    )
  )
}

# Returns a reactive of the inputs in use: a list of `x`, the `code` that
# made them, their `source` (a description) and the `messages` they gave.
app_inputs_server <- function(id, start) {
  shiny::moduleServer(id, function(input, output, session) {
    current <- shiny::reactiveVal(start)
    problem <- shiny::reactiveVal(NULL)
    dir <- tempfile("quorvel-app-files-")
    dir.create(dir)

    shiny::observeEvent(input$demo, {
      problem(NULL)
      current(app_demo_inputs())
    })

    shiny::observeEvent(input$load, {
      cost <- app_stored_files(input$cost, dir)
      features <- app_stored_files(input$features, dir)
      units <- app_stored_files(input$units, dir)
      if (length(cost) != 1L || length(features) == 0L ||
          (length(units) == 0L && !isTRUE(input$block > 0))) {
        problem("Give a cost raster, at least one feature raster, and unit layers or a block size.")
        return()
      }
      unit_layers <- units[!tolower(tools::file_ext(units)) %in%
                             c("shx", "dbf", "prj", "cpg", "qmd", "xml")]
      made <- app_read_files(cost, features, unit_layers, input, dir)
      if (!is.null(made$error)) {
        problem(app_explained(made$error))
        return()
      }
      problem(NULL)
      current(list(x = made$x, code = made$code,
                   source = paste("the files", paste(c(cost, features,
                                                       unit_layers),
                                                     collapse = ", ")),
                   messages = made$messages))
    })

    output$summary <- shiny::renderUI({
      inputs <- current()
      x <- inputs$x
      unit_scale <- unit_scales(x)
      scales <- table(factor(unit_scale, unique(unit_scale)))
      shiny::tagList(
        shiny::p(paste0("From ", inputs$source, ":")),
        shiny::tags$ul(
          shiny::tags$li(format(length(x$atom_costs), big.mark = ","),
                         " atoms"),
          shiny::tags$li(
            format(length(unit_scale), big.mark = ","), " planning units: ",
            paste(sprintf("%s %s", format(as.vector(scales),
                                          big.mark = ","),
                          names(scales)), collapse = ", ")),
          shiny::tags$li(ncol(x$feature_atom_matrix), " features: ",
                         paste(x$features$name, collapse = ", "))
        ),
        app_note_text(inputs$messages)
      )
    })
    output$load_result <- shiny::renderUI(app_error_text(problem()))
    current
  })
}

# The inputs the Inputs panel's files make (`cost`, `features` and
# `unit_layers`, stored under `dir`), through the code the app shows, or
# a list with the `error` in the app's words.
app_read_files <- function(cost, features, unit_layers, input, dir) {
  tryCatch({
    # Files terra cannot read are refused by their own names, before
    # the code reads them under the app's temporary directory.
    # The feature files are read together, so that one on another
    # grid than the first is refused by its name.
    raster_argument(file.path(dir, cost), "cost")
    raster_argument(file.path(dir, features), "features")
    layers <- vapply(file.path(dir, features), function(f) {
      # Read first: an error inside nlyr()'s argument would come
      # wrapped in words about S4 methods.
      read <- raster_argument(f, "features")
      terra::nlyr(read)
    }, numeric(1))
    # A target typed in % is given to the code as a proportion.
    target <- if (identical(input$target_type, "proportion") &&
                  is.numeric(input$target)) input$target / 100 else
                    input$target
    code <- app_files_code(cost, features, unit_layers, input$block,
                           target, input$target_type,
                           single_layers = all(layers == 1))
    app_run_code(code, dir)
  }, error = function(e) list(error = app_message(e)))
}
