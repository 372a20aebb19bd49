# spatial_multiscale_inputs() and the maps of a solution, on a 4 x 4 grid
# whose inputs are written out by hand below.

# Cells are numbered row by row from the top left (terra's order):
#    1  2  3  4
#    5  6  7  8
#    9 10 11 12
#   13 14 15 16
# Cell 3 has no cost, so it is not an atom: atoms 1..15 are cells
# 1, 2, 4, 5, ..., 16.
grid_raster <- function(values, nrows = 4, ncols = 4, xmax = 4,
                        crs = "EPSG:3857") {
  terra::rast(nrows = nrows, ncols = ncols, xmin = 0, xmax = xmax, ymin = 0,
              ymax = 4, crs = crs, vals = values)
}

grid_cost <- function() {
  grid_raster(c(1, 2, NA, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16) / 2)
}

grid_features <- function(a_cell3 = 9) {
  f <- c(grid_raster(c(1, 0, a_cell3, 2, 0, 3, 0, 0, 1, 1, 0, 0, 4, 0, 0, 1)),
         grid_raster(c(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2)))
  names(f) <- c("a", "b")
  f
}

# Two fields: "north" covers cells 1, 2, 5, 6; "south" cells 10, 11, 14, 15.
grid_fields <- function(crs = "EPSG:3857", extra = character(0)) {
  v <- terra::vect(c("POLYGON ((0 2, 2 2, 2 4, 0 4, 0 2))",
                     "POLYGON ((1 0, 3 0, 3 2, 1 2, 1 0))", extra),
                   crs = crs)
  v$name <- c("north", "south", rep("east", length(extra)))
  v
}

# Zone ids: 7 in columns 1 and 2, 9 in column 3, none in column 4.
grid_zones <- function() {
  grid_raster(rep(c(7, 7, 9, NA), 4))
}

grid_units <- function() {
  list(field = grid_fields(), block = 2, zone = grid_zones())
}

grid_inputs <- function(...) {
  args <- list(cost = grid_cost(), features = grid_features(),
               units = grid_units(), targets = 0.5)
  replaced <- list(...)
  args[names(replaced)] <- replaced
  do.call(spatial_multiscale_inputs, args)
}

spatial_message <- function(expr) {
  condition <- tryCatch(expr, quorvel_input_error = function(e) e)
  expect_s3_class(condition, "quorvel_input_error")
  conditionMessage(condition)
}

test_that("rasters and polygons give the inputs one would write by hand", {
  skip_if_not_installed("terra")
  x <- grid_inputs()
  cells <- c(1L, 2L, 4:16)
  # Units: fields 1-2, blocks 3-6 (2 x 2 cells from the top left), zones 7-8.
  cover <- list(c(1L, 3L, 7L), c(1L, 3L, 7L), 4L, c(1L, 3L, 7L),
                c(1L, 3L, 7L), c(4L, 8L), 4L, c(5L, 7L), c(2L, 5L, 7L),
                c(2L, 6L, 8L), 6L, c(5L, 7L), c(2L, 5L, 7L), c(2L, 6L, 8L),
                6L)
  amounts <- cbind(a = c(1, 0, 2, 0, 3, 0, 0, 1, 1, 0, 0, 4, 0, 0, 1),
                   b = c(rep(0, 11), 2, 2, 2, 2))
  units <- data.frame(
    unit = 1:8, scale = rep(c("field", "block", "zone"), c(2, 4, 2)),
    source = c(1, 2, 1, 2, 3, 4, 7, 9),
    name = c("north", "south", "block 1", "block 2", "block 3", "block 4",
             "zone 7", "zone 9")
  )
  by_hand <- multiscale_inputs(cells / 2, cover, amounts, targets = 0.5,
                               target_type = "proportion", units = units)

  expect_s3_class(x, "multiscale_inputs")
  expect_named(x, c(names(by_hand), "atom_cells", "template",
                    "unit_geometry", "uncovered_atoms"))
  for (element in names(by_hand)) {
    expect_identical(x[[element]], by_hand[[element]], label = element)
  }
  expect_identical(x$targets$value, c(0.5 * 13, 0.5 * 8))
  expect_identical(x$problem$number_of_planning_units, 8)
  expect_identical(x$atom_cells, cells)
  expect_identical(x$uncovered_atoms, integer(0))
  expect_false(terra::hasValues(x$template))
  expect_true(terra::compareGeom(x$template, grid_cost()))

  g <- x$unit_geometry
  expect_identical(as.data.frame(g),
                   data.frame(unit = 1:8, scale = units$scale,
                              name = units$name))
  boxes <- rbind(c(0, 2, 2, 4), c(1, 3, 0, 2),            # fields
                 c(0, 2, 2, 4), c(2, 4, 2, 4), c(0, 2, 0, 2),
                 c(2, 4, 0, 2),                          # whole blocks
                 c(0, 2, 0, 4), c(2, 3, 0, 4))           # zones
  for (u in 1:8) {
    expect_equal(as.vector(terra::ext(g[u])), boxes[u, ], ignore_attr = TRUE,
                 label = paste("unit", u))
  }
  expect_equal(terra::expanse(g, transform = FALSE),
               c(4, 4, 4, 4, 4, 4, 8, 4))

  model <- multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
                                         x$cover_by_atom,
                                         x$feature_atom_matrix)
  expect_identical(model$col_ids, rep(c("pu", "ms_atom"), c(8, 15)))
})

