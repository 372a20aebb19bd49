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
#' A raster in longitude/latitude is planned in degree cells, whose area
#' shrinks away from the equator; it is accepted with a warning: project it
#' first (with [terra::project()]) to plan in cells of equal area.
#'
#' **Features.** `features` is a raster with one layer per feature, on the
#' grid of the cost raster (same extent, resolution and coordinate reference
#' system); the layer names are the feature names. A categorical layer (a
#' land cover map whose cells hold classes, as [terra::levels()] gives
#' them) is one feature per class found on it, named by the class, with
#' amount 1 on the cells of that class (as [terra::segregate()] would make
#' them); a categorical cost is refused, since class codes are no costs.
#' Rasters may be given as the paths of their files. An `NA` amount on an
#' atom is refused by default (`na_amounts = "error"`), since it may hide
#' missing data; with `na_amounts = "zero"` it counts as 0, i.e. the
#' feature is absent there. A layer that is 0 on every atom (a mistyped
#' class code, say) is accepted with a warning naming it.
#'
#' **Amounts on cells with no cost.** No plan can hold what lies on cells
#' that are not atoms. Each feature's amount over the whole raster
#' (`NA` counting as 0) and the share of it outside the atoms are reported
#' in `features`, and a message names the features that lose any. With
#' `target_type = "proportion"`, `proportion_of` says what a target is a
#' fraction of: `"atoms"` (the default), the amount on the atoms, the
#' planning region; or `"all_cells"`, the amount on the whole feature
#' raster, so that a target of 0.3 asks for 30% of all the habitat there
#' is, even where it lies outside the planning region. Such a target may be
#' more than the atoms hold; [plan_multiscale()] then refuses it, naming the
#' feature.
#'
#' **Planning units.** `units` is a list with one element per scale; its
#' names are the scale names (`"scale_1"`, `"scale_2"`, ... for unnamed
#' elements). Each element is one of:
#' \itemize{
#'   \item polygons (a \pkg{terra} `SpatVector` or an \pkg{sf} object), in
#'     the coordinate reference system of the rasters: each polygon is a
#'     unit, covering the atoms whose cell **centre** lies inside it (or on
#'     its boundary, so that a centre on the edge between two polygons
#'     belongs to both). Units may overlap, within and between scales.
#'     A polygon that holds no atom cell centre makes no unit: such
#'     polygons (outside the raster, over cells with NA cost only, or too
#'     small to hold a cell centre, as around the edge of a grid made by
#'     [sf::st_make_grid()] over the raster's bounding box) are left out
#'     with one message per scale counting them by reason, and `source`
#'     keeps the row of each unit's polygon; a scale left with no unit is
#'     refused. A column `name` (any case) names the units.
#'   \item a raster of whole-number unit ids on the atom grid: each distinct
#'     id found on an atom is a unit covering the atoms that carry it; `NA`
#'     cells belong to no unit of this scale. Ids found only on cells that
#'     are not atoms make no unit, and a unit's polygon is made of its atom
#'     cells only.
#'   \item a whole-number aggregation factor (one number, or two for rows
#'     and columns): blocks of that many cells tiled from the top left
#'     corner of the grid, as [terra::aggregate()] makes them (blocks on the
#'     right and bottom edges may be smaller). Each block holding at least
#'     one atom is a unit; its polygon is made of its atom cells only.
#' }
#' Polygons and rasters of units may also be given as the paths of their
#' files: a GeoPackage, shapefile or GeoJSON file is read as polygons, a
#' GeoTIFF as a raster of unit ids (by the file's extension).
#'
#' **The planner's columns.** The columns of polygons other than `name`
#' (a `parcel_id`, an owner) are kept, one row per unit, in
#' `unit_attributes`; the units table of [as.data.frame()][unit_tables], the
#' maps of [map_selected_units()] with `as = "sf"` and the GeoPackage that
#' [quorvel_app()] writes carry them. When units are given as \pkg{sf}
#' objects, `units_class` is `"sf"` and [map_selected_units()] gives
#' \pkg{sf} objects by default.
#'
#' Units are numbered scale by scale in the order of `units`; within a
#' scale, in the order of the polygons, of the ids (ascending), or of the
#' blocks (row by row from the top left).
#'
#' An atom covered by no unit can never be chosen; this is allowed and
#' reported by a message, and such atoms are listed in `uncovered_atoms`.
#'
#' The atom grid and the units' polygons are kept as plain R values, so
#' that the inputs (and every plan made from them) can be saved with
#' [saveRDS()] and read back in another session or on another machine;
#' [atom_grid()] and [unit_polygons()] give them as \pkg{terra} objects.
#'
#' @param cost A one-layer `SpatRaster` of atom costs (`NA` cells are not
#'   atoms), the path of its file, or a single number: the cost of every
#'   cell of `features`.
#' @param features A `SpatRaster` with one layer per feature (the amount of
#'   each feature in each cell), or one categorical layer per set of
#'   classes; or the paths of its files.
#' @param units A list of planning units, one element per scale (see
#'   Details), each polygons, a raster, the path of a file of either, or an
#'   aggregation factor; a single element may be given without the list.
#' @param targets Targets, one per feature, a single one for all, or named
#'   by feature (layer names); see [multiscale_inputs()].
#' @param target_type What `targets` are, to be given: `"proportion"`
#'   (fractions of each feature's total amount, see `proportion_of`) or
#'   `"absolute"` (amounts).
#' @param target_sense `">="` (at least, the usual), `"<="` or `"="`; one
#'   per feature or a single one.
#' @param na_amounts What an `NA` amount on an atom means: `"error"` (the
#'   default) refuses it, `"zero"` counts it as 0.
#' @param proportion_of What a proportional target is a fraction of:
#'   `"atoms"` (the default: each feature's amount on the atoms, the cells
#'   with a cost) or `"all_cells"` (its amount on every cell of `features`,
#'   including cells with `NA` cost). Not used with absolute targets.
#'
#' @return A list of class `"multiscale_inputs"`, as [multiscale_inputs()]
#'   makes it (`problem`, `targets`, `atom_costs`, `cover_by_atom`,
#'   `feature_atom_matrix`, `features`, `units`), where `features` also has
#'   the columns `total_all_cells` (the feature's amount on every cell of
#'   the raster) and `share_outside_atoms` (the share of it on cells that
#'   are not atoms), and `units` has the columns `unit`, `scale`, `source`
#'   (the polygon's row, the raster id, or the block's cell number in the
#'   aggregated grid) and `name`; and with the geometry:
#'   \describe{
#'     \item{`atom_cells`}{Integer: the cell number of each atom in the
#'       atom grid.}
#'     \item{`grid`}{The atom grid: a list of `nrow`, `ncol`, `extent`
#'       (xmin, xmax, ymin, ymax) and `crs` (its coordinate reference
#'       system, as text); [atom_grid()] makes it a `SpatRaster`.}
#'     \item{`unit_geometry`}{The polygons of the units, one per unit, with
#'       the attributes `unit`, `scale` and `name`, packed by
#'       [terra::wrap()]; [unit_polygons()] unpacks them.}
#'     \item{`uncovered_atoms`}{Integer: the atoms that no unit covers.}
#'     \item{`unit_attributes`}{A data frame of the polygons' own columns,
#'       one row per unit (`NA` for units of a scale without the column), or
#'       absent when no polygons have any.}
#'     \item{`units_class`}{`"sf"` when units were given as \pkg{sf}
#'       objects, absent otherwise.}
#'     \item{`boundary`}{The edges between atoms, for the compactness
#'       penalty of [plan_multiscale()]: a sparse symmetric atoms x atoms
#'       matrix holding the length of the edge each pair of rook neighbours
#'       shares (the cell height or width, in the units of the coordinate
#'       reference system, or in metres on the sphere for a lon/lat raster)
#'       and, on the diagonal, the length of each atom's edge that borders
#'       no atom.}
#'   }
#'   Bad input is refused with an error of class `"quorvel_input_error"`.
#'
#' @seealso [multiscale_inputs()], [set_targets()], [map_selected_units()],
#'   [map_covered_atoms()], [plot.multiscale_solution()]; the example script
#'   `system.file("examples", "luxembourg.R", package = "Quorvel")`.
#' @export
#' @examplesIf requireNamespace("terra", quietly = TRUE)
#' # A 4 x 4 grid; the top right cell is not an atom.
#' cost <- terra::rast(nrows = 4, ncols = 4, xmin = 0, xmax = 4,
#'                     ymin = 0, ymax = 4, crs = "EPSG:3857",
#'                     vals = c(1, 1, 2, NA, 1, 2, 2, 3,
#'                              1, 1, 3, 3, 2, 2, 3, 3))
#' features <- c(cost > 1, cost < 2)
#' names(features) <- c("upland", "lowland")
#' fields <- terra::vect(c("POLYGON ((0 2, 2 2, 2 4, 0 4, 0 2))",
#'                         "POLYGON ((2 0, 4 0, 4 2, 2 2, 2 0))"),
#'                       crs = "EPSG:3857")
#' x <- spatial_multiscale_inputs(cost, features,
#'                                units = list(field = fields, block = 2),
#'                                targets = 0.5,
#'                                target_type = "proportion")
#' x
#' x$features
#' x$units
#' x$cover_by_atom[1:3]
#' atom_grid(x)
#' unit_polygons(x)
#' # The inputs are plain R values: saved and read back, they plan alike.
#' f <- tempfile(fileext = ".rds")
#' saveRDS(x, f)
#' identical(readRDS(f)$cover_by_atom, x$cover_by_atom)
spatial_multiscale_inputs <- function(cost, features, units, targets,
                                      target_type,
                                      target_sense = ">=",
                                      na_amounts = c("error", "zero"),
                                      proportion_of = c("atoms",
                                                        "all_cells")) {
  need_package("terra", "spatial_multiscale_inputs()")
  if (missing(target_type)) {
    missing_target_type_error()
  }
  target_type <- match_choice(target_type, "target_type",
                              c("proportion", "absolute"))
  na_amounts <- match_choice(na_amounts, "na_amounts", c("error", "zero"))
  proportion_of <- match_choice(proportion_of, "proportion_of",
                                c("atoms", "all_cells"))

  features <- raster_argument(features, "features")
  cost <- raster_argument(cost, "cost")
  check_feature_layers(features)
  grid <- cost_grid(cost, features)
  template <- grid$template
  warn_lonlat(template, grid$name)
  atom_cells <- which(!is.na(grid$cost_values))
  if (length(atom_cells) == 0L) {
    input_error("cost is NA in every cell: there is no atom.")
  }
  atom_costs <- grid$cost_values[atom_cells]
  n_atoms <- length(atom_cells)
  amounts <- spatial_feature_atom_matrix(features, atom_cells, na_amounts)
  covers <- spatial_unit_covers(units, template, grid$name, atom_cells)
  uncovered <- which(lengths(covers$cover_by_atom) == 0L)

  x <- gather_inputs(
    atom_costs, covers$cover_by_atom, amounts$matrix, targets,
    target_type = target_type, target_sense = target_sense,
    units = covers$table,
    proportion_totals = if (proportion_of == "all_cells") {
      amounts$totals_all_cells
    }
  )
  x$features$total_all_cells <- amounts$totals_all_cells
  x$features$share_outside_atoms <- share_outside(x$features$total,
                                                  amounts$totals_all_cells)
  report_amounts_outside_atoms(x$features, target_type, proportion_of)
  if (length(uncovered) > 0L) {
    quorvel_inform(paste0(
      length(uncovered), " of ", n_atoms, " atoms are covered by no ",
      "planning unit and can never be chosen (atoms ", first_few(uncovered),
      "); see $uncovered_atoms."), "quorvel_uncovered_atoms")
  }
  x$atom_cells <- as.integer(atom_cells)
  x$grid <- grid_record(template)
  x$unit_geometry <- packed_polygons(covers$geometry)
  x$unit_attributes <- covers$attributes
  x$units_class <- if (covers$from_sf) "sf" else NULL
  x$uncovered_atoms <- as.integer(uncovered)
  x$boundary <- raster_boundary(template, atom_cells)
  x
}

