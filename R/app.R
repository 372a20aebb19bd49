#' A planning workshop in the browser
#'
#' Starts an app, made with \pkg{shiny}, in which the people around the
#' table make and compare plans without writing R: the inputs (those given,
#' files, or a simulated landscape), the targets, units locked in or out by
#' clicking them on the map, a budget and a compactness penalty picked from
#' the boundary trade-off curve; then plans, kept side by side (up to
#' four), alternatives with their selection frequency, replacement costs,
#' and downloads of the plan (GeoPackage, GeoTIFF), its tables (CSV) and
#' the R script that makes it again.
#'
#' Every figure the app shows is one that a function of the package
#' returned ([plan_multiscale()], [boundary_tradeoff()],
#' [alternative_plans()], [replacement_costs()], the map functions); the
#' app adds no planning of its own. Plans and the other long calls run in a
#' background R session, so the page stays responsive while they run, and
#' Stop ends them at once. The session is started and warmed up (the
#' package and the solver loaded) when the page opens, and is sent the
#' inputs once per change, so that a plan waits for its solve alone. The
#' trade-off curve, alternatives and replacement costs show an estimate of
#' their time beside their button (from the number of plans they make and
#' the last plan's time) and a progress bar while they run; the Plan panel
#' gives the time breakdown of a plan ("Time breakdown"). Maps are drawn with \pkg{leaflet} without any
#' tile layer and the page fetches no web fonts, so the app works offline.
#'
#' **Panels.**
#' \describe{
#'   \item{Inputs}{The inputs in use. Without `x`, a simulated landscape of
#'     100 x 100 atoms with units of 2 x 2 and 3 x 3 atoms (see
#'     [simulate_multiscale_landscape()]), put on a raster grid; or files
#'     loaded in the page: a cost raster, feature rasters and unit layers
#'     (GeoPackage, shapefile, GeoTIFF) read with \pkg{terra} and passed to
#'     [spatial_multiscale_inputs()], whose messages and errors are shown
#'     in the page. "Save session" writes the inputs (with the targets
#'     typed), the decisions and the kept plans to one \code{.rds} file of
#'     plain values, which "Open session" opens again.}
#'   \item{Targets & decisions}{The targets, in % of each feature's total
#'     or as amounts, checked as by [multiscale_inputs()]; a budget,
#'     refused where it is typed when below 0; the curve of
#'     [boundary_tradeoff()] (each of its plans within a time limit set in
#'     the page), on which a slider or a click picks the penalty, marked on
#'     the curve; the units locked in and out; and an area from a file
#'     (GeoPackage, GeoJSON, shapefile, a \code{.zip} of one, or GeoTIFF)
#'     for each of `locked_in`, `locked_out`, `protected` and `excluded`.}
#'   \item{Plan}{Run and Stop, the map (a click locks the unit of the
#'     chosen scale in or out, or frees it), the plan's figures in the
#'     inputs' units (costs in "cost units" unless the inputs name theirs,
#'     boundaries in m or km) and the targets held, met and short in % of
#'     each feature's total. The plan shown is marked "out of date" once
#'     the targets, decisions or inputs change.}
#'   \item{Compare}{Up to four kept plans: their figures, the share of
#'     atoms each two have in common, and a map of how many of them cover
#'     each atom; the targets across the kept plans (the share of each
#'     feature's total held, met or short); and existing reserves given as
#'     a file, evaluated with [evaluate_plan()]. New inputs drop the kept
#'     plans, with a warning.}
#'   \item{Alternatives}{[alternative_plans()] with the map of
#'     [map_selection_frequency()], and [replacement_costs()] of the chosen
#'     units with their intervals on the map.}
#'   \item{Download}{The plan's chosen units and covered atoms (with their
#'     costs) as a GeoPackage, its rasters as a GeoTIFF, the targets and
#'     the comparison as CSV, and the R script of the plan: the code that
#'     made the inputs (for files, read by their names from the script's
#'     directory), the targets set in the page, the solver and the
#'     [plan_multiscale()] call. Arguments given in `...` are written out
#'     with [deparse()], which suits numbers and names, not areas. For
#'     inputs given in `x`, the script reads them from `inputs.rds`, which
#'     the panel offers beside it. "Report (HTML)" is one self-contained
#'     page of the plan to print: its map, figures, targets, decisions and
#'     script.}
#' }
#'
#' @param x `NULL` to start from the simulated landscape (and load files in
#'   the page), or inputs made by [spatial_multiscale_inputs()],
#'   [simulate_multiscale_landscape()] or [simulate_irregular_landscape()]
#'   (maps need their atom grid), read back with [readRDS()] or not.
#' @param solver The solver backend of every plan, by default
#'   [default_solver()].
#' @param ... Further arguments of [plan_multiscale()] for every plan (such
#'   as `protected` or `excluded`), besides those the page sets (`locked_in`,
#'   `locked_out`, `budget`, `penalty`).
#'
#' @return A shiny app object: printing it, or [shiny::runApp()], starts it.
#'   It needs the suggested packages \pkg{shiny}, \pkg{bslib},
#'   \pkg{leaflet}, \pkg{terra} and \pkg{sf}; without one of them
#'   `quorvel_app()` stops with an error of class
#'   `"quorvel_missing_package"` naming those missing.
#' @export
#' @examples
#' if (interactive()) {
#'   quorvel_app()
#' }
quorvel_app <- function(x = NULL, solver = default_solver(), ...) {
  need_app_packages()
  check_solver(solver)
  plan_args <- list(...)
  page_set <- intersect(names(plan_args), app_page_arguments)
  if (length(page_set) > 0L) {
    input_error("quorvel_app() sets ", page_set[1L], " from the page: ",
                "give it there, not in ....")
  }
  start <- if (is.null(x)) app_demo_inputs() else app_given_inputs(x)
  shiny::shinyApp(
    ui = app_ui(),
    server = app_server(start, solver, plan_args)
  )
}

