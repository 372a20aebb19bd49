#' Draw a solution
#'
#' Draws three maps: the atom costs; the features; and the chosen planning
#' units over the atoms they cover. Solutions made from
#' [spatial_multiscale_inputs()] (drawn with the help of \pkg{terra}, a
#' suggested package) and from a [simulate_multiscale_landscape()] result
#' are drawn the same way.
#'
#' The maps are laid out to suit the shape of the area: side by side for
#' a square or tall one, one above the other for a wide one, whichever
#' leaves the maps largest on the device (or in the file).
#'
#' **Features.** When features rarely share an atom (no more than one atom
#' in ten that holds any holds two or more, as with the classes of a land
#' cover map), each atom is coloured by its main feature (the largest
#' amount, each feature scaled to 1 at its largest), with a legend naming
#' them; beyond ten features, the nine found on most atoms have their own
#' colour and the others share one. Otherwise the map shows the features
#' summed, each scaled to 1 at its largest amount.
#'
#' **Chosen units.** Each covered atom is filled with a light shade of the
#' colour of the scale whose chosen unit covers it (a colour of its own
#' where chosen units of several scales do), and chosen units are outlined
#' in their scale's colour. Outlines are thinner for smaller units, and
#' left out where a scale's units are too small on the map for an outline
#' to show anything but itself, so that a plan of a thousand units stays
#' readable. For a plan made with decisions ([plan_multiscale()]),
#' atoms already protected, atoms of locked-in units, excluded atoms (never
#' held, even inside a chosen unit) and atoms of locked-out units (that the
#' plan does not cover) have colours of their own, apart from the new plan;
#' units locked out because they cover excluded atoms are drawn as
#' locked out, as those the planner locked out are.
#'
#' **To a file.** With `file`, the map is written as a PNG image there (the
#' device is closed even when drawing fails, and the file is then removed).
#' Its size fits the layout: by default about 1,000,000 pixels; `width` or
#' `height` (in pixels) fix one side, both fix the shape. A larger image is
#' drawn at a higher resolution, so the text keeps its share of the image.
#'
#' @param x A `"multiscale_solution"`: a list with `selected_units`,
#'   `atom_values` and `inputs` (see [map_selected_units()]).
#' @param file `NULL` (the default) to draw on the current device, or the
#'   path of a PNG file to write (ending in `.png`).
#' @param width,height With `file`: the size of the image in pixels, or
#'   `NULL` to fit it to the layout (see Details).
#' @param ... Not used.
#' @return `x`, invisibly.
#' @seealso [map_selected_units()], [map_covered_atoms()] for maps to write
#'   to GIS files.
#' @method plot multiscale_solution
#' @export
#' @examplesIf requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE)
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' plan <- plan_multiscale(x, locked_out = 1)
#' plot(plan)
#' f <- tempfile(fileext = ".png")
#' plot(plan, file = f, width = 1200)
#' file.exists(f)
plot.multiscale_solution <- function(x, file = NULL, width = NULL,
                                     height = NULL, ...) {
  inputs <- solution_inputs(x)
  frame <- map_frame(inputs)
  check_map_file(file, width, height)
  size <- if (!is.null(file)) map_file_size(frame$extent, width, height)
  draw_on_map_device(file, size, function(dpi) {
    draw_solution_map(x, inputs, frame, dpi = dpi)
  })
  invisible(x)
}

#' Draw inputs
#'
#' Draws three maps of inputs made by [spatial_multiscale_inputs()] or a
#' simulator: the atom costs; the features; and the planning units of
#' every scale, outlined in their scale's colour, as on the map of a plan
#' (see [plot.multiscale_solution()], whose layout, colours and `file`
#' this follows). Inputs with no atom grid ([multiscale_inputs()]) have
#' nothing to map: they are refused with an error of class
#' `"quorvel_input_error"`.
#'
#' @param x Inputs with an atom grid.
#' @inheritParams plot.multiscale_solution
#' @return `x`, invisibly.
#' @seealso [plot.multiscale_solution()], [summary.multiscale_inputs()].
#' @method plot multiscale_inputs
#' @export
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' plot(x)
#' f <- tempfile(fileext = ".png")
#' plot(x, file = f)
#' file.exists(f)
plot.multiscale_inputs <- function(x, file = NULL, width = NULL,
                                   height = NULL, ...) {
  if (!has_atom_grid(x)) {
    input_error("plot() draws inputs made by spatial_multiscale_inputs() ",
                "or a simulator: x has no atom grid.")
  }
  frame <- map_frame(x)
  check_map_file(file, width, height)
  size <- if (!is.null(file)) map_file_size(frame$extent, width, height)
  every_unit <- list(selected_units = seq_len(nrow(x$units)),
                     atom_values = as.numeric(lengths(x$cover_by_atom) > 0L))
  draw_on_map_device(file, size, function(dpi) {
    draw_map_panels(list(cost_panel(x), feature_panel(x),
                         unit_panel(every_unit, x, frame, every_unit = TRUE)),
                    frame, dpi)
  })
  invisible(x)
}

