# The download panel: a plan as a GeoPackage and a GeoTIFF, its tables as
# CSV, and the R script that makes it again.

app_download_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(shiny::column(
    8,
    shiny::h4("Take it home"),
    shiny::selectInput(ns("which"), "Plan", NULL, width = "100%"),
    shiny::uiOutput(ns("message")),
    shiny::tags$ul(
      shiny::tags$li(shiny::downloadLink(ns("gpkg"), "GeoPackage"),
                     ": the chosen units (layer chosen_units) and the covered atoms with their costs (layer covered_atoms)"),
      shiny::tags$li(shiny::downloadLink(ns("tif"), "GeoTIFF"),
                     ": the covered atoms, and the chosen unit of each scale on each atom"),
      shiny::tags$li(shiny::downloadLink(ns("targets"), "Targets (CSV)"),
                     ": each feature's target, held amount and shortfall"),
      shiny::tags$li(shiny::downloadLink(ns("comparison"),
                                         "Kept plans (CSV)"),
                     ": the figures of the kept plans"),
      shiny::tags$li(shiny::downloadLink(ns("script"), "R script"),
                     ": makes the plan again from the inputs"),
      shiny::tags$li(shiny::downloadLink(ns("report"), "Report (HTML)"),
                     ": one page to print: the map, figures, targets, decisions and R script")
    ),
    shiny::uiOutput(ns("inputs_item"))
  ))
}

# The file a plan's script reads the inputs from, when they were given to
# quorvel_app() rather than made by code; and whether a plan's script does.
app_script_inputs_file <- "inputs.rds"
app_script_reads_inputs <- function(made) {
  any(grepl(sprintf("readRDS(\"%s\")", app_script_inputs_file), made$code,
            fixed = TRUE))
}

# A value of the solver as the call that makes it.
app_solver_code <- function(solver) {
  options <- c(solver$options[names(solver$options) != "extra"],
               solver$options$extra)
  sprintf("%s(%s)", solver$maker,
          paste(names(options), vapply(options, app_deparse, character(1)),
                sep = " = ", collapse = ", "))
}

# The script of a plan: its inputs' code, the solver, and the call of
# plan_multiscale() with the arguments the plan was made with.
app_script <- function(made, solver) {
  args <- made$args[!vapply(made$args, is.null, logical(1))]
  args <- args[!(names(args) == "penalty" & vapply(args, identical,
                                                    logical(1), 0))]
  call <- paste(c("x", "solver = solver",
                  sprintf("%s = %s", names(args),
                          vapply(args, app_deparse, character(1)))),
                collapse = ", ")
  c(
    sprintf("# %s, made in quorvel_app() on %s.", made$label,
            format(Sys.Date())),
    "library(Quorvel)",
    "",
    made$code,
    "",
    sprintf("solver <- %s", app_solver_code(solver)),
    sprintf("plan <- plan_multiscale(%s)", call),
    "print(plan)",
    "plan$features"
  )
}

# GDAL tells that a GeoPackage takes no ENCODING option, which terra gives
# every layer it writes: said of every file, it is no news to the planner.
app_write_gpkg <- function(plan, file) {
  app_without_warning(app_write_gpkg_layers(plan, file),
                      "does not support layer creation option ENCODING")
}

app_write_gpkg_layers <- function(plan, file) {
  # The chosen units with the columns of the plan's units table: the
  # planner's own (a parcel id), cost, area and amounts.
  terra::writeVector(chosen_unit_layer(plan), file, layer = "chosen_units",
                     filetype = "GPKG", overwrite = TRUE)
  # One polygon per covered atom: cells of distinct values are not merged.
  inputs <- plan$inputs
  covered <- which(plan$atom_values > 0.5)
  ids <- rep(NA_real_, length(inputs$atom_costs))
  ids[covered] <- covered
  atoms <- terra::as.polygons(map_atom_values(inputs, ids, "atom"))
  atoms$cost <- inputs$atom_costs[atoms$atom]
  terra::writeVector(atoms, file, layer = "covered_atoms", filetype = "GPKG",
                     insert = TRUE)
}

app_write_tif <- function(plan, file) {
  layers <- c(map_covered_atoms(plan), map_selected_units(plan, "raster"))
  terra::writeRaster(layers, file, filetype = "GTiff", overwrite = TRUE)
}

app_download_server <- function(id, inputs, plan, kept, solver) {
  shiny::moduleServer(id, function(input, output, session) {
    # The plans to download: the one made last and the kept ones.
    plans <- shiny::reactive({
      all <- c(list(plan$current()), kept())
      all <- all[!vapply(all, is.null, logical(1))]
      labels <- vapply(all, `[[`, character(1), "label")
      all[!duplicated(labels)]
    })
    shiny::observe({
      labels <- vapply(plans(), `[[`, character(1), "label")
      shiny::updateSelectInput(session, "which", choices = labels)
    })
    chosen <- shiny::reactive({
      all <- plans()
      shiny::req(length(all) > 0L)
      labels <- vapply(all, `[[`, character(1), "label")
      # Until the page has filled in the choices, `which` is NULL: the
      # first plan (a download clicked that soon used to fail).
      all[[if (isTRUE(input$which %in% labels)) match(input$which, labels) else 1L]]
    })
    output$message <- shiny::renderUI({
      if (length(plans()) > 0L) return(NULL)
      app_note_text("No plan yet: run a plan first.")
    })
    file_name <- function(ext) {
      function() {
        label <- sub(":.*", "", chosen()$label)
        paste0("quorvel-", gsub("[^A-Za-z0-9]+", "-", tolower(label)), ext)
      }
    }
    output$gpkg <- shiny::downloadHandler(
      file_name(".gpkg"), function(file) app_write_gpkg(chosen()$plan, file))
    output$tif <- shiny::downloadHandler(
      file_name(".tif"), function(file) app_write_tif(chosen()$plan, file))
    output$targets <- shiny::downloadHandler(
      file_name("-targets.csv"), function(file) {
        utils::write.csv(chosen()$plan$features, file, row.names = FALSE)
      })
    output$comparison <- shiny::downloadHandler(
      "quorvel-kept-plans.csv", function(file) {
        shiny::req(length(kept()) > 0L)
        utils::write.csv(app_compare_table(kept()), file, row.names = FALSE)
      })
    output$script <- shiny::downloadHandler(
      file_name(".R"), function(file) {
        writeLines(app_script(chosen(), solver), file)
      })
    output$report <- shiny::downloadHandler(
      file_name("-report.html"),
      function(file) app_write_report(chosen(), solver, file))
    # A script that reads the inputs comes with them, saved under the name
    # it reads; the inputs keep no terra pointer, so they load anywhere.
    output$inputs_item <- shiny::renderUI({
      shiny::req(length(plans()) > 0L, app_script_reads_inputs(chosen()))
      shiny::tags$ul(shiny::tags$li(
        shiny::downloadLink(session$ns("inputs"), "Inputs (RDS)"),
        paste0(": the inputs the R script reads, to keep as ",
               app_script_inputs_file, " beside it")))
    })
    output$inputs <- shiny::downloadHandler(
      app_script_inputs_file, function(file) {
        made <- chosen()
        saveRDS(if (is.null(made$inputs)) made$plan$inputs else made$inputs,
                file)
      })
  })
}
