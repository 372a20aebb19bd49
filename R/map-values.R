#' Map selection frequencies and replacement costs
#'
#' `map_selection_frequency()` maps how often each atom is covered across
#' the plans of a portfolio from [alternative_plans()]: a raster on the
#' atom grid with the share of plans covering each atom (`NA` off the
#' atoms), or the units as polygons with the columns `plans` and
#' `frequency`. `map_replacement_costs()` maps the replacement costs from
#' [replacement_costs()]: a raster with, on each atom the plan covers (excluded atoms are not),
#' the largest replacement cost of the chosen units covering it (`Inf`
#' where one cannot be replaced, `NA` elsewhere), or the chosen units as
#' polygons with their `replacement_cost` and the interval the solves
#' prove (`replacement_low`, `replacement_high`, `holds_zero`), or the
#' atoms in the classes `plot()` draws them in (`as = "classes"`: a
#' categorical raster whose levels are the classes' labels and whose colour
#' table is the plot's colours). A unit
#' whose interval holds 0 counts as 0 on both maps, never below: the
#' solves cannot tell it from a unit that costs nothing to replace (the
#' class "may be 0 (cannot tell from 0)"). With `value = "repair_cost"`
#' the raster and the classes show each unit's repair cost instead (see
#' [replacement_costs()]: what mending this plan without the unit costs,
#' an exact figure, so it tells units apart where the intervals cannot; a
#' unit whose repair costs nothing or saves money is the class "nothing or
#' less"); the polygons have both columns. Both
#' need inputs made by
#' [spatial_multiscale_inputs()] and the suggested package \pkg{terra};
#' write the maps with [terra::writeRaster()] or [terra::writeVector()].
#'
#' `plot()` draws the same maps for spatial inputs and for a
#' [simulate_multiscale_landscape()] landscape, in classes with a legend.
#'
#' @param portfolio A portfolio from [alternative_plans()].
#' @param importance Replacement costs from [replacement_costs()].
#' @param as `"raster"` (a `SpatRaster`), `"polygons"` (a `SpatVector`) or
#'   `"sf"`: the polygons as an \pkg{sf} object with, besides those columns,
#'   those of the units table (see [unit_tables]: the planner's own columns
#'   of the unit layers, `cost`, `area` and the amount of each feature);
#'   it needs the suggested package \pkg{sf}. `map_replacement_costs()`
#'   also takes `"classes"` (a `SpatRaster` of the classes `plot()` draws).
#' @param value What `map_replacement_costs()` maps on the raster and in the
#'   classes: `"replacement_cost"` or `"repair_cost"`.
#' @return A `SpatRaster`, a `SpatVector` or an `sf` object.
#' @name value_maps
#' @examplesIf requireNamespace("terra", quietly = TRUE) && (requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE))
#' cost <- terra::rast(nrows = 6, ncols = 6, xmin = 0, xmax = 6, ymin = 0,
#'                     ymax = 6, vals = rep(1:3, 12))
#' habitat <- terra::rast(cost, vals = rep(c(0, 1, 1, 0, 0, 1), 6))
#' x <- spatial_multiscale_inputs(cost, habitat, list(block = 2, big = 3),
#'                                targets = 0.4, target_type = "proportion")
#' portfolio <- alternative_plans(x, n = 3, within = 0.5)
#' map_selection_frequency(portfolio)
#' importance <- replacement_costs(x)
#' map_replacement_costs(importance, as = "polygons")
#' map_replacement_costs(importance, as = "classes")
#' map_replacement_costs(importance, value = "repair_cost")
NULL

#' @rdname value_maps
#' @export
map_selection_frequency <- function(portfolio,
                                    as = c("raster", "polygons", "sf")) {
  check_result_class(portfolio, "portfolio", "multiscale_portfolio",
                     "alternative_plans()")
  as <- match_choice(as, "as", c("raster", "polygons", "sf"))
  inputs <- spatial_map_inputs(portfolio$inputs, "map_selection_frequency()")
  if (as == "raster") {
    return(atom_raster(inputs, portfolio$atom_frequency$frequency,
                       "frequency"))
  }
  geometry <- unit_polygons(inputs)
  position <- match(geometry$unit, portfolio$unit_frequency$unit)
  geometry$plans <- portfolio$unit_frequency$plans[position]
  geometry$frequency <- portfolio$unit_frequency$frequency[position]
  if (as == "sf") {
    return(units_as_sf(geometry, planning_unit_frame(inputs),
                       "map_selection_frequency()"))
  }
  geometry
}