# Calls `draw(dpi)`, `dpi` the pixels per inch to draw images at: on the
# current device, or, with `file`, on a PNG device of `size` (width and
# height in pixels, and res) written there. The PNG device is closed even
# when drawing fails, and the file then removed; the device the caller
# was drawing on stays the current one. Every plot() of the package draws
# through here.
draw_on_map_device <- function(file, size, draw) {
  if (is.null(file)) {
    draw(screen_dpi)
    return(invisible(NULL))
  }
  previous <- grDevices::dev.cur()
  grDevices::png(file, width = size[["width"]], height = size[["height"]],
                 res = size[["res"]])
  device <- grDevices::dev.cur()
  drawn <- FALSE
  on.exit({
    grDevices::dev.off(device)
    if (previous > 1L) grDevices::dev.set(previous)
    if (!drawn) unlink(file)
  }, add = TRUE)
  draw(size[["res"]])
  drawn <- TRUE
  invisible(NULL)
}

# Bands of each panel, in inches: the title above a map, the legend below
# it and the margin on either side.
map_bands <- list(title = 0.42, legend = 0.95, side = 0.08)
# The area of a PNG written with default size, in square inches, and its
# resolution: about 1,000,000 pixels.
map_file_inches <- 70
map_file_res <- 120
# Images are drawn from about one cell per pixel of the map as drawn
# (every k-th row and column of a larger grid), at this many pixels per
# inch on a screen.
screen_dpi <- 150

check_map_file <- function(file, width, height) {
  if (is.null(file)) {
    if (!is.null(width) || !is.null(height)) {
      input_error("width and height are the size of the PNG written to ",
                  "file: give file too, or size the device you draw on.")
    }
    return(invisible(NULL))
  }
  if (!is.character(file) || length(file) != 1L || is.na(file) ||
      !grepl("\\.png$", file, ignore.case = TRUE)) {
    input_error("file must be the path of a PNG file, ending in \".png\" ",
                "(got ", if (is.character(file) && length(file) == 1L)
                  paste0("\"", file, "\"") else describe_value(file),
                "); for other formats, open the device and call plot(x).")
  }
  if (!dir.exists(dirname(file))) {
    input_error("file must be in a directory that exists: \"",
                dirname(file), "\" does not.")
  }
  for (name in c("width", "height")) {
    value <- get(name)
    if (!is.null(value)) {
      check_count(value, name,
                  "NULL or a whole number of pixels from 100 to 20000",
                  min = 100, max = 20000, finite = TRUE)
    }
  }
  invisible(NULL)
}

# ---- the grid and the units, whatever made the inputs ---------------------

# What every map needs: the grid (rows, columns, extent, cell size), the
# cell of each atom (row by row from the top left), each unit's scale and a
# way to outline units.
map_frame <- function(inputs) {
  # Square blocks are outlined from their rows and columns, without terra.
  if (!is.null(inputs$grid) &&
      all(c("block_size", "row_min", "row_max", "col_min", "col_max") %in%
          names(inputs$units))) {
    return(grid_map_frame(inputs))
  }
  if (has_atom_grid(inputs)) {
    need_package("terra", "Drawing a solution on spatial inputs")
    return(spatial_map_frame(inputs))
  }
  input_error("plot() draws solutions whose inputs come from ",
              "spatial_multiscale_inputs() or ",
              "simulate_multiscale_landscape(): x$inputs has no geometry.")
}

