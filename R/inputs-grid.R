#' The atom grid and the planning units' polygons of inputs
#'
#' Inputs made by [spatial_multiscale_inputs()], [simulate_multiscale_landscape()]
#' or [simulate_irregular_landscape()] keep their atoms as cells of a grid,
#' and the inputs made from rasters and polygons keep their units'
#' polygons. Both are kept as plain R values, which [saveRDS()] writes and
#' [readRDS()] reads back whole in any session (\pkg{terra}'s own objects
#' point to memory that does not outlive the session): `atom_grid()` and
#' `unit_polygons()` rebuild them as \pkg{terra} objects, to map the atoms,
#' write a raster on their grid or draw the units.
#'
#' `atom_grid()` gives a `SpatRaster` without values: the grid of the
#' atoms, atom `a` being its cell `x$atom_cells[a]`. `unit_polygons()`
#' gives a `SpatVector` of one polygon per unit (in unit order), with the
#' attributes `unit`, `scale` and `name`. The units of a simulated
#' landscape have no polygons of their own: theirs are made of their atoms'
#' cells. Both need the suggested package \pkg{terra}.
#'
#' The grid of a simulated landscape has cells of 1 x 1, row 1 at the top,
#' in the Web Mercator coordinate reference system (`"EPSG:3857"`, in
#' metres) from the origin: the cells' sides have the length of the edges
#' in its `boundary`.
#'
#' @param x Inputs, or a plan or other result holding them (in `$inputs`).
#' @param units With `unit_polygons()`: `NULL` (the default) for every
#'   unit, or the numbers of the units to give (in unit order).
#' @return A `SpatRaster` (`atom_grid()`) or a `SpatVector`
#'   (`unit_polygons()`).
#' @seealso [spatial_multiscale_inputs()], [map_selected_units()].
#' @name atom_grid
#' @examplesIf requireNamespace("terra", quietly = TRUE)
#' x <- simulate_multiscale_landscape(nrow = 6, ncol = 8, seed = 1)
#' grid <- atom_grid(x)
#' grid
#' # The first feature as a raster on the atom grid.
#' amounts <- rep(NA_real_, terra::ncell(grid))
#' amounts[x$atom_cells] <- x$feature_atom_matrix[, 1]
#' terra::setValues(grid, amounts)
#' unit_polygons(x, units = 1:3)
NULL

#' @rdname atom_grid
#' @export
atom_grid <- function(x) {
  x <- grid_inputs_of(x, "atom_grid()")
  need_package("terra", "atom_grid()")
  grid_raster_of(x$grid)
}

#' @rdname atom_grid
#' @export
unit_polygons <- function(x, units = NULL) {
  x <- grid_inputs_of(x, "unit_polygons()")
  need_package("terra", "unit_polygons()")
  n_units <- length(unit_scale_labels(x))
  if (is.null(units)) {
    units <- seq_len(n_units)
  } else if (!is.numeric(units) || anyNA(units) || any(units < 1) ||
             any(units > n_units) || any(units != round(units))) {
    input_error("units must hold unit numbers from 1 to ", n_units, ".")
  }
  units <- sort(unique(as.integer(units)))
  if (!is.null(x$unit_geometry)) {
    polygons <- terra::unwrap(x$unit_geometry)
    return(polygons[polygons$unit %in% units])
  }
  cell_unit_polygons(x, units)
}

# Whether the inputs hold an atom grid: its size, extent and coordinate
# reference system, and the cell of each atom.
has_atom_grid <- function(x) {
  is.list(x) && is.list(x$grid) && !is.null(x$atom_cells) &&
    all(c("nrow", "ncol", "extent", "crs") %in% names(x$grid))
}