#' @rdname value_maps
#' @export
map_replacement_costs <- function(importance,
                                  as = c("raster", "polygons", "classes",
                                         "sf"),
                                  value = c("replacement_cost",
                                            "repair_cost")) {
  check_result_class(importance, "importance", "multiscale_importance",
                     "replacement_costs()")
  as <- match_choice(as, "as", c("raster", "polygons", "classes", "sf"))
  value <- match_choice(value, "value", c("replacement_cost", "repair_cost"))
  inputs <- spatial_map_inputs(importance$plan$inputs,
                               "map_replacement_costs()")
  if (as == "raster") {
    return(atom_raster(inputs, atom_replacement_costs(importance, value),
                       value))
  }
  if (as == "classes") {
    return(replacement_class_raster(importance, inputs, value))
  }
  geometry <- unit_polygons(inputs, importance$units$unit)
  position <- match(geometry$unit, importance$units$unit)
  geometry$replacement_cost <- unit_map_values(importance)[position]
  for (column in c("replacement_low", "replacement_high", "holds_zero",
                   "repair_cost")) {
    geometry[[column]] <- importance$units[[column]][position]
  }
  if (as == "sf") {
    return(units_as_sf(geometry, planning_unit_frame(inputs),
                       "map_replacement_costs()"))
  }
  geometry
}

# The replacement cost a map shows for each unit scored: 0 where the
# interval the solves prove holds 0 (the unit may cost nothing to
# replace), the table's replacement cost otherwise, which is then above 0.
# The repair cost as the table has it (below 0 where dropping the unit
# saves money; NA where no repair was made).
unit_map_values <- function(importance, value = "replacement_cost") {
  units <- importance$units
  if (value == "repair_cost") return(units$repair_cost)
  shown <- units$replacement_cost
  shown[units$holds_zero %in% TRUE] <- 0
  shown
}

# Per atom, the largest replacement (or repair) cost of the chosen units
# covering it, as unit_map_values() gives them (NA where no chosen unit
# does, or where a covering unit got no answer).
atom_replacement_costs <- function(importance, value = "replacement_cost") {
  inputs <- importance$plan$inputs
  units <- importance$units$unit
  cost <- unit_map_values(importance, value)
  atom <- rep(seq_along(inputs$cover_by_atom), lengths(inputs$cover_by_atom))
  unit <- unlist(inputs$cover_by_atom, use.names = FALSE)
  chosen <- match(unit, units)
  keep <- !is.na(chosen)
  values <- rep(NA_real_, length(inputs$atom_costs))
  if (any(keep)) {
    largest <- tapply(cost[chosen[keep]], atom[keep], max)
    values[as.integer(names(largest))] <- as.numeric(largest)
  }
  # Atoms the plan leaves out (excluded ones inside a chosen unit) get none.
  values[!importance$plan$atom_values > 0.5] <- NA_real_
  values
}

#' Draw a portfolio's selection frequencies
#'
#' Draws the atoms in classes of how many plans cover them, with a legend
#' on the right; with `file`, writes the map as a PNG image there, as
#' `plot()` of a plan does ([plot.multiscale_solution()]).
#'
#' @param x A portfolio from [alternative_plans()].
#' @inheritParams plot.multiscale_solution
#' @param width,height With `file`: the size of the image in pixels, or
#'   `NULL` for about 1,000,000 pixels in the shape of the map with its
#'   legend; one fixes that side, both fix the shape.
#' @return `x`, invisibly.
#' @seealso [map_selection_frequency()].
#' @method plot multiscale_portfolio
#' @export
plot.multiscale_portfolio <- function(x, file = NULL, width = NULL,
                                      height = NULL, ...) {
  check_map_file(file, width, height)
  count <- nrow(x$summary)
  frequency <- x$atom_frequency$frequency
  if (count <= 8L) {
    classes <- x$atom_frequency$plans + 1L
    labels <- sprintf("%d of %d plans", 0:count, count)
  } else {
    breaks <- c(-Inf, 0, 0.25, 0.5, 0.75, 1 - 1e-9, Inf)
    classes <- findInterval(frequency, breaks, left.open = TRUE)
    labels <- c("no plan", "up to 25%", "25-50%", "50-75%", "75-100%",
                "every plan")
  }
  colours <- c("grey92", sequential_colours(length(labels) - 1L, "YlGnBu"))
  draw_atom_classes(x$inputs, classes, colours, labels,
                    sprintf("Atoms covered by %d alternative plans", count),
                    file, width, height)
  invisible(x)
}