test_that("units come one at a time, as sf, and cost may be a constant", {
  skip_if_not_installed("terra")
  x <- grid_inputs(units = 2, cost = 1)
  expect_identical(x$atom_cells, 1:16)
  expect_identical(x$atom_costs, rep(1, 16))
  expect_identical(x$units$scale, rep("scale_1", 4))
  expect_identical(x$cover_by_atom,
                   as.list(c(1L, 1L, 2L, 2L, 1L, 1L, 2L, 2L,
                             3L, 3L, 4L, 4L, 3L, 3L, 4L, 4L)))

  skip_if_not_installed("sf")
  with_terra <- grid_inputs(units = list(field = grid_fields(), block = 2))
  with_sf <- grid_inputs(units = list(field = sf::st_as_sf(grid_fields()),
                                      block = 2))
  for (element in c("cover_by_atom", "units", "atom_cells")) {
    expect_identical(with_sf[[element]], with_terra[[element]])
  }
})

test_that("uncovered atoms are reported and keep an empty cover", {
  skip_if_not_installed("terra")
  expect_message(
    x <- grid_inputs(units = list(field = grid_fields())),
    "7 of 15 atoms are covered by no planning unit and can never be chosen (atoms 3, 6, 7, 8, 11, ...); see $uncovered_atoms.",
    fixed = TRUE
  )
  expect_identical(x$uncovered_atoms, c(3L, 6L, 7L, 8L, 11L, 12L, 15L))
  expect_length(x$cover_by_atom, 15L)
  expect_identical(x$cover_by_atom[c(1, 3, 9, 15)],
                   list(1L, integer(0), 2L, integer(0)))
})

test_that("NA amounts are refused or counted as 0; off the atoms they are ignored", {
  skip_if_not_installed("terra")
  # Cell 3 is not an atom: its NA amount is never read.
  x <- grid_inputs(features = grid_features(a_cell3 = NA))
  expect_identical(x$features$total, c(13, 8))
  features <- grid_features()
  features[[1]][6] <- NA
  expect_identical(
    spatial_message(grid_inputs(features = features)),
    "features layer \"a\" is NA at atom 5 (cell 6), where cost is not NA: fill it, or pass na_amounts = \"zero\" to count NA amounts as 0."
  )
  x <- grid_inputs(features = features, na_amounts = "zero")
  expect_identical(x$feature_atom_matrix[5, ], c(a = 0, b = 0))
  expect_identical(x$features$total, c(10, 8))
})

test_that("mismatched grids, CRS, empty units and bad units are refused", {
  skip_if_not_installed("terra")
  wide <- grid_raster(1:20, ncols = 5, xmax = 5)
  fine <- grid_raster(1:64, nrows = 8, ncols = 8)
  lonlat <- grid_features()
  terra::crs(lonlat) <- "EPSG:4326"
  zones_wide <- grid_raster(1:20, ncols = 5, xmax = 5)
  cases <- list(
    list(list(features = wide),
         "features must have the same extent as cost (xmin, xmax, ymin, ymax): 0, 5, 0, 4 against 0, 4, 0, 4."),
    list(list(features = fine),
         "features must have the same resolution as cost: 0.5, 0.5 against 1, 1."),
    list(list(features = lonlat),
         "features must have the same coordinate reference system as cost: project it first, e.g. with terra::project()."),
    list(list(units = list(field = grid_fields(crs = "EPSG:4326"))),
         "units$field must have the same coordinate reference system as the rasters: project it first, e.g. with terra::project()."),
    list(list(units = list(zone = zones_wide)),
         "units$zone must have the same extent as cost (xmin, xmax, ymin, ymax): 0, 5, 0, 4 against 0, 4, 0, 4."),
    # Cell 3, the only cell under "east", is not an atom.
    list(list(units = list(field = grid_fields(
      extra = "POLYGON ((2 3, 3 3, 3 4, 2 4, 2 3))"))),
      "units$field: polygon 3 (\"east\") covers no atom, as no atom cell has its centre inside it; remove it or use finer cells."),
    # A sliver between cell centres.
    list(list(units = list(field = grid_fields(
      extra = "POLYGON ((3.6 0, 3.9 0, 3.9 4, 3.6 4, 3.6 0))"))),
      "units$field: polygon 3 (\"east\") covers no atom, as no atom cell has its centre inside it; remove it or use finer cells."),
    list(list(units = list(zone = grid_raster(rep(c(1.5, 2, 2, 2), 4)))),
         "units$zone must hold whole-number unit ids: atom 1 has 1.5."),
    list(list(units = list(block = 0)),
         "units$block must be polygons (terra SpatVector or sf), a raster of unit ids (SpatRaster) or a whole-number aggregation factor of at least 1 (got numeric)."),
    list(list(units = list(a = 2, a = 3)),
         "units must have distinct scale names: \"a\" is repeated."),
    list(list(cost = grid_raster(rep(NA_real_, 16))),
         "cost is NA in every cell: there is no atom."),
    list(list(features = as.matrix(grid_features())),
         "features must be a terra SpatRaster with one layer per feature (got matrix/array)."),
    list(list(features = c(grid_cost() > 1, grid_cost() > 2)),
         "features must have distinct layer names (the feature names): \"lyr.1\" is repeated; set them with names(features) <- ..."),
    list(list(cost = 1, units = list(zone = zones_wide)),
         "units$zone must have the same extent as features (xmin, xmax, ymin, ymax): 0, 5, 0, 4 against 0, 4, 0, 4."),
    list(list(na_amounts = "drop"),
         "na_amounts must be one of \"error\", \"zero\".")
  )
  for (case in cases) {
    expect_identical(spatial_message(do.call(grid_inputs, case[[1]])),
                     case[[2]])
  }
})

