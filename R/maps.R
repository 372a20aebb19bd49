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
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   cost <- terra::rast(nrows = 2, ncols = 4, xmin = 0, xmax = 4,
#'                       ymin = 0, ymax = 2, vals = c(1, 2, NA, 1, 2, 2, 1, 1))
#'   x <- spatial_multiscale_inputs(cost, features = cost > 1,
#'                                  units = list(block = 2), targets = 0.5)
#'   # A solution choosing the first block (made by hand here; a solver
#'   # makes it in practice).
#'   s <- structure(list(selected_units = 1L,
#'                       atom_values = c(1, 1, 0, 1, 1, 0, 0),
#'                       inputs = x), class = "multiscale_solution")
#'   terra::values(map_covered_atoms(s))
#'   map_selected_units(s)
#'   f <- tempfile(fileext = ".tif")
#'   terra::writeRaster(map_covered_atoms(s), f)
#' }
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
    geometry <- inputs$unit_geometry
    return(geometry[geometry$unit %in% selected])
  }
  scales <- unique(inputs$units$scale)
  atom <- rep(seq_along(inputs$cover_by_atom), lengths(inputs$cover_by_atom))
  unit <- unlist(inputs$cover_by_atom, use.names = FALSE)
  chosen <- unit %in% selected
  atom <- atom[chosen]
  unit <- unit[chosen]
  layers <- lapply(scales, function(scale) {
    in_scale <- inputs$units$scale[unit] == scale
    values <- rep(NA_real_, length(inputs$atom_costs))
    first <- tapply(unit[in_scale], atom[in_scale], min)
    values[as.integer(names(first))] <- as.numeric(first)
    atom_raster(inputs, values, scale)
  })
  do.call(c, layers)
}

#' Draw a solution
#'
#' Draws three maps side by side: the atom costs; the features, each scaled
#' to 1 at its largest amount and summed; and the chosen planning units,
#' outlined in one colour per scale, over the atoms they cover. Solutions
#' made from [spatial_multiscale_inputs()] are drawn with \pkg{terra} (a
#' suggested package), those made from a [simulate_multiscale_landscape()]
#' result with base graphics.
#'
#' @param x A `"multiscale_solution"`: a list with `selected_units`,
#'   `atom_values` and `inputs` (see [map_selected_units()]).
#' @param ... Not used.
#' @return `x`, invisibly.
#' @seealso [map_selected_units()], [map_covered_atoms()] for maps to write
#'   to files.
#' @method plot multiscale_solution
#' @export
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' # A solution choosing the first two units (made by hand here; a solver
#' # makes it in practice).
#' covered <- vapply(x$cover_by_atom, function(u) any(u %in% 1:2), logical(1))
#' s <- structure(list(selected_units = 1:2, atom_values = as.numeric(covered),
#'                     inputs = x), class = "multiscale_solution")
#' plot(s)
plot.multiscale_solution <- function(x, ...) {
  inputs <- solution_inputs(x)
  if (!is.null(inputs$template)) {
    need_package("terra", "Drawing a solution on spatial inputs")
    plot_spatial_solution(x, inputs)
  } else if (!is.null(inputs$grid) &&
             all(c("block_size", "row_min", "row_max", "col_min",
                   "col_max") %in% names(inputs$units))) {
    plot_grid_solution(x, inputs)
  } else {
    input_error("plot() draws solutions whose inputs come from ",
                "spatial_multiscale_inputs() or ",
                "simulate_multiscale_landscape(): x$inputs has no geometry.")
  }
  invisible(x)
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
  npu <- if (is.data.frame(inputs$units)) nrow(inputs$units) else
    as.numeric(inputs$problem$number_of_planning_units)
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
  if (is.null(inputs$template) || is.null(inputs$atom_cells)) {
    input_error(what, " needs a solution made from spatial inputs ",
                "(spatial_multiscale_inputs()): solution$inputs has no ",
                "atom grid.")
  }
  need_package("terra", what)
  inputs
}

# A raster on the atom grid with one value per atom, NA off the atoms.
atom_raster <- function(inputs, values, name) {
  cells <- rep(NA_real_, terra::ncell(inputs$template))
  cells[inputs$atom_cells] <- values
  r <- terra::setValues(terra::rast(inputs$template), cells)
  names(r) <- name
  r
}

# Each feature scaled to 1 at its largest amount, summed per atom.
feature_richness <- function(amounts) {
  peak <- apply(abs(amounts), 2, max)
  peak[peak == 0] <- 1
  rowSums(sweep(amounts, 2, peak, "/"))
}

scale_style <- function(n) {
  list(colour = rep_len(c("#1f4e9c", "#d7301f", "#6a3d9a", "#238b45",
                          "#ff7f00", "#000000"), n),
       width = seq(2, by = 1.2, length.out = n))
}

draw_scale_legend <- function(labels, style, inset = -0.12) {
  old <- graphics::par(xpd = NA)
  on.exit(graphics::par(old))
  graphics::legend("bottom", inset = c(0, inset), horiz = TRUE, bty = "n",
                   legend = c("covered atom", sprintf("unit %s", labels)),
                   fill = c("#a1d99b", rep(NA, length(labels))),
                   border = c("grey40", rep(NA, length(labels))),
                   col = c(NA, style$colour), lwd = c(NA, style$width),
                   x.intersp = 0.6, cex = 0.95)
}