#' Draw replacement costs
#'
#' Draws the atoms of the chosen units in classes of replacement cost (the
#' largest of the units covering each), with a legend on the right; atoms
#' whose units all have an interval that holds 0 (see [replacement_costs()])
#' are a class of their own, "may be 0 (cannot tell from 0)": the solves
#' cannot tell those units from units that cost nothing to replace. With
#' `value = "repair_cost"`, the classes are of the exact repair costs (see
#' [map_replacement_costs()]); with
#' `file`, writes the map as a PNG image there, as `plot()` of a plan does
#' ([plot.multiscale_solution()]). Atoms of chosen units that were not
#' scored (see `units` of [replacement_costs()]) and excluded atoms have
#' classes of their own.
#'
#' @param x Replacement costs from [replacement_costs()].
#' @inheritParams plot.multiscale_portfolio
#' @param value `"replacement_cost"` or `"repair_cost"`: which figure the
#'   classes are of.
#' @return `x`, invisibly.
#' @seealso [map_replacement_costs()].
#' @method plot multiscale_importance
#' @export
#' @examplesIf requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE)
#' x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 1)
#' solver <- default_solver(time_limit = 30)
#' plan <- plan_multiscale(x, solver, excluded = c(5, 38, 71),
#'                         exclude_share = 0.5)
#' # The first three chosen units scored; the others are chosen, not scored.
#' importance <- replacement_costs(x, solver, excluded = c(5, 38, 71),
#'                                 exclude_share = 0.5, plan = plan,
#'                                 units = plan$selected_units[1:3])
#' importance
#' plot(importance)
#' plot(importance, file = tempfile(fileext = ".png"), width = 1400)
#' plot(importance, value = "repair_cost")
plot.multiscale_importance <- function(x, file = NULL, width = NULL,
                                       height = NULL,
                                       value = c("replacement_cost",
                                                 "repair_cost"), ...) {
  check_map_file(file, width, height)
  value <- match_choice(value, "value", c("replacement_cost", "repair_cost"))
  map <- replacement_cost_classes(x, value)
  draw_atom_classes(x$plan$inputs, map$classes, map$colours, map$labels,
                    if (value == "repair_cost") {
                      "Repair cost of the chosen units"
                    } else {
                      "Replacement cost of the chosen units"
                    }, file, width, height)
  invisible(x)
}

# The class of each atom on the map of replacement costs, with the labels
# and colours of every class: not chosen, chosen but not scored, no answer
# in time, may be 0, classes of replacement cost above 0, cannot be
# replaced, excluded.
replacement_cost_classes <- function(x, value = "replacement_cost") {
  values <- atom_replacement_costs(x, value)
  chosen <- x$plan$atom_values > 0.5
  # Replacement costs are never below 0 (see unit_map_values()); 0 is a
  # class of its own, the units whose replacement cost may be 0 within the
  # solvers' gaps. Repair costs at most 0 are that class too.
  positive <- values[is.finite(values) & values > 0]
  breaks <- if (length(positive) > 0L) {
    unique(pretty(c(0, max(positive)), n = 4))
  } else {
    c(0, 1)
  }
  bins <- length(breaks) - 1L
  scored <- vapply(x$plan$inputs$cover_by_atom,
                   function(u) any(u %in% x$units$unit), logical(1))
  classes <- rep(1L, length(values))
  classes[chosen] <- 2L
  classes[chosen & scored & is.na(values)] <- 3L
  classes[is.finite(values) & values <= 0] <- 4L
  classes[is.finite(values) & values > 0] <- 4L +
    pmax(findInterval(positive, breaks, rightmost.closed = TRUE), 1L)
  classes[values == Inf] <- 5L + bins
  classes[seq_along(classes) %in% x$plan$decisions$excluded] <- 6L + bins
  big <- function(v) format(v, big.mark = ",", trim = TRUE)
  # A repair cost is exact: at most 0 is nothing to pay, not a doubt.
  zero <- if (value == "repair_cost") "nothing or less" else
    "may be 0 (cannot tell from 0)"
  labels <- c("not chosen", "chosen, not scored", "no answer in time",
              zero,
              sprintf("%s to %s", big(breaks[-length(breaks)]),
                      big(breaks[-1L])),
              "cannot be replaced", "excluded")
  # "may be 0" in a clear blue: a pale one was lost against the greys of
  # the units not chosen, and blue stays apart from the yellow-to-red
  # values for red-green colour blindness too.
  colours <- c("grey92", "grey78", "grey55", "#4a90c8",
               sequential_colours(bins, "YlOrRd"), "black", "#525252")
  list(classes = classes, labels = labels, colours = colours)
}

# The classes of replacement_cost_classes() as a categorical raster: its
# levels are their labels, its colour table their colours.
replacement_class_raster <- function(importance, inputs,
                                     value = "replacement_cost") {
  map <- replacement_cost_classes(importance, value)
  r <- atom_raster(inputs, map$classes, "replacement_cost_class")
  r <- terra::categories(r, layer = 1, value = data.frame(
    value = seq_along(map$labels), class = map$labels))
  terra::coltab(r) <- data.frame(value = seq_along(map$colours),
                                 col = map$colours)
  r
}

