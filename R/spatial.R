#' Make multiscale inputs from rasters and polygons
#'
#' Turns a cost raster, a stack of feature rasters and planning units at one
#' or more scales (polygons, rasters of unit ids or blocks of cells) into the
#' inputs of [multiscale_atom_min_set_model()], checked and complete with
#' the geometry needed to map a solution. Needs the suggested package
#' \pkg{terra} (and \pkg{sf} for units given as \pkg{sf} objects).
#'
#' **Atoms.** The atoms are the cells of the cost raster whose cost is not
#' `NA`, numbered in \pkg{terra}'s cell order (row by row from the top
#' left): atom `a` is cell `atom_cells[a]`. When `cost` is a single number,
#' the grid of `features` serves as the template and every one of its cells
#' is an atom with that cost; to leave cells out, give a cost raster with
#' `NA` there.
#'
#' **Features.** `features` is a raster with one layer per feature, on the
#' grid of the cost raster (same extent, resolution and coordinate reference
#' system); the layer names are the feature names. Only the atoms' cells are
#' read. An `NA` amount on an atom is refused by default
#' (`na_amounts = "error"`), since it may hide missing data; with
#' `na_amounts = "zero"` it counts as 0, i.e. the feature is absent there.
#'
#' **Planning units.** `units` is a list with one element per scale; its
#' names are the scale names (`"scale_1"`, `"scale_2"`, ... for unnamed
#' elements). Each element is one of:
#' \itemize{
#'   \item polygons (a \pkg{terra} `SpatVector` or an \pkg{sf} object), in
#'     the coordinate reference system of the rasters: each polygon is a
#'     unit, covering the atoms whose cell **centre** lies inside it (or on
#'     its boundary, so that a centre on the edge between two polygons
#'     belongs to both). Units may overlap, within and between scales. A polygon that contains no
#'     atom cell centre is refused, with its number (and name) in the
#'     message: remove it or use finer cells. A column `name` (any case)
#'     names the units.
#'   \item a raster of whole-number unit ids on the atom grid: each distinct
#'     id found on an atom is a unit covering the atoms that carry it; `NA`
#'     cells belong to no unit of this scale. Ids found only on cells that
#'     are not atoms make no unit.
#'   \item a whole-number aggregation factor (one number, or two for rows
#'     and columns): blocks of that many cells tiled from the top left
#'     corner of the grid, as [terra::aggregate()] makes them (blocks on the
#'     right and bottom edges may be smaller). Each block holding at least
#'     one atom is a unit.
#' }
#' Units are numbered scale by scale in the order of `units`; within a
#' scale, in the order of the polygons, of the ids (ascending), or of the
#' blocks (row by row from the top left).
#'
#' An atom covered by no unit can never be chosen; this is allowed and
#' reported by a message, and such atoms are listed in `uncovered_atoms`.
#'
#' Raster and vector objects of \pkg{terra} point to memory held outside R:
#' the `template` and `unit_geometry` elements do not survive `saveRDS()`;
#' save them with [terra::wrap()] if needed.
#'
#' @param cost A one-layer `SpatRaster` of atom costs (`NA` cells are not
#'   atoms), or a single number: the cost of every cell of `features`.
#' @param features A `SpatRaster` with one layer per feature: the amount of
#'   each feature in each cell.
#' @param units A list of planning units, one element per scale (see
#'   Details); a single element may be given without the list.
#' @param targets Targets, one per feature, a single one for all, or named
#'   by feature (layer names); see [multiscale_inputs()].
#' @param target_type `"proportion"` (the default: fractions of each
#'   feature's total amount over the atoms) or `"absolute"` (amounts).
#' @param target_sense `">="` (at least, the usual), `"<="` or `"="`; one
#'   per feature or a single one.
#' @param na_amounts What an `NA` amount on an atom means: `"error"` (the
#'   default) refuses it, `"zero"` counts it as 0.
#'
#' @return A list of class `"multiscale_inputs"`, as [multiscale_inputs()]
#'   makes it (`problem`, `targets`, `atom_costs`, `cover_by_atom`,
#'   `feature_atom_matrix`, `features`, `units`), where `units` has the
#'   columns `unit`, `scale`, `source` (the polygon's row, the raster id, or
#'   the block's cell number in the aggregated grid) and `name`; and with
#'   the geometry:
#'   \describe{
#'     \item{`atom_cells`}{Integer: the cell number of each atom in
#'       `template`.}
#'     \item{`template`}{A `SpatRaster` without values: the atom grid.}
#'     \item{`unit_geometry`}{A `SpatVector` of polygons, one per unit, with
#'       the attributes `unit`, `scale` and `name`.}
#'     \item{`uncovered_atoms`}{Integer: the atoms that no unit covers.}
#'   }
#'   Bad input is refused with an error of class `"quorvel_input_error"`.
#'
#' @seealso [multiscale_inputs()], [map_selected_units()],
#'   [map_covered_atoms()], [plot.multiscale_solution()]; the example script
#'   `system.file("examples", "luxembourg.R", package = "Quorvel")`.
#' @export
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   # A 4 x 4 grid; the top right cell is not an atom.
#'   cost <- terra::rast(nrows = 4, ncols = 4, xmin = 0, xmax = 4,
#'                       ymin = 0, ymax = 4, crs = "EPSG:3857",
#'                       vals = c(1, 1, 2, NA, 1, 2, 2, 3,
#'                                1, 1, 3, 3, 2, 2, 3, 3))
#'   features <- c(cost > 1, cost < 2)
#'   names(features) <- c("upland", "lowland")
#'   fields <- terra::vect(c("POLYGON ((0 2, 2 2, 2 4, 0 4, 0 2))",
#'                           "POLYGON ((2 0, 4 0, 4 2, 2 2, 2 0))"),
#'                         crs = "EPSG:3857")
#'   x <- spatial_multiscale_inputs(cost, features,
#'                                  units = list(field = fields, block = 2),
#'                                  targets = 0.5)
#'   x$units
#'   x$cover_by_atom[1:3]
#'   model <- multiscale_atom_min_set_model(
#'     x$problem, x$targets, x$atom_costs, x$cover_by_atom,
#'     x$feature_atom_matrix
#'   )
#' }
spatial_multiscale_inputs <- function(cost, features, units, targets,
                                      target_type = c("proportion",
                                                      "absolute"),
                                      target_sense = ">=",
                                      na_amounts = c("error", "zero")) {
  need_package("terra", "spatial_multiscale_inputs()")
  target_type <- match_choice(target_type, "target_type",
                              c("proportion", "absolute"))
  na_amounts <- match_choice(na_amounts, "na_amounts", c("error", "zero"))

  if (!inherits(features, "SpatRaster")) {
    input_error("features must be a terra SpatRaster with one layer per ",
                "feature (got ", describe_value(features), ").")
  }
  layer_names <- names(features)
  if (anyDuplicated(layer_names)) {
    input_error("features must have distinct layer names (the feature ",
                "names): \"", layer_names[anyDuplicated(layer_names)],
                "\" is repeated; set them with names(features) <- ...")
  }
  if (inherits(cost, "SpatRaster")) {
    if (terra::nlyr(cost) != 1L) {
      input_error("cost must be a raster with one layer, not ",
                  terra::nlyr(cost), ".")
    }
    check_same_grid(features, cost, "features", "cost")
    cost_values <- terra::values(cost, mat = FALSE)
    template <- terra::rast(cost)
    grid_name <- "cost"
  } else if (is.numeric(cost) && length(cost) == 1L && is.finite(cost)) {
    template <- terra::rast(features[[1L]])
    cost_values <- rep(as.numeric(cost), terra::ncell(template))
    grid_name <- "features"
  } else {
    input_error("cost must be a terra SpatRaster or a single finite number ",
                "(got ", describe_value(cost), ").")
  }
  atom_cells <- which(!is.na(cost_values))
  if (length(atom_cells) == 0L) {
    input_error("cost is NA in every cell: there is no atom.")
  }
  atom_costs <- cost_values[atom_cells]
  n_atoms <- length(atom_cells)

  amounts <- terra::values(features, mat = TRUE)[atom_cells, , drop = FALSE]
  colnames(amounts) <- names(features)
  missing_amount <- which(is.na(amounts), arr.ind = TRUE)
  if (nrow(missing_amount) > 0L) {
    if (na_amounts == "error") {
      first <- missing_amount[1L, ]
      input_error("features layer \"", names(features)[first[[2L]]],
                  "\" is NA at atom ", first[[1L]], " (cell ",
                  atom_cells[first[[1L]]], "), where cost is not NA: fill ",
                  "it, or pass na_amounts = \"zero\" to count NA amounts ",
                  "as 0.")
    }
    amounts[missing_amount] <- 0
  }
  feature_atom_matrix <- Matrix::drop0(as_feature_atom_matrix(amounts))

  # Cover pairs (atom, unit), scale by scale.
  index_values <- rep(NA_integer_, terra::ncell(template))
  index_values[atom_cells] <- seq_len(n_atoms)
  centres <- terra::vect(terra::xyFromCell(template, atom_cells),
                         crs = terra::crs(template))
  scales <- scale_list(units)
  pairs <- list()
  tables <- list()
  geometry <- list()
  offset <- 0L
  for (s in seq_along(scales)) {
    scale <- names(scales)[s]
    made <- scale_units(scales[[s]], scale, template, grid_name, centres,
                        index_values)
    n <- nrow(made$table)
    pairs[[s]] <- data.frame(atom = made$atom, unit = made$unit + offset)
    tables[[s]] <- data.frame(unit = offset + seq_len(n), scale = scale,
                              source = as.numeric(made$table$source),
                              name = made$table$name,
                              stringsAsFactors = FALSE)
    geometry[[s]] <- made$geometry
    geometry[[s]]$unit <- offset + seq_len(n)
    geometry[[s]]$scale <- rep(scale, n)
    geometry[[s]]$name <- made$table$name
    offset <- offset + n
  }
  pairs <- unique(do.call(rbind, pairs))
  pairs <- pairs[order(pairs$atom, pairs$unit), ]
  # split() over a factor with every atom as a level: an atom that no unit
  # covers keeps its place, with integer(0).
  cover_by_atom <- unname(split(as.integer(pairs$unit),
                                factor(pairs$atom, levels = seq_len(n_atoms))))
  uncovered <- which(lengths(cover_by_atom) == 0L)
  unit_table <- do.call(rbind, tables)
  unit_geometry <- do.call(rbind, lapply(geometry, function(g) {
    g[, c("unit", "scale", "name")]
  }))

  x <- multiscale_inputs(atom_costs, cover_by_atom, feature_atom_matrix,
                         targets, target_type = target_type,
                         target_sense = target_sense, units = unit_table)
  if (length(uncovered) > 0L) {
    message(length(uncovered), " of ", n_atoms, " atoms are covered by no ",
            "planning unit and can never be chosen (atoms ",
            first_few(uncovered), "); see $uncovered_atoms.")
  }
  x$atom_cells <- as.integer(atom_cells)
  x$template <- template
  x$unit_geometry <- unit_geometry
  x$uncovered_atoms <- as.integer(uncovered)
  x
}