plot_spatial_solution <- function(solution, inputs) {
  old <- graphics::par(mfrow = c(1, 3))
  on.exit(graphics::par(old))
  map_margins <- c(4.5, 1, 3, 4)
  costs <- inputs$atom_costs
  terra::plot(atom_raster(inputs, costs, "cost"), type = "continuous",
              col = grDevices::hcl.colors(32, "YlOrRd", rev = TRUE),
              main = "Atom cost", axes = FALSE, mar = map_margins)
  graphics::mtext(sprintf("from %.4g to %.4g", min(costs), max(costs)),
                  side = 1, line = 1, cex = 0.8)

  richness <- feature_richness(as.matrix(inputs$feature_atom_matrix))
  terra::plot(atom_raster(inputs, richness, "features"), type = "continuous",
              col = grDevices::hcl.colors(32, "Greens", rev = TRUE),
              main = "Features (summed, each scaled to 1)", axes = FALSE,
              mar = map_margins)

  covered <- as.numeric(solution$atom_values > 0.5)
  terra::plot(atom_raster(inputs, covered, "covered"), type = "continuous",
              col = c("grey92", "#a1d99b"), range = c(0, 1), legend = FALSE,
              main = "Chosen planning units", axes = FALSE,
              mar = map_margins)
  scales <- unique(inputs$units$scale)
  style <- scale_style(length(scales))
  geometry <- inputs$unit_geometry
  chosen <- geometry[geometry$unit %in% solution$selected_units]
  for (s in seq_along(scales)) {
    in_scale <- chosen[chosen$scale == scales[s]]
    if (nrow(in_scale) > 0L) {
      terra::lines(in_scale, col = style$colour[s], lwd = style$width[s])
    }
  }
  draw_scale_legend(scales, style, inset = -0.08)
}

# The simulated landscape: atoms column by column on an nrow x ncol grid,
# units as blocks given by their row and column ranges.
plot_grid_solution <- function(solution, inputs) {
  nr <- inputs$grid$nrow
  nc <- inputs$grid$ncol
  # An image of one value per atom, with row 1 of the grid at the top.
  atom_image <- function(values, col, main, zlim = range(values)) {
    z <- matrix(values, nr, nc)
    graphics::image(seq_len(nc), seq_len(nr), t(z[nr:1, , drop = FALSE]),
                    col = col, zlim = zlim, asp = 1, axes = FALSE,
                    xlab = "", ylab = "", main = main)
    graphics::rect(0.5, 0.5, nc + 0.5, nr + 0.5)
  }
  units <- inputs$units
  block_sizes <- unique(units$block_size)
  style <- scale_style(length(block_sizes))

  old <- graphics::par(mfrow = c(1, 3), mar = c(4.5, 1, 3, 1))
  on.exit(graphics::par(old))

  costs <- inputs$atom_costs
  atom_image(costs, grDevices::hcl.colors(32, "YlOrRd", rev = TRUE),
             "Atom cost")
  graphics::mtext(sprintf("from %.2f to %.2f", min(costs), max(costs)),
                  side = 1, line = 1, cex = 0.8)

  amounts <- as.matrix(inputs$feature_atom_matrix)
  atom_image(feature_richness(amounts),
             grDevices::hcl.colors(32, "Greens", rev = TRUE),
             "Features (summed, each scaled to 1)")
  for (k in seq_len(ncol(amounts))) {
    z <- matrix(amounts[, k], nr, nc)
    if (max(z) > 0) {
      graphics::contour(seq_len(nc), seq_len(nr), t(z[nr:1, , drop = FALSE]),
                        levels = 0.5 * max(z), drawlabels = FALSE,
                        add = TRUE, col = "grey25", lty = k)
    }
  }
  graphics::mtext("contours: half of each feature's peak", side = 1,
                  line = 1, cex = 0.8)

  state <- ifelse(solution$atom_values > 0.5, 2, 1)
  atom_image(state, c("grey92", "#a1d99b"), "Chosen planning units",
             zlim = c(1, 2))
  if (nr > 1L) {
    graphics::segments(0.5, seq(1.5, nr - 0.5), nc + 0.5,
                       seq(1.5, nr - 0.5), col = "white", lwd = 0.5)
  }
  if (nc > 1L) {
    graphics::segments(seq(1.5, nc - 0.5), 0.5, seq(1.5, nc - 0.5),
                       nr + 0.5, col = "white", lwd = 0.5)
  }
  graphics::rect(0.5, 0.5, nc + 0.5, nr + 0.5)
  chosen <- units[solution$selected_units, , drop = FALSE]
  for (s in seq_along(block_sizes)) {
    b <- chosen[chosen$block_size == block_sizes[s], , drop = FALSE]
    graphics::rect(b$col_min - 0.5, nr - b$row_max + 0.5,
                   b$col_max + 0.5, nr - b$row_min + 1.5,
                   border = style$colour[s], lwd = style$width[s])
  }
  draw_scale_legend(sprintf("%d x %d atoms", block_sizes, block_sizes),
                    style)
}