# The features raster is a SpatRaster whose layer names (the feature
# names) are distinct.
check_feature_layers <- function(features) {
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
}

# The grid the atoms are cells of, and every cell's cost: the cost raster's
# when cost is one, else the features' grid with one cost for every cell.
# `name` is the argument the grid came from, for messages.
cost_grid <- function(cost, features) {
  if (inherits(cost, "SpatRaster")) {
    if (terra::nlyr(cost) != 1L) {
      input_error("cost must be a raster with one layer, not ",
                  terra::nlyr(cost), ".")
    }
    check_same_grid(features, cost, "features", "cost")
    if (isTRUE(terra::is.factor(cost))) {
      input_error("cost is a categorical raster (classes ",
                  first_few(sprintf("\"%s\"", terra::levels(cost)[[1L]][[2L]])),
                  "): give the cost of each cell as a number, e.g. with ",
                  "terra::subst() or terra::classify() from its class ",
                  "codes.")
    }
    check_cell_count(cost, "cost")
    return(list(name = "cost", cost_values = terra::values(cost, mat = FALSE),
                template = terra::rast(cost)))
  }
  if (is.numeric(cost) && length(cost) == 1L && is.finite(cost)) {
    check_cell_count(features, "features")
    template <- terra::rast(features[[1L]])
    return(list(name = "features",
                cost_values = rep(as.numeric(cost), terra::ncell(template)),
                template = template))
  }
  input_error("cost must be a terra SpatRaster or a single finite number ",
              "(got ", describe_value(cost), ").")
}