need_package <- function(package, what) {
  if (!requireNamespace(package, quietly = TRUE)) {
    input_error(what, " needs the package ", package, ": install it with ",
                "install.packages(\"", package, "\") or, on Debian, ",
                "apt-get install r-cran-", package, ".")
  }
}

first_few <- function(x, n = 5L) {
  paste0(paste(x[seq_len(min(n, length(x)))], collapse = ", "),
         if (length(x) > n) ", ..." else "")
}

# The scales as a named list: a single unit source may come without the
# list, and unnamed scales are named by their position.
scale_list <- function(units) {
  # A bare c(2, 3) could mean one scale of 2 x 3 blocks or two scales:
  # only a single number is taken without the list.
  single <- inherits(units, c("SpatVector", "SpatRaster", "sf", "sfc")) ||
    (is.numeric(units) && length(units) == 1L)
  if (single) {
    units <- list(units)
  }
  if (!is.list(units) || length(units) == 0L) {
    input_error("units must be a list of planning units, one element per ",
                "scale (got ", describe_value(units), ").")
  }
  scale_names <- names(units)
  if (is.null(scale_names)) {
    scale_names <- rep("", length(units))
  }
  unnamed <- is.na(scale_names) | scale_names == ""
  scale_names[unnamed] <- sprintf("scale_%d", which(unnamed))
  if (anyDuplicated(scale_names)) {
    input_error("units must have distinct scale names: \"",
                scale_names[anyDuplicated(scale_names)], "\" is repeated.")
  }
  names(units) <- scale_names
  units
}

