#' Map a solution
#'
#' Turn a solution made from spatial inputs ([spatial_multiscale_inputs()])
#' into maps to look at or to write to files with [terra::writeRaster()],
#' [terra::writeVector()] or, after [sf::st_as_sf()], [sf::st_write()].
#'
#' `map_covered_atoms()` gives a raster on the atom grid with 1 where an
#' atom is covered by a chosen unit, 0 where an atom is not, and `NA` on the
#' cells that are not atoms.
#'
#' `map_selected_units()` gives the chosen units: as polygons (`as =
#' "polygons"`), with the attributes `unit`, `scale` and `name`; as an
#' \pkg{sf} object (`as = "sf"`) with the columns of the plan's units table
#' (see [unit_tables]: the planner's own columns of the unit layers, such
#' as a `parcel_id`, then `cost`, `area`, the amount of each feature and
#' `selected`), to join to other data or write with [sf::st_write()]; or
#' as a raster (`as = "raster"`) with one layer per scale, named after it,
#' that holds on each atom the number of the chosen unit of that scale
#' covering it (the smallest one when chosen units of a scale overlap),
#' `NA` elsewhere. When the units were given as \pkg{sf} objects, `as =
#' "sf"` is the default; otherwise `"polygons"` is. `as = "sf"` needs the
#' suggested package \pkg{sf}.
#'
#' A solution is a list of class `"multiscale_solution"` with
#' `selected_units` (the chosen units, 1-based), `atom_values` (1 for a
#' covered atom, 0 otherwise, one per atom) and `inputs` (the inputs it was
#' made from). Both functions need the suggested package \pkg{terra}.
#'
#' @param solution A `"multiscale_solution"` whose `inputs` were made by
#'   [spatial_multiscale_inputs()].
#' @param as `"polygons"` (a `SpatVector`), `"sf"` (an \pkg{sf} object) or
#'   `"raster"` (a `SpatRaster`); by default `"sf"` when the units were
#'   given as \pkg{sf} objects, else `"polygons"`.
#'
#' @return A `SpatRaster`, a `SpatVector` or an `sf` object.
#' @seealso [plot.multiscale_solution()] to draw a solution.
#' @name solution_maps
#' @examplesIf requireNamespace("terra", quietly = TRUE) && (requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE))
#' cost <- terra::rast(nrows = 2, ncols = 4, xmin = 0, xmax = 4,
#'                     ymin = 0, ymax = 2, crs = "EPSG:3857",
#'                     vals = c(1, 2, NA, 1, 2, 2, 1, 1))
#' x <- spatial_multiscale_inputs(cost, features = cost > 1,
#'                                units = list(block = 2), targets = 0.5,
#'                                target_type = "proportion")
#' plan <- plan_multiscale(x)
#' covered <- map_covered_atoms(plan)
#' covered
#' terra::values(covered)[, 1]
#' map_selected_units(plan)
#' map_selected_units(plan, as = "raster")
#' @examplesIf requireNamespace("sf", quietly = TRUE) && requireNamespace("terra", quietly = TRUE) && (requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE))
#' # Units given as sf come back as sf, with their own columns.
#' fields <- sf::st_as_sf(terra::vect(
#'   c("POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))",
#'     "POLYGON ((2 0, 4 0, 4 2, 2 2, 2 0))"), crs = "EPSG:3857"))
#' fields$parcel_id <- c("P-17", "P-18")
#' x <- spatial_multiscale_inputs(cost, features = cost > 1,
#'                                units = list(field = fields),
#'                                targets = 0.5, target_type = "proportion")
#' map_selected_units(plan_multiscale(x))
#' f <- tempfile(fileext = ".tif")
#' terra::writeRaster(covered, f)
#' file.exists(f)
NULL

#' @rdname solution_maps
#' @export
map_covered_atoms <- function(solution) {
  inputs <- spatial_solution_inputs(solution, "map_covered_atoms()")
  covered <- as.numeric(solution$atom_values > 0.5)
  atom_raster(inputs, covered, "covered")
}