spatial_map_frame <- function(inputs) {
  grid <- inputs$grid
  scales <- unit_scale_labels(inputs)
  scale_names <- unique(scales)
  list(
    nrow = grid$nrow, ncol = grid$ncol, extent = grid$extent,
    cell = grid_cell_size(grid),
    atom_cell = as.integer(inputs$atom_cells),
    unit_scale = match(scales, scale_names),
    scale_names = scale_names,
    outline = function(units, col, lwd) {
      terra::lines(unit_polygons(inputs, units), col = col, lwd = lwd)
    }
  )
}

# The simulated landscape: atoms column by column on an nrow x ncol grid,
# units as blocks given by their row and column ranges.
grid_map_frame <- function(inputs) {
  nr <- inputs$grid$nrow
  nc <- inputs$grid$ncol
  atom <- seq_along(inputs$atom_costs) - 1L
  units <- inputs$units
  sizes <- unique(units$block_size)
  list(
    nrow = nr, ncol = nc, extent = c(0, nc, 0, nr), cell = c(1, 1),
    atom_cell = as.integer((atom %% nr) * nc + atom %/% nr + 1L),
    unit_scale = match(units$block_size, sizes),
    scale_names = sprintf("%d x %d atoms", sizes, sizes),
    outline = function(chosen, col, lwd) {
      b <- units[chosen, , drop = FALSE]
      graphics::rect(b$col_min - 1, nr - b$row_max, b$col_max,
                     nr - b$row_min + 1, border = col, lwd = lwd)
    }
  )
}

# ---- layout -----------------------------------------------------------------

map_layouts <- list(c(1L, 3L), c(3L, 1L), c(2L, 2L))

# Inches per map unit of the three maps in a `rows` x `cols` layout on a
# device of `inches` (width, height).
map_scale <- function(layout, inches, extent) {
  map_width <- inches[1L] / layout[2L] - 2 * map_bands$side
  map_height <- inches[2L] / layout[1L] - map_bands$title - map_bands$legend
  min(map_width / diff(extent[1:2]), map_height / diff(extent[3:4]))
}

best_layout <- function(inches, extent) {
  scales <- vapply(map_layouts, map_scale, numeric(1), inches = inches,
                   extent = extent)
  map_layouts[[which.max(scales)]]
}

# The size of the PNG: the device (of map_file_inches square inches) whose
# shape leaves the largest maps, then pixels from the sides given. Maps
# cover `extent` (xmin, xmax, ymin, ymax), one per panel of a `layouts`
# (rows, columns), each with `around` inches beside it (both sides
# together) and above and below it.
map_file_size <- function(extent, width, height, layouts = map_layouts,
                          around = c(2 * map_bands$side,
                                     map_bands$title + map_bands$legend)) {
  aspect <- diff(extent[1:2]) / diff(extent[3:4])
  if (!is.null(width) && !is.null(height)) {
    shape <- width / height
    inches <- sqrt(map_file_inches * c(shape, 1 / shape))
    return(c(width = width, height = height,
             res = round(width / inches[1L], 1)))
  }
  # For each layout, the map height h that fills a device of the given
  # area exactly: cols * (aspect * h + side) * rows * (h + bands) = area.
  side <- around[[1L]]
  bands <- around[[2L]]
  fits <- lapply(layouts, function(layout) {
    cells <- layout[1L] * layout[2L]
    a <- aspect
    b <- aspect * bands + side
    c <- side * bands - map_file_inches / cells
    h <- (-b + sqrt(b^2 - 4 * a * c)) / (2 * a)
    inches <- c(layout[2L] * (aspect * h + side), layout[1L] * (h + bands))
    list(inches = inches, maps = h)
  })
  shapes <- vapply(fits, function(f) f$inches[1L] / f$inches[2L], numeric(1))
  heights <- vapply(fits, function(f) f$maps, numeric(1))
  # Keep to shapes a screen or a page can show whole.
  heights[shapes > 4 | shapes < 0.4] <- -Inf
  if (all(!is.finite(heights))) heights[1L] <- 0
  inches <- fits[[which.max(heights)]]$inches
  res <- if (!is.null(width)) width / inches[1L] else
    if (!is.null(height)) height / inches[2L] else map_file_res
  c(width = round(inches[1L] * res), height = round(inches[2L] * res),
    res = round(res, 1))
}

# ---- drawing ----------------------------------------------------------------