# The units of one scale: the cover pairs (atom, unit numbered from 1 within
# the scale), a table with source and name, and polygons in unit order.
scale_units <- function(x, scale, template, grid_name, centres,
                        index_values) {
  what <- paste0("units$", scale)
  if (inherits(x, c("sf", "sfc"))) {
    need_package("sf", paste0(what, ", an sf object,"))
    x <- terra::vect(x)
  }
  if (inherits(x, "SpatVector")) {
    return(polygon_units(x, what, template, centres))
  }
  if (inherits(x, "SpatRaster")) {
    return(raster_units(x, what, scale, template, grid_name, index_values))
  }
  if (is.numeric(x) && length(x) %in% 1:2 && all(is.finite(x)) &&
      all(x >= 1) && all(x == round(x))) {
    return(block_units(rep_len(as.integer(x), 2L), scale, template,
                       index_values))
  }
  input_error(what, " must be polygons (terra SpatVector or sf), a raster ",
              "of unit ids (SpatRaster) or a whole-number aggregation ",
              "factor of at least 1 (got ", describe_value(x), ").")
}

polygon_units <- function(v, what, template, centres) {
  if (terra::geomtype(v) != "polygons") {
    input_error(what, " must be polygons, not ", terra::geomtype(v), ".")
  }
  if (nrow(v) == 0L) {
    input_error(what, " has no polygon.")
  }
  if (!same_crs(v, template)) {
    input_error(what, " must have the same coordinate reference system as ",
                "the rasters: project it first, e.g. with terra::project().")
  }
  name_column <- match("name", tolower(names(v)))
  names <- if (is.na(name_column)) {
    paste(sub("^units\\$", "", what), seq_len(nrow(v)))
  } else {
    as.character(terra::values(v)[[name_column]])
  }
  # An atom belongs to a polygon when its cell centre lies inside it or on
  # its boundary. (terra::extract() would also give cells to polygons that
  # hold no cell centre, which would make the rule depend on the size.)
  hits <- terra::relate(centres, v, "intersects", pairs = TRUE)
  hits <- list(as.integer(hits[, 2L]), as.integer(hits[, 1L]))
  empty <- setdiff(seq_len(nrow(v)), hits[[1L]])
  if (length(empty) > 0L) {
    input_error(what, ": polygon ", empty[1L], " (\"", names[empty[1L]],
                "\") covers no atom, as no atom cell has its centre inside ",
                "it; remove it or use finer cells.")
  }
  list(atom = as.integer(hits[[2L]]), unit = as.integer(hits[[1L]]),
       table = data.frame(source = seq_len(nrow(v)), name = names,
                          stringsAsFactors = FALSE),
       geometry = v)
}

