# What a planner names when locking units or marking atoms, turned into one
# logical vector: over the units for locked_in and locked_out, over the
# atoms for protected and excluded. Units may be given by number, by name
# or as a logical vector; atoms by index or as a logical vector; on inputs
# made from rasters and polygons, both may also be given as an area
# (polygons or a raster on the atom grid), or as the path of its file.

# The decisions among `args` (arguments of plan_multiscale() by name) that
# are given as areas, resolved to what they name: a logical vector over the
# units for a lock (with the lock_share of `args`, or its default), over
# the atoms for protected and excluded. The plan of the resolved arguments
# is the plan of the areas, and they hold no terra object, which would not
# survive the way to another process (a future's worker). `units` is the
# number of planning units of `x`.
resolved_decision_areas <- function(x, args, units) {
  decisions <- c("locked_in", "locked_out", "protected", "excluded")
  for (name in intersect(decisions, names(args))) {
    args[[name]] <- spatial_file_argument(args[[name]], name)
  }
  areas <- Filter(function(name) is_area(args[[name]]),
                  intersect(decisions, names(args)))
  if (length(areas) == 0L) return(args)
  lock_share <- args$lock_share
  if (is.null(lock_share)) lock_share <- default_lock_share
  check_lock_share(lock_share)
  incidence <- if (any(areas %in% c("locked_in", "locked_out"))) {
    cover_incidence(x$cover_by_atom, units)
  }
  for (name in areas) {
    args[[name]] <- if (name %in% c("locked_in", "locked_out")) {
      selected_units(args[[name]], name, x, units, incidence, lock_share)
    } else {
      atoms_in_area(args[[name]], name, x)
    }
  }
  args
}

# A logical vector over the units. An area locks a unit when at least
# `lock_share` of its atoms lie inside.
selected_units <- function(value, name, x, npu, incidence, lock_share) {
  if (is.null(value)) return(logical(npu))
  value <- spatial_file_argument(value, name)
  if (is_area(value)) {
    inside <- as.numeric(atoms_in_area(value, name, x))
    atoms <- Matrix::colSums(incidence)
    held <- as.numeric(Matrix::crossprod(incidence, inside))
    return(atoms > 0 & held >= lock_share * atoms - 1e-9)
  }
  if (is.factor(value)) value <- as.character(value)
  if (is.character(value)) {
    unit_names <- x$units$name
    if (is.null(unit_names)) {
      input_error(name, " names units, but x$units has no column \"name\": ",
                  "give unit numbers or a logical vector instead.")
    }
    unknown <- first_true(is.na(value) | !value %in% unit_names)
    if (!is.na(unknown)) {
      input_error(name, "[", unknown, "] is \"", value[unknown], "\", which ",
                  "names no planning unit (see x$units$name).")
    }
    return(as.character(unit_names) %in% value)
  }
  selected_positions(value, name, npu, "planning unit", "units")
}

# A logical vector over the atoms.
selected_atoms <- function(value, name, x, n_atoms) {
  if (is.null(value)) return(logical(n_atoms))
  value <- spatial_file_argument(value, name)
  if (is_area(value)) return(atoms_in_area(value, name, x))
  selected_positions(value, name, n_atoms, "atom", "atoms")
}

# Whole numbers from 1 to `count`, or a logical vector of that length.
selected_positions <- function(value, name, count, thing, things) {
  if (is.logical(value)) {
    if (length(value) != count) {
      input_error(name, " as a logical vector must have one value per ",
                  thing, " (", count, "), not ", length(value), ".")
    }
    bad <- first_true(is.na(value))
    if (!is.na(bad)) {
      input_error(name, "[", bad, "] is NA: say TRUE or FALSE for every ",
                  thing, ".")
    }
    return(as.vector(value))
  }
  if (!is.numeric(value)) {
    input_error(name, " must give ", things, " as numbers, a logical vector",
                if (thing == "planning unit") ", names",
                " or, on spatial inputs, polygons or a raster (got ",
                describe_value(value), ").")
  }
  bad <- first_true(is.na(value) | value != round(value) | value < 1 |
                      value > count)
  if (!is.na(bad)) {
    input_error(name, "[", bad, "] is ", format(value[bad]), ": ", things,
                " are numbered from 1 to ", count, ".")
  }
  seq_len(count) %in% value
}

is_area <- function(value) {
  inherits(value, c("SpatVector", "SpatRaster", "sf", "sfc"))
}

# The atoms inside an area: those whose cell centre lies inside a polygon
# (or on its boundary, as for units given as polygons), or whose cell holds
# a value other than NA and 0 in a raster on the atom grid.
atoms_in_area <- function(value, name, x) {
  if (!has_atom_grid(x)) {
    input_error(name, " is an area (polygons or a raster), which needs ",
                "inputs made by spatial_multiscale_inputs(): x has no atom ",
                "grid. Give unit numbers or atom indices instead.")
  }
  need_package("terra", paste0(name, " as an area"))
  grid <- atom_grid(x)
  n_atoms <- length(x$atom_cells)
  # A layer with no features holds no atom: it locks, protects or excludes
  # nothing. It has no geometry type either (terra's is "none"), so it is
  # let through before the type is checked; an empty sf layer is not even
  # converted, which terra would warn about.
  if (inherits(value, c("sf", "sfc"))) {
    need_package("sf", paste0(name, ", an sf object,"))
    if (length(sf::st_geometry(value)) == 0L) return(logical(n_atoms))
    value <- terra::vect(value)
  }
  if (inherits(value, "SpatRaster")) {
    if (terra::nlyr(value) != 1L) {
      input_error(name, " must be a raster with one layer, not ",
                  terra::nlyr(value), ".")
    }
    check_same_grid(value, grid, name, "the atom grid",
                    reference_code = "atom_grid(x)")
    cells <- terra::values(value, mat = FALSE)[x$atom_cells]
    return(!is.na(cells) & cells != 0)
  }
  if (nrow(value) == 0L) return(logical(n_atoms))
  if (terra::geomtype(value) != "polygons") {
    input_error(name, " must be polygons, not ", terra::geomtype(value), ".")
  }
  check_same_crs(value, grid, name, "the atom grid",
                 "project it first, e.g. with terra::project().",
                 reference_code = "atom_grid(x)")
  inside <- logical(n_atoms)
  centres <- terra::vect(terra::xyFromCell(grid, x$atom_cells),
                         crs = terra::crs(grid))
  hits <- terra::relate(centres, value, "intersects", pairs = TRUE)
  inside[unique(as.integer(hits[, 1L]))] <- TRUE
  inside
}

# "3 (\"canton 3\"), 7 (\"block 12\")" for the first few units, with their
# names when the inputs have them.
describe_units <- function(units, x, n = 5L) {
  shown <- units[seq_len(min(n, length(units)))]
  unit_names <- x$units$name
  text <- if (is.null(unit_names)) as.character(shown) else
    sprintf("%d (\"%s\")", shown, unit_names[shown])
  paste0(paste(text, collapse = ", "), if (length(units) > n) ", ..." else "")
}