draw_solution_map <- function(solution, inputs, frame, dpi = screen_dpi) {
  draw_map_panels(list(cost_panel(inputs),
                       feature_panel(inputs),
                       unit_panel(solution, inputs, frame)),
                  frame, dpi)
}

# Three panels (cost, features, units), each a map above its legend, laid
# out to suit the shape of the area.
draw_map_panels <- function(panels, frame, dpi = screen_dpi) {
  old <- graphics::par(c("mfrow", "mai", "xpd", "cex"))
  on.exit(graphics::par(old))
  layout <- best_layout(graphics::par("din"), frame$extent)
  slots <- matrix(0L, 2L * layout[1L], layout[2L])
  for (p in seq_along(panels)) {
    row <- (p - 1L) %/% layout[2L]
    col <- (p - 1L) %% layout[2L] + 1L
    slots[2L * row + 1L, col] <- 2L * p - 1L
    slots[2L * row + 2L, col] <- 2L * p
  }
  graphics::layout(slots, heights = rep(c(1, graphics::lcm(
    2.54 * map_bands$legend)), layout[1L]))
  graphics::par(cex = 1)
  for (panel in panels) {
    draw_map_image(frame, panel$colours, panel$title, dpi)
    if (!is.null(panel$overlay)) panel$overlay()
    draw_legend(panel$legend)
  }
}

# One map: the atoms' colours on the grid (white off the atoms), in a frame.
draw_map_image <- function(frame, atom_colours, title, dpi) {
  graphics::par(mai = c(0.02, map_bands$side, map_bands$title,
                        map_bands$side), xpd = FALSE)
  graphics::plot.new()
  e <- frame$extent
  graphics::plot.window(e[1:2], e[3:4], asp = 1, xaxs = "i", yaxs = "i")
  # Colours may depend on the size of the map as drawn.
  if (is.function(atom_colours)) atom_colours <- atom_colours()
  pixels <- diff(e[1:2]) * dpi * graphics::par("pin")[1L] /
    diff(graphics::par("usr")[1:2])
  step <- max(1L, floor(frame$ncol / pixels))
  graphics::rasterImage(map_image(frame, atom_colours, step), e[1L], e[3L],
                        e[2L], e[4L], interpolate = FALSE)
  graphics::rect(e[1L], e[3L], e[2L], e[4L], border = "grey40", lwd = 0.8)
  # The title shrinks to the width of a narrow panel.
  wide <- graphics::strwidth(title, units = "inches", cex = 1, font = 2)
  graphics::title(main = title, line = 0.6,
                  cex.main = min(1.1, 0.96 * graphics::par("fin")[1L] / wide))
}

# The colours as a raster image, of every `step`-th row and column.
map_image <- function(frame, atom_colours, step = 1L) {
  nr <- frame$nrow
  nc <- frame$ncol
  rows <- (nr - 1L) %/% step + 1L
  cols <- (nc - 1L) %/% step + 1L
  cell <- frame$atom_cell - 1L
  row <- cell %/% nc
  col <- cell %% nc
  shown <- row %% step == 0L & col %% step == 0L
  image <- rep("white", rows * cols)
  image[(row[shown] %/% step) * cols + col[shown] %/% step + 1L] <-
    atom_colours[shown]
  grDevices::as.raster(matrix(image, rows, cols, byrow = TRUE))
}

draw_legend <- function(legend) {
  if (is.function(legend)) legend <- legend()
  graphics::par(mai = c(0.05, map_bands$side, 0.02, map_bands$side),
                xpd = NA)
  graphics::plot.new()
  graphics::plot.window(c(0, 1), c(0, 1), xaxs = "i", yaxs = "i")
  if (legend$type == "bar") {
    draw_colour_bar(legend)
  } else {
    draw_class_legend(legend)
  }
}