# Lines of text around a map of classes (below, left, above, right): the
# title above, the legend on the right.
class_map_lines <- c(1, 1, 3, 10)
# Inches per line of margin text at the devices' 12 points (par("csi")).
line_inches <- 0.2
legend_cex <- 0.9

# Lines of margin on the right that hold the legend of `labels`: the
# widest label (`widths` in inches, as measured on the device, or guessed
# from the number of characters before a device is open), its box and the
# gap from the map; at least class_map_lines[4].
legend_lines <- function(labels, widths = nchar(labels) * 0.1 * legend_cex) {
  inches <- max(c(0, widths)) + 0.75
  max(class_map_lines[4L], ceiling(inches / line_inches))
}

# Draws one class per atom (1, 2, ...) on the atom grid, with a legend on
# the right, on the current device or into the PNG `file` (checked by the
# caller) of `width` and `height` pixels: on the raster of spatial
# inputs, or on the grid of a simulated landscape. Cells that are not
# atoms stay white.
draw_atom_classes <- function(inputs, classes, colours, labels, main,
                              file = NULL, width = NULL, height = NULL) {
  map <- atom_class_grid(inputs, classes)
  size <- if (!is.null(file)) {
    lines <- class_map_lines
    lines[4L] <- legend_lines(labels[sort(unique(classes))])
    map_file_size(map$extent, width, height, layouts = list(c(1L, 1L)),
                  around = line_inches * c(lines[2L] + lines[4L],
                                           lines[1L] + lines[3L]))
  }
  draw_on_map_device(file, size, function(dpi) {
    draw_class_grid(map, classes, colours, labels, main)
  })
}

# The classes as a matrix of rows from the top, with the cell edges (xs,
# ys) and extent of the grid.
atom_class_grid <- function(inputs, classes) {
  if (has_atom_grid(inputs)) {
    nr <- inputs$grid$nrow
    nc <- inputs$grid$ncol
    cells <- rep(NA_integer_, nr * nc)
    cells[inputs$atom_cells] <- classes
    grid <- matrix(cells, nr, nc, byrow = TRUE)
    extent <- inputs$grid$extent
    xs <- seq(extent[1L], extent[2L], length.out = nc + 1L)
    ys <- seq(extent[3L], extent[4L], length.out = nr + 1L)
  } else if (!is.null(inputs$grid)) {
    nr <- inputs$grid$nrow
    nc <- inputs$grid$ncol
    grid <- matrix(classes, nr, nc)
    xs <- seq(0.5, nc + 0.5)
    ys <- seq(0.5, nr + 0.5)
  } else {
    input_error("plot() draws maps of inputs from ",
                "spatial_multiscale_inputs() or ",
                "simulate_multiscale_landscape(): the inputs have no ",
                "geometry.")
  }
  list(grid = grid, xs = xs, ys = ys,
       extent = c(min(xs), max(xs), min(ys), max(ys)))
}

draw_class_grid <- function(map, classes, colours, labels, main) {
  xs <- map$xs
  ys <- map$ys
  grid <- map$grid
  nr <- nrow(grid)
  shown <- sort(unique(classes[!is.na(classes)]))
  lines <- class_map_lines
  lines[4L] <- legend_lines(labels[shown], graphics::strwidth(
    labels[shown], units = "inches", cex = legend_cex))
  old <- graphics::par(mar = lines)
  on.exit(graphics::par(old))
  graphics::image(xs, ys, t(grid[nr:1, , drop = FALSE]), col = colours,
                  breaks = seq(0.5, length(colours) + 0.5), asp = 1,
                  axes = FALSE, xlab = "", ylab = "", main = main)
  graphics::rect(min(xs), min(ys), max(xs), max(ys))
  old_xpd <- graphics::par(xpd = NA)
  on.exit(graphics::par(old_xpd), add = TRUE)
  graphics::legend(max(xs) + 0.02 * (max(xs) - min(xs)), max(ys),
                   legend = labels[shown], fill = colours[shown],
                   border = "grey40", bty = "n", cex = legend_cex)
}

# n colours of a sequential palette, leaving out its palest, which would
# not stand out from the grey of atoms no plan covers.
sequential_colours <- function(n, palette) {
  grDevices::hcl.colors(n + 1L, palette, rev = TRUE)[-1L]
}

spatial_map_inputs <- function(inputs, what) {
  if (!has_atom_grid(inputs)) {
    input_error(what, " needs inputs made by spatial_multiscale_inputs() ",
                "or a simulator: these have no atom grid.")
  }
  need_package("terra", what)
  inputs
}

check_result_class <- function(x, name, class, maker) {
  if (!inherits(x, class)) {
    input_error(name, " must be what ", maker, " returns (got ",
                describe_value(x), ").")
  }
  invisible(x)
}
