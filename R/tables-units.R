#' Tables of inputs, plans, portfolios and replacement costs
#'
#' `as.data.frame()` gives one row per planning unit, ready for
#' \pkg{dplyr}, \pkg{ggplot2}, a spreadsheet or a report.
#'
#' Of inputs, the units table: `unit`, `scale` and `name` (where the
#' inputs have them), the other columns of `x$units` (`source`, `block_size`,
#' ...), the planner's own columns of the layers the units were given as
#' (a `parcel_id`, kept by [spatial_multiscale_inputs()]; a column that
#' would take the name of one before it gets a suffix, `unit_1`), then
#' `cost`, the sum of the costs of the atoms the unit covers; `area`, the
#' area of those atoms on spatial inputs (their cells times the cell's
#' area, in the square units of the coordinate reference system, square
#' metres for one in longitude/latitude), else the number of atoms; and one
#' column per feature, named by the feature, with the amount on those atoms.
#' Units may share atoms, so these columns do not add up to a plan's
#' figures when chosen units overlap.
#'
#' Of a plan, the units table of its inputs with `selected` (`TRUE` for a
#' chosen unit). Of a portfolio from [alternative_plans()], the units table
#' with `plans` (how many plans choose the unit) and `frequency` (the share
#' of the plans). Of replacement costs from [replacement_costs()], their
#' table, `x$units`. Of a scenario run, see [run_scenarios()].
#'
#' @param x Inputs ([multiscale_inputs()], [spatial_multiscale_inputs()],
#'   a simulator), a plan ([plan_multiscale()]), a portfolio or
#'   replacement costs.
#' @param row.names,optional Not used.
#' @param ... Not used.
#' @return A data frame with one row per planning unit (per unit scored,
#'   for replacement costs).
#' @seealso [summary.multiscale_inputs()], [map_selected_units()] for the
#'   same columns on the units' polygons.
#' @name unit_tables
#' @examples
#' amounts <- matrix(c(2, 0, 1,
#'                     0, 1.5, 0), ncol = 2,
#'                   dimnames = list(NULL, c("heath", "fen")))
#' x <- multiscale_inputs(
#'   atom_costs = c(5, 6, 7),
#'   cover_by_atom = list(1, c(1, 2), 2),
#'   feature_atom_matrix = amounts,
#'   targets = 0.5, target_type = "proportion"
#' )
#' as.data.frame(x)
#' @examplesIf requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE)
#' plan <- plan_multiscale(x)
#' as.data.frame(plan)
NULL

#' @rdname unit_tables
#' @method as.data.frame multiscale_inputs
#' @export
as.data.frame.multiscale_inputs <- function(x, row.names = NULL,
                                            optional = FALSE, ...) {
  planning_unit_frame(x)
}

#' @rdname unit_tables
#' @method as.data.frame multiscale_solution
#' @export
as.data.frame.multiscale_solution <- function(x, row.names = NULL,
                                              optional = FALSE, ...) {
  table <- planning_unit_frame(solution_inputs(x))
  table$selected <- table$unit %in% x$selected_units
  table
}

#' @rdname unit_tables
#' @method as.data.frame multiscale_portfolio
#' @export
as.data.frame.multiscale_portfolio <- function(x, row.names = NULL,
                                               optional = FALSE, ...) {
  table <- planning_unit_frame(x$inputs)
  position <- match(table$unit, x$unit_frequency$unit)
  table$plans <- x$unit_frequency$plans[position]
  table$frequency <- x$unit_frequency$frequency[position]
  table
}

#' @rdname unit_tables
#' @method as.data.frame multiscale_importance
#' @export
as.data.frame.multiscale_importance <- function(x, row.names = NULL,
                                                optional = FALSE, ...) {
  x$units
}

# One row per planning unit: what the inputs say of it, the planner's own
# columns, and its cost, area and amounts recounted from its atoms.
planning_unit_frame <- function(x) {
  units <- x$units
  npu <- nrow(units)
  front <- intersect(c("unit", "scale", "name"), names(units))
  table <- units[c(front, setdiff(names(units), front))]
  # Units of a simulated landscape have a block size, not a scale name.
  if (is.null(table$scale)) {
    table <- cbind(table[1L], scale = unit_scale_labels(x), table[-1L],
                   stringsAsFactors = FALSE)
  }
  own <- x$unit_attributes
  if (is.data.frame(own) && nrow(own) == npu && ncol(own) > 0L) {
    names(own) <- fresh_names(names(own), names(table))
    table <- cbind(table, own)
  }
  incidence <- cover_incidence(x$cover_by_atom, npu)
  figures <- cbind(cost = x$atom_costs, area = atom_areas(x))
  figures <- as.matrix(Matrix::crossprod(incidence, figures))
  table$cost <- figures[, "cost"]
  table$area <- figures[, "area"]
  amounts <- as.matrix(Matrix::crossprod(incidence, x$feature_atom_matrix))
  feature_names <- fresh_names(as.character(x$features$name), names(table))
  for (k in seq_along(feature_names)) {
    table[[feature_names[k]]] <- as.numeric(amounts[, k])
  }
  rownames(table) <- NULL
  table
}

# `wanted` made distinct from `taken` (and from each other) by a suffix.
fresh_names <- function(wanted, taken) {
  make.unique(c(taken, wanted), sep = "_")[-seq_along(taken)]
}

# The area of each atom: its cell's on a grid (in square metres on a
# lon/lat grid, whose cells shrink away from the equator), else 1, so that
# an area counts atoms.
atom_areas <- function(x) {
  n_atoms <- length(x$atom_costs)
  if (!has_atom_grid(x)) {
    return(rep(1, n_atoms))
  }
  if (nzchar(x$grid$crs) && requireNamespace("terra", quietly = TRUE)) {
    grid <- grid_raster_of(x$grid)
    if (isTRUE(terra::is.lonlat(grid, perhaps = FALSE, warn = FALSE))) {
      sizes <- terra::cellSize(grid, unit = "m")
      return(as.numeric(terra::values(sizes, mat = FALSE)[x$atom_cells]))
    }
  }
  rep(prod(grid_cell_size(x$grid)), n_atoms)
}