# A horizontal colour bar with its range marked and a label above.
draw_colour_bar <- function(legend) {
  left <- 0.08
  right <- 0.92
  wide <- graphics::strwidth(legend$label, cex = 1)
  graphics::text(0.5, 0.86, legend$label, cex = min(0.85, 0.98 / wide))
  graphics::rasterImage(matrix(legend$colours, nrow = 1L), left, 0.52,
                        right, 0.7, interpolate = TRUE)
  graphics::rect(left, 0.52, right, 0.7, border = "grey40", lwd = 0.6)
  range <- legend$range
  if (diff(range) > 0) {
    ticks <- pretty(range, n = 4)
    ticks <- ticks[ticks >= range[1L] & ticks <= range[2L]]
    at <- left + (right - left) * (ticks - range[1L]) / diff(range)
    graphics::segments(at, 0.47, at, 0.52, col = "grey40", lwd = 0.6)
    graphics::text(at, 0.34, format(ticks, trim = TRUE), cex = 0.8)
  } else {
    graphics::text(0.5, 0.34, format(range[1L]), cex = 0.8)
  }
}

# Filled boxes with labels in as many columns as fit, the text shrunk a
# little when they do not.
draw_class_legend <- function(legend) {
  n <- length(legend$labels)
  for (cex in c(0.85, 0.75, 0.65)) {
    for (columns in rev(seq_len(n))) {
      box <- graphics::legend("center", legend = legend$labels,
                              fill = legend$fill, border = legend$border,
                              ncol = columns, bty = "n", cex = cex,
                              x.intersp = 0.5, plot = FALSE)$rect
      if (box$w <= 0.98 && box$h <= 0.98) {
        graphics::legend("center", legend = legend$labels,
                         fill = legend$fill, border = legend$border,
                         ncol = columns, bty = "n", cex = cex,
                         x.intersp = 0.5)
        return(invisible(NULL))
      }
    }
  }
  graphics::legend("center", legend = legend$labels, fill = legend$fill,
                   border = legend$border, ncol = max(1L, n %/% 3L),
                   bty = "n", cex = 0.6, x.intersp = 0.5)
}

# ---- the three panels -------------------------------------------------------

# Colours of a continuous palette for values, the palette spread over their
# range.
ramp_colours <- function(values, palette) {
  range <- range(values, finite = TRUE)
  if (diff(range) == 0) {
    return(rep(palette[ceiling(length(palette) / 2)], length(values)))
  }
  index <- 1L + floor((length(palette) - 1) * (values - range[1L]) /
                        diff(range) + 0.5)
  palette[index]
}

cost_panel <- function(inputs) {
  costs <- inputs$atom_costs
  palette <- grDevices::hcl.colors(64, "YlOrRd", rev = TRUE)
  list(title = "Atom cost", colours = ramp_colours(costs, palette),
       legend = list(type = "bar", colours = palette, range = range(costs),
                     label = "cost of an atom"))
}

# Mutually exclusive features (land cover classes) as the main feature of
# each atom; overlapping ones (species ranges) summed.
feature_panel <- function(inputs) {
  amounts <- methods::as(inputs$feature_atom_matrix, "CsparseMatrix")
  names <- colnames(amounts)
  if (is.null(names)) names <- sprintf("feature_%d", seq_len(ncol(amounts)))
  peak <- apply_peak(amounts)
  scaled <- amounts %*% Matrix::Diagonal(x = 1 / peak)
  present <- Matrix::rowSums(scaled != 0)
  holding <- present > 0
  overlap <- if (any(holding)) mean(present[holding] > 1) else 1
  if (ncol(amounts) >= 2L && overlap <= 0.1) {
    return(class_feature_panel(scaled, names, holding))
  }
  richness <- Matrix::rowSums(scaled)
  palette <- grDevices::hcl.colors(64, "Greens", rev = TRUE)
  title <- if (ncol(amounts) == 1L) {
    paste0("Feature \"", names, "\"")
  } else {
    "Features, summed"
  }
  list(title = title, colours = ramp_colours(richness, palette),
       legend = list(type = "bar", colours = palette, range = range(richness),
                     label = if (ncol(amounts) == 1L) {
                       "amount, scaled to 1 at its largest"
                     } else {
                       "amounts summed, each feature scaled to 1"
                     }))
}

# The largest absolute amount of each feature (1 for a feature absent
# everywhere, so that scaling leaves it 0).
apply_peak <- function(amounts) {
  peak <- vapply(seq_len(ncol(amounts)), function(j) {
    values <- amounts@x[seq(amounts@p[j] + 1L, length.out = amounts@p[j + 1L] -
                               amounts@p[j])]
    if (length(values) == 0L) 0 else max(abs(values))
  }, numeric(1))
  peak[peak == 0] <- 1
  peak
}