# The feature-by-atom matrix (`matrix`) and what each feature has on every
# cell, atoms or not (`totals_all_cells`): a cell with NA cost is no atom,
# and whatever it holds no plan can hold. A missing amount on an atom is
# an error, or 0 with na_amounts = "zero".
spatial_feature_atom_matrix <- function(features, atom_cells, na_amounts) {
  read <- feature_amounts(features, atom_cells)
  totals_all_cells <- read$totals_all_cells
  amounts <- read$amounts
  # One reference to the amounts, so that filling NA does not copy them.
  read$amounts <- NULL
  missing_amount <- which(is.na(amounts), arr.ind = TRUE)
  if (nrow(missing_amount) > 0L) {
    if (na_amounts == "error") {
      refuse_missing_amounts(amounts, missing_amount, read, atom_cells)
    }
    amounts[missing_amount] <- 0
  }
  rm(read)
  feature_atom_matrix <- Matrix::drop0(as_feature_atom_matrix(amounts))
  rm(amounts)
  list(matrix = feature_atom_matrix, totals_all_cells = totals_all_cells)
}

# The units of every scale, numbered on from one scale to the next: each
# atom's covering units (`cover_by_atom`), the units table (`table`) and
# the units' polygons (`geometry`).
spatial_unit_covers <- function(units, template, grid_name, atom_cells) {
  n_atoms <- length(atom_cells)
  index_values <- rep(NA_integer_, terra::ncell(template))
  index_values[atom_cells] <- seq_len(n_atoms)
  centres <- terra::vect(terra::xyFromCell(template, atom_cells),
                         crs = terra::crs(template))
  scales <- scale_list(units)
  pair_atom <- list()
  pair_unit <- list()
  tables <- list()
  attributes <- list()
  geometry <- list()
  from_sf <- FALSE
  offset <- 0L
  for (s in seq_along(scales)) {
    scale <- names(scales)[s]
    made <- scale_units(scales[[s]], scale, template, grid_name, centres,
                        index_values)
    n <- nrow(made$table)
    pair_atom[[s]] <- made$atom
    pair_unit[[s]] <- made$unit + offset
    tables[[s]] <- data.frame(unit = offset + seq_len(n), scale = scale,
                              source = as.numeric(made$table$source),
                              name = made$table$name,
                              stringsAsFactors = FALSE)
    attributes[[s]] <- if (is.null(made$attributes) ||
                           ncol(made$attributes) == 0L) {
      data.frame(row.names = seq_len(n))
    } else {
      made$attributes
    }
    from_sf <- from_sf || isTRUE(made$sf)
    geometry[[s]] <- made$geometry
    geometry[[s]]$unit <- offset + seq_len(n)
    geometry[[s]]$scale <- rep(scale, n)
    geometry[[s]]$name <- made$table$name
    offset <- offset + n
  }
  list(cover_by_atom = covers_from_pairs(unlist(pair_atom), unlist(pair_unit),
                                         n_atoms),
       table = do.call(rbind, tables),
       attributes = stacked_attributes(attributes),
       from_sf = from_sf,
       geometry = do.call(rbind, lapply(geometry, function(g) {
         g[, c("unit", "scale", "name")]
       })))
}

