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
#' "polygons"`), with the attributes `unit`, `scale` and `name`; or as a
#' raster (`as = "raster"`) with one layer per scale, named after it, that
#' holds on each atom the number of the chosen unit of that scale covering
#' it (the smallest one when chosen units of a scale overlap), `NA`
#' elsewhere.
#'
#' A solution is a list of class `"multiscale_solution"` with
#' `selected_units` (the chosen units, 1-based), `atom_values` (1 for a
#' covered atom, 0 otherwise, one per atom) and `inputs` (the inputs it was
#' made from). Both functions need the suggested package \pkg{terra}.
#'
#' @param solution A `"multiscale_solution"` whose `inputs` were made by
#'   [spatial_multiscale_inputs()].
#' @param as `"polygons"` (a `SpatVector`) or `"raster"` (a `SpatRaster`).
#'
#' @return A `SpatRaster` or a `SpatVector`.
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
map_selected_units <- function(solution, as = c("polygons", "raster")) {
  inputs <- spatial_solution_inputs(solution, "map_selected_units()")
  as <- match_choice(as, "as", c("polygons", "raster"))
  selected <- solution$selected_units
  if (as == "polygons") {
    return(unit_polygons(inputs, selected))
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