class_feature_panel <- function(scaled, names, holding) {
  triplets <- Matrix::summary(methods::as(scaled, "generalMatrix"))
  triplets <- triplets[order(triplets$i, -triplets$x), , drop = FALSE]
  triplets <- triplets[!duplicated(triplets$i), , drop = FALSE]
  main <- rep(NA_integer_, nrow(scaled))
  main[triplets$i] <- triplets$j
  tableau <- grDevices::palette.colors(10, "Tableau 10")
  counts <- tabulate(main, length(names))
  shown <- which(counts > 0)
  if (length(shown) > 10L) {
    top <- shown[order(-counts[shown])][1:9]
    fill <- rep(tableau[[10L]], length(names))
    fill[top] <- tableau[1:9]
    labels <- c(names[top], sprintf("%d other features",
                                    length(shown) - 9L))
    legend_fill <- tableau[1:10]
  } else {
    fill <- rep(NA_character_, length(names))
    fill[shown] <- tableau[seq_along(shown)]
    labels <- names[shown]
    legend_fill <- fill[shown]
  }
  colours <- ifelse(is.na(main), "grey90", fill[main])
  if (!all(holding)) {
    labels <- c(labels, "none")
    legend_fill <- c(legend_fill, "grey90")
  }
  list(title = "Features: the main one on each atom",
       colours = unname(colours),
       legend = list(type = "classes", labels = labels,
                     fill = unname(legend_fill), border = "grey40"))
}

scale_colours <- c("#1f4e9c", "#d7301f", "#6a3d9a", "#238b45", "#ff7f00",
                   "#000000")
several_scales_colour <- "#e3c56f"

# A colour mixed with white: `amount` 0 keeps it, 1 gives white.
lighter <- function(colour, amount) {
  rgb <- grDevices::col2rgb(colour)
  mixed <- rgb + (255 - rgb) * amount
  grDevices::rgb(mixed[1L, ], mixed[2L, ], mixed[3L, ], maxColorValue = 255)
}

# With `every_unit`, the panel of inputs: every unit drawn, as if chosen,
# and the words say so.
unit_panel <- function(solution, inputs, frame, every_unit = FALSE) {
  n_scales <- length(frame$scale_names)
  colour <- rep_len(scale_colours, n_scales)
  fill <- lighter(colour, 0.55)
  selected <- solution$selected_units
  covered <- solution$atom_values > 0.5
  covered[is.na(covered)] <- FALSE

  selected_scale <- frame$unit_scale[selected]
  atoms_per_unit <- tabulate(unlist(inputs$cover_by_atom, use.names = FALSE),
                             length(frame$unit_scale))
  unit_inches <- function() {
    chosen_unit_inches(selected, selected_scale, atoms_per_unit, frame$cell,
                       n_scales)
  }

  scales <- chosen_scales_per_atom(inputs$cover_by_atom, selected,
                                   frame$unit_scale, n_scales)
  # Every unit is drawn by its outline alone: fills by scale would colour
  # nearly every atom as covered by several scales.
  one <- covered & scales$count == 1L & !every_unit
  several <- covered & scales$count > 1L & !every_unit
  state <- plan_atom_states(solution, inputs)
  colours <- function() {
    # Units too small to outline are filled with their scale's own colour,
    # so that they still stand out.
    outlined <- unit_inches() >= min_outline_inches
    fill[outlined %in% FALSE] <<- colour[outlined %in% FALSE]
    colours <- rep("grey90", length(inputs$cover_by_atom))
    colours[covered] <- if (every_unit) "grey97" else "#a1d99b"
    colours[one] <- fill[scales$first[one]]
    colours[several] <- several_scales_colour
    decision_colours(colours, state)
  }

  entries <- unit_legend_entries(frame, selected_scale, colour, any(several),
                                 state, every_unit,
                                 uncovered = !all(covered))
  # After the map is drawn, with the fill it used.
  legend <- function() {
    list(type = "classes", labels = entries$labels,
         fill = c(fill, entries$other_fill), border = entries$border)
  }

  overlay <- function() {
    inch <- graphics::par("pin")[1L] / diff(graphics::par("usr")[1:2])
    if (min(frame$cell) * inch >= min_grid_inches) draw_cell_grid(frame)
    draw_unit_outlines(frame, selected, selected_scale, colour,
                       unit_inches())
  }
  list(title = sprintf(if (every_unit) "Planning units (%s)" else
                         "Chosen planning units (%s)",
                       format(length(selected), big.mark = ",")),
       colours = colours, overlay = overlay, legend = legend)
}