raster_units <- function(r, what, scale, template, grid_name,
                         index_values) {
  if (terra::nlyr(r) != 1L) {
    input_error(what, " must be a raster with one layer of unit ids, not ",
                terra::nlyr(r), ".")
  }
  check_same_grid(r, template, what, grid_name)
  ids <- terra::values(r, mat = FALSE)
  atom_ids <- ids[!is.na(index_values)]
  bad <- which(!is.na(atom_ids) & (!is.finite(atom_ids) |
                                     atom_ids != round(atom_ids)))[1L]
  if (!is.na(bad)) {
    input_error(what, " must hold whole-number unit ids: atom ", bad,
                " has ", atom_ids[bad], ".")
  }
  unit_ids <- sort(unique(atom_ids[!is.na(atom_ids)]))
  if (length(unit_ids) == 0L) {
    input_error(what, " has no unit id on any atom.")
  }
  covered <- which(!is.na(atom_ids))
  unit_cells <- terra::setValues(terra::rast(template),
                                 match(ids, unit_ids))
  list(atom = covered, unit = match(atom_ids[covered], unit_ids),
       table = data.frame(source = unit_ids,
                          name = paste(scale, unit_ids),
                          stringsAsFactors = FALSE),
       geometry = unit_polygons(unit_cells, length(unit_ids)))
}