# Arguments of plan_multiscale() that the page's controls set.
app_page_arguments <- c("x", "solver", "locked_in", "locked_out", "budget",
                        "penalty")

# The packages the app draws with.
app_packages <- c("shiny", "bslib", "leaflet", "terra", "sf")

need_app_packages <- function(installed = function(p) {
  requireNamespace(p, quietly = TRUE)
}) {
  missing <- app_packages[!vapply(app_packages, installed, logical(1))]
  if (length(missing) > 0L) {
    stop(errorCondition(
      paste0("quorvel_app() needs the package", if (length(missing) > 1L) "s",
             " ", paste(missing, collapse = ", "), ": install ",
             if (length(missing) > 1L) "them" else "it", " with ",
             "install.packages(c(",
             paste0("\"", missing, "\"", collapse = ", "), "))."),
      class = c("quorvel_missing_package", "quorvel_input_error"),
      call = user_call()))
  }
  invisible(TRUE)
}

# The given inputs, checked as a plan checks them, with the code a script
# starts from.
app_given_inputs <- function(x) {
  checked_plan_inputs(x)
  if (!has_atom_grid(x)) {
    input_error("quorvel_app() draws maps and needs inputs made by ",
                "spatial_multiscale_inputs() or a simulator: x has no atom ",
                "grid.")
  }
  list(x = x, code = c(
    "# x: the inputs given to quorvel_app(), downloaded with this script.",
    sprintf("x <- readRDS(\"%s\")", app_script_inputs_file)
  ), source = "the inputs given to quorvel_app()", messages = character(0))
}

# A page without web fonts or map tiles: bslib's Bootstrap 5 theme with
# the system's fonts.
app_ui <- function() {
  shiny::navbarPage(
    title = "Quorvel",
    id = "panel",
    theme = bslib::bs_theme(version = 5, bootswatch = NULL,
                            base_font = app_font, heading_font = app_font,
                            code_font = "monospace"),
    header = shiny::tags$head(shiny::tags$style(shiny::HTML(app_css))),
    shiny::tabPanel("Inputs", app_inputs_ui("inputs"),
                    app_session_ui("session")),
    shiny::tabPanel("Targets & decisions", app_targets_ui("targets"),
                    app_areas_ui("areas")),
    shiny::tabPanel("Plan", app_plan_ui("plan")),
    shiny::tabPanel("Compare", app_compare_ui("compare"),
                    app_kept_targets_ui("kept_targets"),
                    app_existing_ui("existing")),
    shiny::tabPanel("Alternatives", app_alternatives_ui("alternatives")),
    shiny::tabPanel("Download", app_download_ui("download"))
  )
}