# How wide each scale's chosen units are on the map as drawn, in inches
# (NA for a scale with none chosen): the outlines and fill follow it.
chosen_unit_inches <- function(selected, selected_scale, atoms_per_unit,
                               cell, n_scales) {
  inch <- graphics::par("pin")[1L] / diff(graphics::par("usr")[1:2])
  vapply(seq_len(n_scales), function(s) {
    units <- selected[selected_scale == s]
    if (length(units) == 0L) return(NA_real_)
    sqrt(stats::median(atoms_per_unit[units]) * prod(cell)) * inch
  }, numeric(1))
}

# The scales of the chosen units covering each atom: how many (`count`)
# and the first of them (`first`, NA for an atom no chosen unit covers).
chosen_scales_per_atom <- function(cover, selected, unit_scale, n_scales) {
  atom <- rep(seq_along(cover), lengths(cover))
  unit <- unlist(cover, use.names = FALSE)
  chosen <- unit %in% selected
  key <- unique((atom[chosen] - 1) * n_scales + unit_scale[unit[chosen]] - 1)
  pair_atom <- key %/% n_scales + 1
  list(count = tabulate(pair_atom, length(cover)),
       first = key[match(seq_along(cover), pair_atom)] %% n_scales + 1)
}

# The legend's labels past the scales' own, their fill and every entry's
# border: one entry per scale with its count of chosen units, then
# several scales, the decisions, not covered and not an atom as they
# occur.
unit_legend_entries <- function(frame, selected_scale, colour, several,
                                state, every_unit = FALSE,
                                uncovered = TRUE) {
  per_scale <- tabulate(selected_scale, length(colour))
  labels <- sprintf(if (every_unit) "%s: %s units" else "%s: %s chosen",
                    frame$scale_names,
                    format(per_scale, big.mark = ",", trim = TRUE))
  other_fill <- character(0)
  if (several) {
    labels <- c(labels, "several scales")
    other_fill <- c(other_fill, several_scales_colour)
  }
  decided <- decision_legend(state)
  # A plan's map always says what it leaves uncovered; the map of the
  # units says which atoms no unit covers only where there are some.
  labels <- c(labels, decided$label,
              if (!every_unit) "not covered" else if (uncovered) "in no unit")
  other_fill <- c(other_fill, decided$colour,
                  if (!every_unit || uncovered) "grey90")
  if (length(frame$atom_cell) < as.numeric(frame$nrow) * frame$ncol) {
    labels <- c(labels, "not an atom")
    other_fill <- c(other_fill, "white")
  }
  list(labels = labels, other_fill = other_fill,
       border = c(colour, rep("grey40", length(other_fill))))
}

# Outlines of the chosen units of each scale wide enough (`sizes`, see
# chosen_unit_inches()) to outline.
draw_unit_outlines <- function(frame, selected, selected_scale, colour,
                               sizes) {
  # Coarse scales first, so that finer outlines stay on top.
  for (s in order(-sizes)) {
    if (is.na(sizes[s]) || sizes[s] < min_outline_inches) next
    frame$outline(selected[selected_scale == s], col = colour[s],
                  lwd = outline_width(sizes[s]))
  }
}

# Cells at least this wide on the map are drawn with faint lines between
# them, so that the atoms can be counted.
min_grid_inches <- 0.12

draw_cell_grid <- function(frame) {
  e <- frame$extent
  x <- e[1L] + frame$cell[1L] * seq_len(frame$ncol - 1L)
  y <- e[3L] + frame$cell[2L] * seq_len(frame$nrow - 1L)
  graphics::segments(x, e[3L], x, e[4L], col = "white", lwd = 0.5)
  graphics::segments(e[1L], y, e[2L], y, col = "white", lwd = 0.5)
}

# Units narrower than this on the map are filled, not outlined: an outline
# would cover them.
min_outline_inches <- 0.05

# Line width for outlines of units about `inches` across on the map: thick
# for a few large units, hairlines for many small ones.
outline_width <- function(inches) {
  min(2.2, max(0.35, 8 * inches))
}