block_units <- function(factor, scale, template, index_values) {
  n_row <- terra::nrow(template)
  n_col <- terra::ncol(template)
  block_cols <- (n_col - 1L) %/% factor[2L] + 1L
  cell_row <- rep(seq_len(n_row), each = n_col)
  cell_col <- rep(seq_len(n_col), times = n_row)
  block <- ((cell_row - 1L) %/% factor[1L]) * block_cols +
    (cell_col - 1L) %/% factor[2L] + 1L
  atoms <- which(!is.na(index_values))
  blocks <- sort(unique(block[atoms]))
  unit_cells <- terra::setValues(terra::rast(template), match(block, blocks))
  list(atom = index_values[atoms], unit = match(block[atoms], blocks),
       table = data.frame(source = blocks, name = paste(scale, blocks),
                          stringsAsFactors = FALSE),
       geometry = unit_polygons(unit_cells, length(blocks)))
}

# One polygon per unit number 1..n from a raster of unit numbers.
unit_polygons <- function(unit_cells, n) {
  names(unit_cells) <- "unit"
  p <- terra::as.polygons(unit_cells, dissolve = TRUE)
  p[match(seq_len(n), p$unit)]
}

# Refuses a raster `x` whose grid is not that of `reference`.
check_same_grid <- function(x, reference, what, reference_name) {
  numbers <- function(v) paste(signif(v, 7), collapse = ", ")
  e_x <- as.vector(terra::ext(x))
  e_r <- as.vector(terra::ext(reference))
  r_x <- terra::res(x)
  r_r <- terra::res(reference)
  tolerance <- 1e-6 * min(r_r)
  if (any(abs(e_x - e_r) > tolerance)) {
    input_error(what, " must have the same extent as ", reference_name,
                " (xmin, xmax, ymin, ymax): ", numbers(e_x), " against ",
                numbers(e_r), ".")
  }
  if (any(abs(r_x - r_r) > tolerance)) {
    input_error(what, " must have the same resolution as ", reference_name,
                ": ", numbers(r_x), " against ", numbers(r_r), ".")
  }
  if (!same_crs(x, reference)) {
    input_error(what, " must have the same coordinate reference system as ",
                reference_name, ": project it first, e.g. with ",
                "terra::project().")
  }
  invisible(TRUE)
}

# Whether two terra objects have the same coordinate reference system: the
# same text, or the same system written differently (as GDAL compares them).
same_crs <- function(x, y) {
  crs_x <- terra::crs(x)
  crs_y <- terra::crs(y)
  if (identical(crs_x, crs_y)) {
    return(TRUE)
  }
  if (crs_x == "" || crs_y == "") {
    return(FALSE)
  }
  as_raster <- function(z) if (inherits(z, "SpatRaster")) z else terra::rast(z)
  isTRUE(terra::compareGeom(as_raster(x), as_raster(y), crs = TRUE,
                            ext = FALSE, rowcol = FALSE, res = FALSE,
                            stopOnError = FALSE))
}