app_font <- "system-ui, -apple-system, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif"

app_css <- "
.quorvel-error { color: #a4161a; white-space: pre-wrap; font-weight: 500; }
.quorvel-note { color: #555; white-space: pre-wrap; }
.quorvel-done { color: #0b3d91; font-weight: 500; }
.quorvel-stale { background: #fde68a; color: #3b2f00; border-radius: 4px;
  padding: 1px 6px; margin-left: 8px; font-size: 0.85rem; font-weight: 600; }
.quorvel-explained { text-decoration: underline dotted; cursor: help; }
.quorvel-figures td { padding: 1px 12px 1px 0; }
.quorvel-breakdown { margin-bottom: 6px; }
.quorvel-breakdown td { padding: 0 12px 0 0; }
.quorvel-breakdown td:last-child { white-space: nowrap; text-align: right; }
.quorvel-bar { display: flex; gap: 8px 12px; align-items: center;
  flex-wrap: wrap; margin-bottom: 4px; }
.quorvel-bar .form-group { margin-bottom: 0; display: flex; gap: 6px;
  align-items: center; }
.quorvel-bar .form-group > label { margin-bottom: 0; }
.quorvel-table { overflow-x: auto; }
.quorvel-legend { background: rgba(255,255,255,0.92); padding: 6px 8px;
  border-radius: 4px; font-size: 12px; line-height: 18px; }
.quorvel-legend svg { vertical-align: middle; margin-right: 4px; }
.leaflet-container { background: #f4f4f0; }
table.table { font-size: 0.9rem; }
.navbar { padding-top: 2px; padding-bottom: 2px; }
@media (min-width: 1800px) { body { font-size: 1.1rem; }
  .quorvel-legend, .leaflet-container .info, .leaflet-control-layers {
    font-size: 15px; line-height: 22px; } }
"

# The server: the modules share the inputs, the decisions, the plan made
# last and the plans kept.
app_server <- function(start, solver, plan_args, background = TRUE) {
  force(start)
  function(input, output, session) {
    # The background session of the long calls starts warming now.
    if (background) app_session_pool_of(session, solver)
    inputs <- app_inputs_server("inputs", start)
    areas <- app_areas_server("areas", inputs, plan_args)
    # The time of the last plan, which the long calls' estimates go by.
    solve_time <- shiny::reactiveVal(NULL)
    clicked <- app_targets_server("targets", inputs, solver, plan_args,
                                  background, areas, solve_time)
    decisions <- app_with_areas(clicked, areas)
    # What the compare panel answers to Keep, shown on the plan panel.
    notice <- shiny::reactiveVal(NULL)
    plan <- app_plan_server("plan", inputs, decisions, solver, plan_args,
                            background, notice, solve_time)
    kept <- app_compare_server("compare", plan, inputs, notice)
    existing <- app_existing_server("existing", inputs, decisions)
    app_kept_targets_server("kept_targets", kept, existing)
    app_alternatives_server("alternatives", inputs, decisions, plan, solver,
                            plan_args, background, solve_time)
    app_download_server("download", inputs, plan, kept, solver)
    app_session_server("session", inputs, clicked, kept,
                       session$makeScope("targets"), areas)
  }
}

# Calls `reset` when the inputs in use are replaced by others (not when
# they are first given).
app_on_new_inputs <- function(inputs, reset) {
  seen <- NULL
  shiny::observe({
    now <- inputs()
    if (!is.null(seen) && !identical(now, seen)) shiny::isolate(reset())
    seen <<- now
  })
}

# The message of an error or condition, as shown in the page.
app_message <- function(condition) {
  conditionMessage(condition)
}

app_error_text <- function(text) {
  if (length(text) == 0L || all(!nzchar(text))) return(NULL)
  shiny::div(class = "quorvel-error", paste(text, collapse = "\n"))
}

app_note_text <- function(text) {
  if (length(text) == 0L || all(!nzchar(text))) return(NULL)
  shiny::div(class = "quorvel-note", paste(text, collapse = "\n"))
}
