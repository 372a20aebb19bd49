#' Map values of the atoms
#'
#' A raster on the atom grid with one value per atom (`NA` on cells that
#' are not atoms), for values a planner has of each atom: the atom costs,
#' a feature's amounts, or a figure recounted from plans. It needs inputs
#' made by [spatial_multiscale_inputs()] or a simulator, and the suggested
#' package \pkg{terra}.
#'
#' @param x Inputs with an atom grid.
#' @param values One number per atom, in the order of the atoms.
#' @param name The name of the raster's layer.
#' @return A `SpatRaster` of one layer.
#' @seealso [atom_grid()], [map_covered_atoms()].
#' @export
#' @examplesIf requireNamespace("terra", quietly = TRUE)
#' x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 1)
#' map_atom_values(x, x$atom_costs, "cost")
map_atom_values <- function(x, values, name = "value") {
  x <- spatial_map_inputs(x, "map_atom_values()")
  n_atoms <- length(x$atom_costs)
  if (!is.numeric(values) && !is.logical(values) ||
      length(values) != n_atoms) {
    input_error("values must hold one number per atom (", n_atoms,
                " of them), got ", describe_value(values), ".")
  }
  if (!is.character(name) || length(name) != 1L || is.na(name)) {
    input_error("name must be one name for the layer (got ",
                describe_value(name), ").")
  }
  if (is.logical(values)) values <- as.numeric(values)
  atom_raster(x, values, name)
}