# The planner's columns of every scale in one data frame, one row per unit:
# a column a scale lacks is NA on its units. NULL when no scale has any.
stacked_attributes <- function(parts) {
  columns <- unique(unlist(lapply(parts, names)))
  if (length(columns) == 0L) return(NULL)
  filled <- lapply(parts, function(part) {
    for (column in setdiff(columns, names(part))) {
      part[[column]] <- rep(NA, nrow(part))
    }
    part[columns]
  })
  table <- do.call(rbind, filled)
  rownames(table) <- NULL
  table
}

# The units covering each atom, ascending and once each, from (atom, unit)
# pairs; an atom that no unit covers keeps its place, with integer(0).
covers_from_pairs <- function(atom, unit, n_atoms) {
  o <- order(atom, unit)
  atom <- as.integer(atom[o])
  unit <- as.integer(unit[o])
  n <- length(atom)
  repeated <- c(FALSE, atom[-1L] == atom[-n] & unit[-1L] == unit[-n])
  atom <- atom[!repeated]
  # The atom numbers are already the codes of a factor with every atom as
  # a level, which split() needs to keep the atoms no unit covers.
  by_atom <- structure(atom, levels = as.character(seq_len(n_atoms)),
                       class = "factor")
  unname(split(unit[!repeated], by_atom))
}