# The inputs themselves, from inputs or from a result holding them.
grid_inputs_of <- function(x, what) {
  # Replacement costs hold the plan they score, which holds the inputs.
  if (is.list(x) && is.null(x$atom_costs) && is.list(x$plan)) {
    x <- x$plan
  }
  if (is.list(x) && is.null(x$atom_costs) && !is.null(x$inputs)) {
    x <- x$inputs
  }
  if (!has_atom_grid(x)) {
    input_error(what, " needs inputs made by spatial_multiscale_inputs() ",
                "or a simulator: x has no atom grid.")
  }
  x
}

# The grid of a raster as plain values, which saveRDS() keeps whole.
grid_record <- function(template) {
  list(nrow = terra::nrow(template), ncol = terra::ncol(template),
       extent = unname(as.vector(terra::ext(template))),
       crs = terra::crs(template))
}

# The grid of a simulated landscape: cells of 1 x 1 from the origin.
simulated_grid_record <- function(nrow, ncol) {
  list(nrow = as.integer(nrow), ncol = as.integer(ncol),
       extent = c(0, as.numeric(ncol), 0, as.numeric(nrow)),
       crs = "EPSG:3857")
}

grid_raster_of <- function(grid) {
  e <- grid$extent
  terra::rast(nrows = grid$nrow, ncols = grid$ncol, xmin = e[1L],
              xmax = e[2L], ymin = e[3L], ymax = e[4L], crs = grid$crs)
}

# The cell size (width, height), from the grid's numbers alone.
grid_cell_size <- function(grid) {
  c(diff(grid$extent[1:2]) / grid$ncol, diff(grid$extent[3:4]) / grid$nrow)
}

# Polygons as plain values (a PackedSpatVector holds coordinates and
# attributes in R vectors), to be kept in inputs.
packed_polygons <- function(v) {
  terra::wrap(v)
}

# Each unit's scale, as a label, one per unit.
unit_scale_labels <- function(x) {
  units <- x$units
  if (is.data.frame(units) && !is.null(units$scale)) {
    return(as.character(units$scale))
  }
  if (is.data.frame(units) && !is.null(units$block_size)) {
    return(sprintf("%d x %d atoms", units$block_size, units$block_size))
  }
  rep("units", unit_count(x))
}

# Polygons of units made of their atoms' cells, for inputs without
# polygons of their own. Each scale is one raster of unit numbers, as the
# units of a scale do not overlap; a scale whose units do overlap is drawn
# unit by unit.
cell_unit_polygons <- function(x, units) {
  template <- grid_raster_of(x$grid)
  cover <- x$cover_by_atom
  atom <- rep(seq_along(cover), lengths(cover))
  unit <- unlist(cover, use.names = FALSE)
  keep <- unit %in% units
  atom <- atom[keep]
  unit <- unit[keep]
  scales <- unit_scale_labels(x)
  groups <- split(seq_along(unit), scales[unit])
  pieces <- lapply(groups, function(pairs) {
    cells <- x$atom_cells[atom[pairs]]
    if (anyDuplicated(cells)) {
      by_unit <- split(cells, unit[pairs])
      return(do.call(rbind, lapply(names(by_unit), function(u) {
        cell_polygons(template, by_unit[[u]], as.integer(u))
      })))
    }
    cell_polygons(template, cells, unit[pairs])
  })
  if (length(pieces) == 0L) {
    polygons <- cell_polygons(template, integer(0), integer(0))
    polygons$unit <- integer(0)
    polygons$scale <- character(0)
    polygons$name <- character(0)
    return(polygons)
  }
  polygons <- do.call(rbind, unname(pieces))
  polygons <- polygons[match(units, polygons$unit)]
  polygons$scale <- scales[units]
  polygons$name <- if (is.null(x$units$name)) {
    paste(scales[units], units)
  } else {
    as.character(x$units$name[units])
  }
  polygons
}

# The polygons of the units `unit` holding the cells `cells` of `template`
# (one unit per cell), dissolved by unit.
cell_polygons <- function(template, cells, unit) {
  values <- rep(NA_integer_, terra::ncell(template))
  values[cells] <- unit
  r <- terra::setValues(template, values)
  names(r) <- "unit"
  terra::as.polygons(r, dissolve = TRUE)
}