#' @rdname solution_maps
#' @export
map_selected_units <- function(solution, as = c("polygons", "raster",
                                                "sf")) {
  inputs <- spatial_solution_inputs(solution, "map_selected_units()")
  as <- if (missing(as)) default_unit_map(inputs) else
    match_choice(as, "as", c("polygons", "raster", "sf"))
  selected <- solution$selected_units
  if (as == "polygons") {
    return(unit_polygons(inputs, selected))
  }
  if (as == "sf") {
    return(units_as_sf(unit_polygons(inputs, selected),
                       as.data.frame(solution), "map_selected_units()"))
  }
  unit_scale <- unit_scale_labels(inputs)
  scales <- unique(unit_scale)
  atom <- rep(seq_along(inputs$cover_by_atom), lengths(inputs$cover_by_atom))
  unit <- unlist(inputs$cover_by_atom, use.names = FALSE)
  chosen <- unit %in% selected
  atom <- atom[chosen]
  unit <- unit[chosen]
  layers <- lapply(scales, function(scale) {
    in_scale <- unit_scale[unit] == scale
    values <- rep(NA_real_, length(inputs$atom_costs))
    first <- tapply(unit[in_scale], atom[in_scale], min)
    values[as.integer(names(first))] <- as.numeric(first)
    atom_raster(inputs, values, scale)
  })
  do.call(c, layers)
}

# Units given as sf are mapped as sf, the form their planner works in.
default_unit_map <- function(inputs) {
  if (identical(inputs$units_class, "sf")) "sf" else "polygons"
}

# The units' polygons with the columns of a units table (matched by unit)
# after their own: what is written to a GeoPackage.
with_unit_columns <- function(polygons, table) {
  own <- as.data.frame(polygons)
  rows <- table[match(own$unit, table$unit), , drop = FALSE]
  extra <- setdiff(names(own), names(rows))
  columns <- cbind(rows, own[extra])
  rownames(columns) <- NULL
  terra::values(polygons) <- columns
  polygons
}

# The chosen units of a plan with the columns of its units table, to write
# to a GeoPackage. terra writes a missing text as the text "NA" and a
# missing factor level as a missing value, so text columns go as factors.
chosen_unit_layer <- function(solution) {
  layer <- with_unit_columns(map_selected_units(solution, as = "polygons"),
                             as.data.frame(solution))
  columns <- as.data.frame(layer)
  text <- vapply(columns, is.character, logical(1))
  columns[text] <- lapply(columns[text], factor)
  terra::values(layer) <- columns
  layer
}

# The same as an sf object; `what` names the function, for the message
# when sf is missing.
units_as_sf <- function(polygons, table, what) {
  need_package("sf", paste0(what, " with as = \"sf\""))
  sf::st_as_sf(with_unit_columns(polygons, table))
}

# The inputs of a solution, checked against it.
solution_inputs <- function(solution) {
  if (!inherits(solution, "multiscale_solution")) {
    input_error("solution must be a \"multiscale_solution\" (got ",
                describe_value(solution), ").")
  }
  inputs <- solution$inputs
  if (!is.list(inputs) || is.null(inputs$atom_costs) ||
      is.null(inputs$cover_by_atom)) {
    input_error("solution$inputs must hold the inputs the solution was ",
                "made from (got ", describe_value(inputs), ").")
  }
  n_atoms <- length(inputs$atom_costs)
  if (length(solution$atom_values) != n_atoms) {
    input_error("solution$atom_values must have one value per atom of ",
                "solution$inputs (", n_atoms, "), not ",
                length(solution$atom_values), ".")
  }
  npu <- unit_count(inputs)
  selected <- solution$selected_units
  if (!is.numeric(selected) || anyNA(selected) ||
      any(selected < 1 | selected > npu)) {
    input_error("solution$selected_units must hold planning units numbered ",
                "from 1 to ", npu, ".")
  }
  inputs
}

spatial_solution_inputs <- function(solution, what) {
  inputs <- solution_inputs(solution)
  if (!has_atom_grid(inputs)) {
    input_error(what, " needs a solution made from spatial inputs ",
                "(spatial_multiscale_inputs()) or a simulated landscape: ",
                "solution$inputs has no atom grid.")
  }
  need_package("terra", what)
  inputs
}

# A raster on the atom grid with one value per atom, NA off the atoms.
atom_raster <- function(inputs, values, name) {
  template <- grid_raster_of(inputs$grid)
  cells <- rep(NA_real_, terra::ncell(template))
  cells[inputs$atom_cells] <- values
  r <- terra::setValues(template, cells)
  names(r) <- name
  r
}