# Cells are numbered with R integers; a raster beyond them cannot be read
# into atoms, and saying so at once beats running out of memory later.
check_cell_count <- function(r, name) {
  cells <- terra::ncell(r)
  if (cells > .Machine$integer.max) {
    input_error(name, " has ", format_count(cells), " cells, more ",
                "than the 2,147,483,647 that atoms can be numbered with: ",
                "crop or coarsen it first (terra::crop(), ",
                "terra::aggregate()).")
  }
}

# Planning in degree cells is rarely what is meant: the cells shrink towards
# the poles, so amounts and costs per cell are not per area.
warn_lonlat <- function(template, name) {
  if (isTRUE(terra::is.lonlat(template, perhaps = FALSE, warn = FALSE))) {
    quorvel_warn(paste0(
      name, " is in longitude/latitude: its cells are planned as they ",
      "are, in degrees, although their area shrinks away from the ",
      "equator; project the rasters and polygons to a projected ",
      "coordinate reference system first, e.g. with terra::project()."),
      "quorvel_lonlat_grid")
  }
}

# The share of each feature's amount that lies on cells that are not atoms
# (0 for a feature absent from the raster). The two totals are sums in
# different orders, so a feature wholly on atoms can differ by rounding:
# that is no share outside, and a share is never below 0.
share_outside <- function(total_atoms, total_all_cells) {
  share <- ifelse(total_all_cells > 0,
                  (total_all_cells - total_atoms) / total_all_cells, 0)
  share[near_zero(share)] <- 0
  pmax(share, 0)
}

# One message naming the features partly on cells with NA cost, most lost
# first, and what proportional targets are then relative to.
report_amounts_outside_atoms <- function(features, target_type,
                                         proportion_of) {
  # Rounding noise of the sums is no loss.
  lost <- which(features$share_outside_atoms > 1e-9)
  if (length(lost) == 0L) {
    return(invisible(lost))
  }
  lost <- lost[order(-features$share_outside_atoms[lost])]
  shares <- sprintf("\"%s\" %s%%", features$name[lost],
                    format_share(100 * features$share_outside_atoms[lost]))
  advice <- if (target_type == "absolute") {
    ""
  } else if (proportion_of == "atoms") {
    paste0(" Proportional targets are fractions of the amounts on the ",
           "atoms; pass proportion_of = \"all_cells\" to make them ",
           "fractions of the whole raster.")
  } else {
    paste0(" Proportional targets are fractions of the whole raster ",
           "(proportion_of = \"all_cells\"), so one may be more than the ",
           "atoms hold.")
  }
  quorvel_inform(paste0(
    "Cells with NA cost are not atoms, and hold part of ", length(lost),
    if (length(lost) == 1L) " feature" else " features",
    " (share of its amount in the raster): ", first_few(shares, 10L),
    "; see $features$share_outside_atoms.", advice),
    "quorvel_amounts_outside_atoms")
  invisible(lost)
}

format_share <- function(percent) {
  ifelse(percent < 0.1, "<0.1",
         trimws(formatC(signif(percent, 3), format = "fg", digits = 3)))
}