# A plan choosing field "south" (unit 2) and block 2 (unit 4): it covers
# cells 10, 11, 14, 15 and cells 4, 7, 8 (cell 3 is not an atom).
grid_solution <- function(inputs = grid_inputs()) {
  covered <- c(4, 7, 8, 10, 11, 14, 15)
  structure(list(selected_units = c(2L, 4L),
                 atom_values = as.numeric(inputs$atom_cells %in% covered),
                 objective = sum(covered) / 2, status = "optimal",
                 inputs = inputs),
            class = "multiscale_solution")
}

test_that("maps show the covered atoms and the chosen units", {
  skip_if_not_installed("terra")
  s <- grid_solution()
  covered <- map_covered_atoms(s)
  expect_identical(names(covered), "covered")
  expect_true(terra::compareGeom(covered, grid_cost()))
  expect_identical(terra::values(covered, mat = FALSE),
                   c(0, 0, NA, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0))

  polygons <- map_selected_units(s)
  expect_identical(as.data.frame(polygons),
                   data.frame(unit = c(2L, 4L), scale = c("field", "block"),
                              name = c("south", "block 2")))
  expect_equal(as.vector(terra::ext(polygons)), c(1, 4, 0, 4),
               ignore_attr = TRUE)

  units <- map_selected_units(s, as = "raster")
  expect_identical(names(units), c("field", "block", "zone"))
  field <- rep(NA_real_, 16)
  field[c(10, 11, 14, 15)] <- 2
  block <- rep(NA_real_, 16)
  block[c(4, 7, 8)] <- 4
  expect_identical(terra::values(units),
                   cbind(field = field, block = block,
                         zone = rep(NA_real_, 16)))
})

test_that("maps refuse solutions they cannot draw", {
  skip_if_not_installed("terra")
  s <- grid_solution()
  short <- s
  short$atom_values <- 1
  far <- s
  far$selected_units <- 9L
  plain <- s
  plain$inputs <- multiscale_inputs(1, list(1), matrix(1), targets = 1)
  plain$atom_values <- 1
  plain$selected_units <- 1L
  cases <- list(
    list(quote(map_covered_atoms(unclass(s))),
         "solution must be a \"multiscale_solution\" (got list)."),
    list(quote(map_covered_atoms(short)),
         "solution$atom_values must have one value per atom of solution$inputs (15), not 1."),
    list(quote(map_selected_units(far)),
         "solution$selected_units must hold planning units numbered from 1 to 8."),
    list(quote(map_selected_units(plain)),
         "map_selected_units() needs a solution made from spatial inputs (spatial_multiscale_inputs()): solution$inputs has no atom grid."),
    list(quote(plot(plain)),
         "plot() draws solutions whose inputs come from spatial_multiscale_inputs() or simulate_multiscale_landscape(): x$inputs has no geometry.")
  )
  for (case in cases) {
    expect_identical(spatial_message(eval(case[[1]])), case[[2]])
  }
})

test_that("plot() draws solutions on spatial inputs", {
  skip_if_not_installed("terra")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  s <- grid_solution()
  expect_identical(withVisible(plot(s)), list(value = s, visible = FALSE))
})

test_that("plot() draws solutions on a simulated landscape, without terra", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 1)
  covered <- vapply(x$cover_by_atom, function(u) any(u %in% c(1, 10)),
                    logical(1))
  simulated <- structure(list(selected_units = c(1L, 10L),
                              atom_values = as.numeric(covered),
                              inputs = x), class = "multiscale_solution")
  expect_identical(withVisible(plot(simulated)),
                   list(value = simulated, visible = FALSE))
})