# The scales as a named list: a single unit source may come without the
# list, and unnamed scales are named by their position.
scale_list <- function(units) {
  # A bare c(2, 3) could mean one scale of 2 x 3 blocks or two scales:
  # only a single number is taken without the list.
  single <- inherits(units, c("SpatVector", "SpatRaster", "sf", "sfc")) ||
    (is.numeric(units) && length(units) == 1L) || is_spatial_path(units)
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
  x <- spatial_file_argument(x, what)
  if (inherits(x, c("sf", "sfc"))) {
    need_package("sf", paste0(what, ", an sf object,"))
    made <- polygon_units(terra::vect(x), what, template, grid_name, centres,
                          index_values)
    made$sf <- TRUE
    return(made)
  }
  if (inherits(x, "SpatVector")) {
    return(polygon_units(x, what, template, grid_name, centres,
                         index_values))
  }
  if (inherits(x, "SpatRaster")) {
    return(raster_units(x, what, scale, template, grid_name, index_values))
  }
  if (is.numeric(x) && length(x) %in% 1:2 && all(is.finite(x)) &&
      all(x >= 1) && all(x == round(x))) {
    # A block larger than the grid is the whole grid (and a factor beyond
    # the integers would be NA).
    grid <- c(terra::nrow(template), terra::ncol(template))
    factor <- as.integer(pmin(rep_len(x, 2L), grid))
    return(block_units(factor, scale, template, index_values))
  }
  input_error(what, " must be polygons (terra SpatVector or sf), a raster ",
              "of unit ids (SpatRaster) or a whole-number aggregation ",
              "factor of at least 1 (got ", describe_value(x), ").")
}

polygon_units <- function(v, what, template, grid_name, centres,
                          index_values) {
  if (terra::geomtype(v) != "polygons") {
    input_error(what, " must be polygons, not ", terra::geomtype(v), ".")
  }
  if (nrow(v) == 0L) {
    input_error(what, " has no polygon.")
  }
  check_same_crs(v, template, what, grid_name,
                 "project it first, e.g. with terra::project().")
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
  polygon <- as.integer(hits[, 2L])
  kept <- sort(unique(polygon))
  if (length(kept) < nrow(v)) {
    report_empty_polygons(v, setdiff(seq_len(nrow(v)), kept), what,
                          template, index_values)
  }
  # The planner's own columns (a parcel id, an owner) stay with the units,
  # as plain values, for the units table and the maps.
  own <- as.data.frame(terra::values(v))
  if (!is.na(name_column)) own <- own[-name_column]
  if (ncol(own) == 0L || nrow(own) != nrow(v)) own <- NULL
  list(atom = as.integer(hits[, 1L]), unit = match(polygon, kept),
       table = data.frame(source = kept, name = names[kept],
                          stringsAsFactors = FALSE),
       attributes = if (!is.null(own)) own[kept, , drop = FALSE],
       geometry = v[kept])
}

# Polygons holding no atom cell centre make no unit. An ordinary grid of
# polygons laid over a raster has many (around the edge, over water), so
# they are dropped with one message per scale saying why; only a scale
# left with no unit at all is refused.
report_empty_polygons <- function(v, empty, what, template, index_values) {
  why <- empty_polygon_reasons(v[empty], template, index_values)
  counts <- table(factor(why, c("outside", "no_atom", "no_centre")))
  labels <- c(outside = "outside the raster",
              no_atom = "over cells with NA cost only",
              no_centre = paste("too small or too far outside the raster",
                                "to hold a cell centre"))
  reasons <- paste0(counts[counts > 0], " ", labels[counts > 0],
                    collapse = ", ")
  if (length(empty) == nrow(v)) {
    input_error(what, ": no polygon holds the centre of an atom cell (",
                reasons, "), so this scale has no planning unit.")
  }
  quorvel_inform(paste0(
    what, ": ", length(empty), " of ", nrow(v), " polygons hold the ",
    "centre of no atom cell and make no unit (", reasons, "): polygons ",
    first_few(empty), "; $units$source gives the polygon of each unit."),
    "quorvel_empty_polygons")
}

# Why each polygon holds no atom cell centre: it lies outside the raster,
# holds only centres of cells with NA cost, or holds no cell centre at all.
empty_polygon_reasons <- function(v, template, index_values) {
  frame <- terra::as.polygons(terra::ext(template), crs = terra::crs(template))
  # Interiors that meet: a polygon only touching the raster's edge is outside.
  inside <- terra::relate(v, frame, "T********")[, 1L]
  why <- ifelse(inside, "no_centre", "outside")
  candidates <- which(inside)
  not_atoms <- which(is.na(index_values))
  if (length(candidates) > 0L && length(not_atoms) > 0L) {
    # Only the cells under these polygons' bounding box need a look.
    box <- as.vector(terra::ext(v[candidates]))
    xy <- terra::xyFromCell(template, not_atoms)
    near <- xy[, 1L] >= box[1L] & xy[, 1L] <= box[2L] &
      xy[, 2L] >= box[3L] & xy[, 2L] <= box[4L]
    if (any(near)) {
      points <- terra::vect(xy[near, , drop = FALSE],
                            crs = terra::crs(template))
      hits <- terra::relate(points, v[candidates], "intersects", pairs = TRUE)
      why[candidates[unique(hits[, 2L])]] <- "no_atom"
    }
  }
  why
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
  # A unit's polygon is made of its atoms' cells only, so that a map never
  # draws it over cells that are not atoms.
  ids[is.na(index_values)] <- NA
  unit_cells <- terra::setValues(terra::rast(template),
                                 match(ids, unit_ids))
  list(atom = covered, unit = match(atom_ids[covered], unit_ids),
       table = data.frame(source = unit_ids,
                          name = paste(scale, unit_ids),
                          stringsAsFactors = FALSE),
       geometry = raster_unit_polygons(unit_cells, length(unit_ids)))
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
  # The blocks' polygons are made of atom cells only, as for unit ids.
  block[-atoms] <- NA
  unit_cells <- terra::setValues(terra::rast(template), match(block, blocks))
  list(atom = index_values[atoms], unit = match(block[atoms], blocks),
       table = data.frame(source = blocks, name = paste(scale, blocks),
                          stringsAsFactors = FALSE),
       geometry = raster_unit_polygons(unit_cells, length(blocks)))
}

# One polygon per unit number 1..n from a raster of unit numbers.
raster_unit_polygons <- function(unit_cells, n) {
  names(unit_cells) <- "unit"
  p <- terra::as.polygons(unit_cells, dissolve = TRUE)
  p[match(seq_len(n), p$unit)]
}

# Refuses a raster `x` whose grid is not that of `reference`. The
# coordinate reference systems come first: in another one, the extent is
# in other numbers, and saying so would hide the cause.
check_same_grid <- function(x, reference, what, reference_name,
                            reference_code = reference_name) {
  check_same_crs(x, reference, what, reference_name,
                 paste0("project it onto ", reference_name,
                        ", e.g. with terra::project()."),
                 reference_code = reference_code)
  numbers <- function(v) paste(signif(v, 7), collapse = ", ")
  e_x <- as.vector(terra::ext(x))
  e_r <- as.vector(terra::ext(reference))
  r_x <- terra::res(x)
  r_r <- terra::res(reference)
  tolerance <- 1e-6 * min(r_r)
  if (any(abs(e_x - e_r) > tolerance)) {
    input_error(what, " must have the same extent as ", reference_name,
                " (xmin, xmax, ymin, ymax): ", numbers(e_x), " against ",
                numbers(e_r), "; resample it onto ", reference_name,
                " with terra::resample(), or cut it to that extent with ",
                "terra::crop().")
  }
  if (any(abs(r_x - r_r) > tolerance)) {
    input_error(what, " must have the same resolution as ", reference_name,
                ": ", numbers(r_x), " against ", numbers(r_r), "; resample ",
                "it onto ", reference_name, " with terra::resample().")
  }
  invisible(TRUE)
}

# Refuses `x` (a raster or polygons) in another coordinate reference
# system than `reference`, or with none where `reference` has one (or the
# other way round): the cure differs, setting one or projecting.
# `reference_code` is the R code that gives `reference`, for the advice.
check_same_crs <- function(x, reference, what, reference_name, advice,
                           reference_code = reference_name) {
  if (same_crs(x, reference)) {
    return(invisible(TRUE))
  }
  unset <- c(terra::crs(x) == "", terra::crs(reference) == "")
  if (any(unset)) {
    names <- c(what, reference_name)
    code <- c(what, reference_code)
    missing <- names[unset][1L]
    other <- names[!unset][1L]
    input_error(missing, " has no coordinate reference system, while ",
                other, " has one: set it, e.g. with terra::crs(",
                code[unset][1L], ") <- terra::crs(", code[!unset][1L],
                "), when it is in the same one.")
  }
  input_error(what, " must have the same coordinate reference system as ",
              reference_name, ": ", advice)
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
