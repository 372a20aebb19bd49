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

# Feature "a" has 9 on cell 3, which is not an atom: the message saying so
# is checked in its own test and muffled here.
grid_inputs <- function(...) {
  args <- list(cost = grid_cost(), features = grid_features(),
               units = grid_units(), targets = 0.5,
               target_type = "proportion")
  replaced <- list(...)
  args[names(replaced)] <- replaced
  withCallingHandlers(
    do.call(spatial_multiscale_inputs, args),
    message = function(m) {
      if (startsWith(conditionMessage(m), "Cells with NA cost are not atoms")) {
        invokeRestart("muffleMessage")
      }
    }
  )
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

  by_hand$features$total_all_cells <- c(13 + 9, 8)
  by_hand$features$share_outside_atoms <- c(9 / 22, 0)

  expect_s3_class(x, "multiscale_inputs")
  expect_named(x, c(names(by_hand), "atom_cells", "grid",
                    "unit_geometry", "uncovered_atoms", "boundary"))
  for (element in names(by_hand)) {
    expect_identical(x[[element]], by_hand[[element]], label = element)
  }
  expect_identical(x$targets$value, c(0.5 * 13, 0.5 * 8))
  expect_identical(x$problem$number_of_planning_units, 8)
  expect_identical(x$atom_cells, cells)
  expect_identical(x$uncovered_atoms, integer(0))
  expect_identical(x$grid[c("nrow", "ncol", "extent")],
                   list(nrow = 4, ncol = 4, extent = c(0, 4, 0, 4)))
  expect_false(terra::hasValues(atom_grid(x)))
  expect_true(terra::compareGeom(atom_grid(x), grid_cost()))

  g <- unit_polygons(x)
  expect_identical(as.data.frame(g),
                   data.frame(unit = 1:8, scale = units$scale,
                              name = units$name))
  # Blocks and zones are drawn over their atoms only: block 2 and zone 9
  # leave out cell 3, which is not an atom.
  boxes <- rbind(c(0, 2, 2, 4), c(1, 3, 0, 2),            # fields
                 c(0, 2, 2, 4), c(2, 4, 2, 4), c(0, 2, 0, 2),
                 c(2, 4, 0, 2),                          # blocks
                 c(0, 2, 0, 4), c(2, 3, 0, 3))           # zones
  for (u in 1:8) {
    expect_equal(as.vector(terra::ext(g[u])), boxes[u, ], ignore_attr = TRUE,
                 label = paste("unit", u))
  }
  area <- terra::expanse(g, transform = FALSE)
  expect_equal(area, c(4, 4, 4, 3, 4, 4, 8, 3))
  # Each block and zone is exactly the cells of the atoms it covers.
  atoms_per_unit <- tabulate(unlist(x$cover_by_atom), 8)
  expect_equal(area[3:8], atoms_per_unit[3:8])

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
    fixed = TRUE, class = "quorvel_uncovered_atoms"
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
         "features must have the same extent as cost (xmin, xmax, ymin, ymax): 0, 5, 0, 4 against 0, 4, 0, 4; resample it onto cost with terra::resample(), or cut it to that extent with terra::crop()."),
    list(list(features = fine),
         "features must have the same resolution as cost: 0.5, 0.5 against 1, 1; resample it onto cost with terra::resample()."),
    list(list(features = lonlat),
         "features must have the same coordinate reference system as cost: project it onto cost, e.g. with terra::project()."),
    list(list(units = list(field = grid_fields(crs = "EPSG:4326"))),
         "units$field must have the same coordinate reference system as cost: project it first, e.g. with terra::project()."),
    list(list(units = list(zone = zones_wide)),
         "units$zone must have the same extent as cost (xmin, xmax, ymin, ymax): 0, 5, 0, 4 against 0, 4, 0, 4; resample it onto cost with terra::resample(), or cut it to that extent with terra::crop()."),
    # A scale whose polygons hold no atom: cell 3, the only cell under the
    # first, is not an atom; the second is a sliver between cell centres.
    list(list(units = list(block = 2, field = terra::vect(
      c("POLYGON ((2 3, 3 3, 3 4, 2 4, 2 3))",
        "POLYGON ((3.6 0, 3.9 0, 3.9 4, 3.6 4, 3.6 0))"),
      crs = "EPSG:3857"))),
      "units$field: no polygon holds the centre of an atom cell (1 over cells with NA cost only, 1 too small or too far outside the raster to hold a cell centre), so this scale has no planning unit."),
    list(list(target_type = "percent"),
         "target_type must be one of \"proportion\", \"absolute\"."),
    list(list(proportion_of = "raster"),
         "proportion_of must be one of \"atoms\", \"all_cells\"."),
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
         "units$zone must have the same extent as features (xmin, xmax, ymin, ymax): 0, 5, 0, 4 against 0, 4, 0, 4; resample it onto features with terra::resample(), or cut it to that extent with terra::crop()."),
    list(list(na_amounts = "drop"),
         "na_amounts must be one of \"error\", \"zero\".")
  )
  for (case in cases) {
    expect_identical(spatial_message(do.call(grid_inputs, case[[1]])),
                     case[[2]])
  }
})

test_that("a raster in another CRS, with none, all NA or no raster at all is refused saying what to do", {
  skip_if_not_installed("terra")
  no_crs <- function(r) {
    terra::crs(r) <- ""
    r
  }
  all_na <- grid_features()
  all_na[["b"]] <- grid_raster(rep(NA_real_, 16))
  # Only cell 3, which is no atom, has an amount of "b".
  na_on_atoms <- grid_features()
  na_on_atoms[["b"]] <- grid_raster(c(NA, NA, 1, rep(NA, 13)))
  text <- withr::local_tempfile(fileext = ".txt")
  writeLines(c("cost per cell", "1 2 3"), text)
  classes <- grid_raster(c(1, 2, NA, rep(1:2, 6), 2))
  levels(classes) <- data.frame(id = 1:2, class = c("cheap", "dear"))
  cases <- list(
    # Projected, the grid also has another extent: the CRS is the cause.
    list(list(features = terra::project(grid_features(), "EPSG:4326")),
         "features must have the same coordinate reference system as cost: project it onto cost, e.g. with terra::project()."),
    list(list(features = no_crs(grid_features())),
         "features has no coordinate reference system, while cost has one: set it, e.g. with terra::crs(features) <- terra::crs(cost), when it is in the same one."),
    list(list(cost = no_crs(grid_cost())),
         "cost has no coordinate reference system, while features has one: set it, e.g. with terra::crs(cost) <- terra::crs(features), when it is in the same one."),
    list(list(units = list(field = grid_fields(crs = ""))),
         "units$field has no coordinate reference system, while cost has one: set it, e.g. with terra::crs(units$field) <- terra::crs(cost), when it is in the same one."),
    list(list(features = all_na),
         "features layer \"b\" is all NA (on every cell): it holds no amount; check that it is the layer meant, or leave it out."),
    list(list(features = na_on_atoms),
         "features layer \"b\" is NA on every atom (every cell where cost is not NA): check that it covers the area of cost, or pass na_amounts = \"zero\" to count NA amounts as 0."),
    list(list(cost = text),
         sprintf("cost must be a raster file that terra can read: \"%s\" is not one (its format is not a raster format GDAL knows, such as GeoTIFF).",
                 basename(text))),
    list(list(features = c(text, text)),
         sprintf("features must be a raster file that terra can read: \"%s\" is not one (its format is not a raster format GDAL knows, such as GeoTIFF).",
                 basename(text))),
    list(list(features = file.path(tempdir(), "no-such-file.tif")),
         sprintf("features must be a raster or the path of a raster file: \"%s\" does not exist.",
                 file.path(tempdir(), "no-such-file.tif"))),
    list(list(cost = classes),
         "cost is a categorical raster (classes \"cheap\", \"dear\"): give the cost of each cell as a number, e.g. with terra::subst() or terra::classify() from its class codes.")
  )
  for (case in cases) {
    expect_identical(spatial_message(do.call(grid_inputs, case[[1]])),
                     case[[2]])
  }

  # Rasters given by their files make the same inputs.
  cost_file <- withr::local_tempfile(fileext = ".tif")
  terra::writeRaster(grid_cost(), cost_file)
  feature_files <- c(withr::local_tempfile(fileext = ".tif"),
                     withr::local_tempfile(fileext = ".tif"))
  for (k in 1:2) terra::writeRaster(grid_features()[[k]], feature_files[k])
  from_files <- grid_inputs(cost = cost_file, features = feature_files)
  expect_identical(from_files$cover_by_atom, grid_inputs()$cover_by_atom)
  expect_identical(from_files$atom_costs, grid_inputs()$atom_costs)
  expect_identical(unname(as.matrix(from_files$feature_atom_matrix)),
                   unname(as.matrix(grid_inputs()$feature_atom_matrix)))
})

test_that("a categorical feature layer is one feature per class, named by its class", {
  skip_if_not_installed("terra")
  # Cell 3 (no atom) is wetland; "ice" is on no cell and makes no feature.
  cover <- grid_raster(c(2, 1, 1, 1, 3, 2, 2, 1, 1, 1, 3, 3, 2, NA, 1, 1))
  levels(cover) <- data.frame(id = 1:4,
                              cover = c("wetland", "forest", "other", "ice"))
  features <- c(grid_features()[["a"]], cover)
  x <- grid_inputs(features = features, na_amounts = "zero")

  # The same as the classes made features by terra::segregate().
  classes <- terra::segregate(terra::as.int(cover))
  names(classes) <- c("wetland", "forest", "other")
  by_hand <- grid_inputs(features = c(grid_features()[["a"]], classes),
                         na_amounts = "zero")
  expect_identical(x$features, by_hand$features)
  expect_identical(x$feature_atom_matrix, by_hand$feature_atom_matrix)
  expect_identical(x$features$name, c("a", "wetland", "forest", "other"))
  # Counted, not summed: 8 wetland cells, 7 of them atoms.
  expect_identical(x$features$total[2:4], c(7, 4, 3))
  expect_identical(x$features$total_all_cells[2:4], c(8, 4, 3))

  # An NA class is missing data, refused as any NA amount is.
  expect_identical(
    spatial_message(grid_inputs(features = features)),
    "features layer \"cover\" is NA at atom 13 (cell 14), where cost is not NA: fill it, or pass na_amounts = \"zero\" to count NA amounts as 0.")
  # Two layers with a class of the same name would make one name twice.
  other <- grid_raster(rep(c(1, 2), 8))
  levels(other) <- data.frame(id = 1:2, kind = c("other", "water"))
  expect_identical(
    spatial_message(grid_inputs(features = c(cover, other),
                                na_amounts = "zero")),
    "features must give distinct feature names, and each class of a categorical layer is a feature named by its class: \"other\" is repeated; rename the layers (names(features) <- ...) or the classes (levels(), terra::set.cats()).")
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
  plain$inputs <- multiscale_inputs(1, list(1), matrix(1), targets = 1,
                                    target_type = "absolute")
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
         "map_selected_units() needs a solution made from spatial inputs (spatial_multiscale_inputs()) or a simulated landscape: solution$inputs has no atom grid."),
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

test_that("amounts on cells with NA cost are reported; targets may be of the whole raster", {
  skip_if_not_installed("terra")
  # Feature "a" has 13 on the atoms and 9 on cell 3, which has no cost.
  args <- list(cost = grid_cost(), features = grid_features(),
               units = grid_units(), targets = 0.5,
               target_type = "proportion")
  cases <- list(
    list(proportion_of = "atoms", target = c(6.5, 4),
         advice = "Proportional targets are fractions of the amounts on the atoms; pass proportion_of = \"all_cells\" to make them fractions of the whole raster."),
    list(proportion_of = "all_cells", target = c(11, 4),
         advice = "Proportional targets are fractions of the whole raster (proportion_of = \"all_cells\"), so one may be more than the atoms hold.")
  )
  for (case in cases) {
    expect_message(
      x <- do.call(spatial_multiscale_inputs,
                   c(args, proportion_of = case$proportion_of)),
      paste("Cells with NA cost are not atoms, and hold part of 1 feature (share of its amount in the raster): \"a\" 40.9%; see $features$share_outside_atoms.",
            case$advice),
      fixed = TRUE, class = "quorvel_amounts_outside_atoms"
    )
    expect_identical(x$targets$value, case$target)
    expect_identical(x$features$target, case$target)
    # Recounted from the rasters: every cell, and the atoms' cells.
    all_cells <- colSums(terra::values(grid_features()), na.rm = TRUE)
    expect_equal(x$features$total_all_cells, unname(all_cells))
    expect_equal(x$features$share_outside_atoms,
                 unname(1 - x$features$total / all_cells))
  }
  # Absolute targets are amounts; the loss is still reported.
  expect_message(
    x <- do.call(spatial_multiscale_inputs,
                 modifyList(args, list(targets = 2,
                                       target_type = "absolute"))),
    "Cells with NA cost are not atoms, and hold part of 1 feature (share of its amount in the raster): \"a\" 40.9%; see $features$share_outside_atoms.",
    fixed = TRUE
  )
  expect_identical(x$targets$value, c(2, 2))
  # With every cell an atom, nothing is lost and nothing is said.
  expect_no_message(x <- do.call(spatial_multiscale_inputs,
                                 modifyList(args, list(cost = 1))))
  expect_identical(x$features$share_outside_atoms, c(0, 0))
  # Amounts summed over the atoms and over all cells in another order
  # differ by rounding (-1.7e-16 of the total here): still nothing outside.
  set.seed(1)
  fractions <- terra::rast(grid_features()[[1]], vals = runif(16) / 7)
  names(fractions) <- "a"
  x <- do.call(spatial_multiscale_inputs,
               modifyList(args, list(cost = 1, features = fractions)))
  expect_identical(x$features$share_outside_atoms, 0)

  # 70% of all the "a" there is (15.4) is more than the atoms hold (13):
  # the plan is refused, naming the feature.
  x <- suppressMessages(do.call(spatial_multiscale_inputs,
                                modifyList(args, list(
                                  targets = c(a = 0.7, b = 0.5),
                                  proportion_of = "all_cells"))))
  expect_equal(x$targets$value, c(15.4, 4))
  error <- tryCatch(plan_multiscale(x, test_solvers()[[1]]),
                    quorvel_unreachable_targets = function(e) e)
  expect_s3_class(error, "quorvel_input_error")
  expect_identical(error$features, "a")
})

test_that("polygons holding no atom cell centre are dropped, one message per scale", {
  skip_if_not_installed("terra")
  extra <- c(
    "POLYGON ((5 0, 6 0, 6 1, 5 1, 5 0))",            # 3: outside
    "POLYGON ((4 1, 5 1, 5 2, 4 2, 4 1))",            # 4: touches the edge
    "POLYGON ((2 3, 3 3, 3 4, 2 4, 2 3))",            # 5: over cell 3 (NA)
    "POLYGON ((3.6 0, 3.9 0, 3.9 4, 3.6 4, 3.6 0))",  # 6: a sliver
    "POLYGON ((3.8 0, 5 0, 5 1, 3.8 1, 3.8 0))",      # 7: mostly outside
    "POLYGON ((3 0, 4 0, 4 1, 3 1, 3 0))"             # 8: cell 16
  )
  fields <- grid_fields(extra = extra)
  fields$name <- c("north", "south", sprintf("p%d", 3:8))
  expect_message(
    x <- grid_inputs(units = list(field = fields, block = 2)),
    "units$field: 5 of 8 polygons hold the centre of no atom cell and make no unit (2 outside the raster, 1 over cells with NA cost only, 2 too small or too far outside the raster to hold a cell centre): polygons 3, 4, 5, 6, 7; $units$source gives the polygon of each unit.",
    fixed = TRUE, class = "quorvel_empty_polygons"
  )
  expect_identical(x$units[x$units$scale == "field", ],
                   data.frame(unit = 1:3, scale = "field",
                              source = c(1, 2, 8),
                              name = c("north", "south", "p8")))
  expect_identical(unit_polygons(x)$name[1:3], c("north", "south", "p8"))
  # Cell 16 is atom 15, under p8 and block 4 (units 4 to 7 are blocks).
  expect_identical(x$cover_by_atom[[15]], c(3L, 7L))

  # A grid of 19,600 polygons over a wide bounding box, most off the raster.
  skip_if_not_installed("sf")
  box <- sf::st_as_sfc(sf::st_bbox(c(xmin = -26, ymin = -26, xmax = 30,
                                     ymax = 30), crs = sf::st_crs(3857)))
  grid <- sf::st_sf(geometry = sf::st_make_grid(box, cellsize = 0.4))
  expect_message(
    x <- grid_inputs(units = list(grid = grid)),
    "units$grid: 19585 of 19600 polygons hold the centre of no atom cell and make no unit (19500 outside the raster, 1 over cells with NA cost only, 84 too small or too far outside the raster to hold a cell centre): polygons 1, 2, 3, 4, 5, ...; $units$source gives the polygon of each unit.",
    fixed = TRUE
  )
  expect_identical(nrow(x$units), 15L)
  expect_identical(lengths(x$cover_by_atom), rep(1L, 15))
  # Each unit's polygon, found from its source row, holds the centre of the
  # atom it covers.
  centres <- terra::vect(terra::xyFromCell(atom_grid(x), x$atom_cells),
                         crs = "EPSG:3857")
  holds <- terra::relate(centres, terra::vect(grid)[x$units$source],
                         "intersects")
  expect_identical(apply(holds, 1, which), unlist(x$cover_by_atom))
})

test_that("a feature absent from the atoms and a lon/lat grid are warned about", {
  skip_if_not_installed("terra")
  # "b" is 0 on every atom: its only amount is on cell 3, which has no cost.
  features <- grid_features()
  features[["b"]] <- grid_raster(c(0, 0, 5, rep(0, 13)))
  expect_warning(
    x <- grid_inputs(features = features),
    "feature \"b\" is 0 on every atom, so its target is 0 and always met: check the feature data (a mistyped class code?).",
    fixed = TRUE
  )
  expect_identical(x$targets$value, c(6.5, 0))

  lonlat <- grid_raster(c(1, 2, NA, 4:16) / 2, crs = "EPSG:4326")
  features <- grid_features()
  terra::crs(features) <- "EPSG:4326"
  expect_warning(
    grid_inputs(cost = lonlat, features = features, units = 2),
    "cost is in longitude/latitude: its cells are planned as they are, in degrees, although their area shrinks away from the equator; project the rasters and polygons to a projected coordinate reference system first, e.g. with terra::project().",
    fixed = TRUE, class = "quorvel_lonlat_grid"
  )
  expect_warning(
    grid_inputs(cost = 1, features = features, units = 2),
    "features is in longitude/latitude",
    fixed = TRUE
  )
})

test_that("target_type must be given; block factors beyond the grid are the grid", {
  skip_if_not_installed("terra")
  expect_identical(
    spatial_message(spatial_multiscale_inputs(grid_cost(), grid_features(),
                                              2, 0.3)),
    "target_type must be given: \"proportion\" (targets are fractions of each feature's total amount) or \"absolute\" (targets are amounts)."
  )
  for (factor in list(4, 1e10, c(1e12, 2))) {
    x <- grid_inputs(units = list(block = factor))
    columns <- if (length(factor) == 2L) 2L else 1L
    expect_identical(nrow(x$units), columns)
    expect_identical(lengths(x$cover_by_atom), rep(1L, 15))
  }
})

test_that("print() of a plan counts the chosen units of each scale", {
  skip_if_not_installed("terra")
  plan <- plan_multiscale(grid_inputs(), test_solvers()[[1]])
  lines <- utils::capture.output(print(plan))
  scales <- plan$inputs$units$scale
  chosen <- table(factor(scales[plan$selected_units], unique(scales)))
  expected <- sprintf("    %-14s %s of %d", paste0(names(chosen), ":"),
                      format(as.vector(chosen)),
                      as.vector(table(factor(scales, unique(scales)))))
  at <- match(sprintf("  selected units:  %d", length(plan$selected_units)),
              lines)
  expect_false(is.na(at))
  expect_identical(lines[at + seq_along(expected)], expected)
  expect_identical(sum(chosen), length(plan$selected_units))
})

test_that("plot() writes a PNG file sized to the map, closing its device", {
  skip_if_not_installed("terra")
  # The caller's device stays the current one.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  devices <- grDevices::dev.list()
  current <- grDevices::dev.cur()
  s <- grid_solution()
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file), add = TRUE)
  expect_identical(withVisible(plot(s, file = file, width = 900)),
                   list(value = s, visible = FALSE))
  expect_identical(png_size(file)[["width"]], 900)
  plot(s, file = file, width = 640, height = 480)
  expect_identical(png_size(file), c(width = 640, height = 480))

  # The layout follows the shape of the grid: a wide grid's maps are
  # stacked, a square one's side by side.
  wide <- grid_inputs(cost = grid_raster(1:64, nrows = 4, ncols = 16,
                                         xmax = 16),
                      features = grid_raster(rep(1:2, 32), nrows = 4,
                                             ncols = 16, xmax = 16),
                      units = 2)
  wide_solution <- structure(
    list(selected_units = 1L, atom_values = rep(c(1, 0), c(2, 62)),
         inputs = wide), class = "multiscale_solution")
  plot(wide_solution, file = file)
  size <- png_size(file)
  expect_gt(size[["height"]], size[["width"]])
  plot(s, file = file)
  size <- png_size(file)
  expect_gt(size[["width"]], 2 * size[["height"]])
  expect_identical(grDevices::dev.list(), devices)

  # A drawing that fails closes the device and leaves no file.
  broken <- s
  broken$inputs$unit_geometry <- "not polygons"
  unlink(file)
  expect_error(plot(broken, file = file))
  expect_false(file.exists(file))
  expect_identical(grDevices::dev.list(), devices)
  expect_identical(grDevices::dev.cur(), current)

  cases <- list(
    list(quote(plot(s, file = "map.pdf")),
         "file must be the path of a PNG file, ending in \".png\" (got \"map.pdf\"); for other formats, open the device and call plot(x)."),
    list(quote(plot(s, file = file.path(tempfile(), "map.png"))),
         paste0("file must be in a directory that exists: \"",
                dirname(file.path(tempfile(), "x")), "\" does not.")),
    list(quote(plot(s, file = file, width = 10)),
         "width must be NULL or a whole number of pixels from 100 to 20000."),
    list(quote(plot(s, width = 800)),
         "width and height are the size of the PNG written to file: give file too, or size the device you draw on.")
  )
  for (case in cases[-2]) {
    expect_identical(spatial_message(eval(case[[1]])), case[[2]])
  }
  expect_match(spatial_message(eval(cases[[2]][[1]])),
               "^file must be in a directory that exists: ")
})

test_that("mutually exclusive features are mapped by class, overlapping ones summed", {
  skip_if_not_installed("terra")
  # Classes: each atom holds at most one of "wet" and "dry".
  wet <- grid_raster(rep(c(1, 0), 8))
  classes <- c(wet, 1 - wet)
  names(classes) <- c("wet", "dry")
  x <- grid_inputs(features = classes)
  panel <- Quorvel:::feature_panel(x)
  expect_identical(panel$legend$type, "classes")
  expect_identical(panel$legend$labels, c("wet", "dry"))
  wet_atom <- as.vector(x$feature_atom_matrix[, "wet"]) > 0
  expect_identical(panel$colours[wet_atom],
                   rep(panel$legend$fill[1], sum(wet_atom)))
  expect_identical(panel$colours[!wet_atom],
                   rep(panel$legend$fill[2], sum(!wet_atom)))
  # Overlapping features (in grid_features(), "a" and "b" share atoms):
  # their sum, on a colour bar.
  panel <- Quorvel:::feature_panel(grid_inputs())
  expect_identical(panel$legend$type, "bar")
})

test_that("map_atom_values() puts each atom's value on its cell, NA elsewhere", {
  skip_if_not_installed("terra")
  # Cell 3 is not an atom; the simulated landscape has an atom on every cell.
  cases <- list(
    list(x = grid_inputs(), cells = c(1L, 2L, 4:16)),
    list(x = simulate_multiscale_landscape(nrow = 4, ncol = 5, seed = 1),
         cells = NULL)
  )
  for (case in cases) {
    x <- case$x
    values <- rev(seq_along(x$atom_costs)) / 4
    r <- map_atom_values(x, values, "score")
    expect_identical(names(r), "score")
    cells <- terra::values(r, mat = FALSE)
    on_atoms <- if (is.null(case$cells)) x$atom_cells else case$cells
    expect_identical(cells[on_atoms], values)
    expect_true(all(is.na(cells[-on_atoms])))
    # The atom costs land where the cost raster had them.
    if (!is.null(case$cells)) {
      expect_identical(terra::values(map_atom_values(x, x$atom_costs),
                                     mat = FALSE),
                       terra::values(grid_cost(), mat = FALSE))
    }
  }
  expect_input_error(map_atom_values(grid_inputs(), 1:3),
                     "values must hold one number per atom (15 of them), got integer.")
  expect_input_error(map_atom_values(grid_inputs(), 1:15, name = NA),
                     "name must be one name for the layer (got logical).")
  expect_input_error(map_atom_values(multiscale_inputs(
    c(1, 2), list(1, 2), matrix(1, 2, 1), targets = 1,
    target_type = "absolute"), 1:2),
    "map_atom_values() needs inputs made by spatial_multiscale_inputs() or a simulator: these have no atom grid.")
})

test_that("units given as sf keep the planner's columns in the table, the map and the GeoPackage", {
  skip_if_not_installed("terra")
  skip_if_not_installed("sf")
  fields <- sf::st_as_sf(grid_fields())
  fields$parcel_id <- c("P-17", "P-18")
  x <- grid_inputs(units = list(field = fields, block = 2, zone = grid_zones()))
  saved <- tempfile(fileext = ".rds")
  on.exit(unlink(saved), add = TRUE)
  saveRDS(x, saved)
  s <- grid_solution(readRDS(saved))

  # By hand: north holds cells 1, 2, 5, 6, south cells 10, 11, 14, 15;
  # block 2 the atoms of cells 4, 7 and 8; each cell costs its number / 2.
  table <- as.data.frame(s)
  expect_identical(names(table),
                   c("unit", "scale", "name", "source", "parcel_id", "cost",
                     "area", "a", "b", "selected"))
  expect_equal(table[c(1, 2, 4), -4],
               data.frame(unit = c(1L, 2L, 4L),
                          scale = c("field", "field", "block"),
                          name = c("north", "south", "block 2"),
                          parcel_id = c("P-17", "P-18", NA),
                          cost = c(7, 25, 9.5), area = c(4, 4, 3),
                          a = c(4, 1, 2), b = c(0, 4, 0),
                          selected = c(FALSE, TRUE, TRUE)),
               ignore_attr = TRUE)
  expect_identical(table$unit[table$selected], s$selected_units)

  chosen <- map_selected_units(s)
  expect_s3_class(chosen, "sf")
  expect_identical(sf::st_drop_geometry(chosen)[c("unit", "parcel_id",
                                                  "cost")],
                   data.frame(unit = c(2L, 4L), parcel_id = c("P-18", NA),
                              cost = c(25, 9.5)))
  expect_s4_class(map_selected_units(s, as = "polygons"), "SpatVector")

  gpkg <- tempfile(fileext = ".gpkg")
  on.exit(unlink(gpkg), add = TRUE)
  app_write_gpkg(s, gpkg)
  written <- sf::st_drop_geometry(sf::st_read(gpkg, layer = "chosen_units",
                                              quiet = TRUE))
  expect_identical(written$parcel_id, c("P-18", NA))
  expect_equal(written[c("cost", "area", "a", "b")],
               data.frame(cost = c(25, 9.5), area = c(4, 3), a = c(1, 2),
                          b = c(4, 0)))
})

test_that("units and decision areas may be files; a missing or unreadable one is refused by its name", {
  skip_if_not_installed("terra")
  skip_if_not_installed("sf")
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  fields_file <- file.path(dir, "fields.gpkg")
  sf::st_write(sf::st_as_sf(grid_fields()), fields_file, quiet = TRUE)
  zones_file <- file.path(dir, "zones.tif")
  terra::writeRaster(grid_zones(), zones_file)
  north_file <- file.path(dir, "north.shp")
  sf::st_write(sf::st_as_sf(grid_fields()[1]), north_file, quiet = TRUE)

  from_files <- grid_inputs(units = list(field = fields_file, block = 2,
                                         zone = zones_file))
  from_objects <- grid_inputs()
  for (element in c("cover_by_atom", "units")) {
    expect_identical(from_files[[element]], from_objects[[element]])
  }
  solver <- test_solvers()[[1]]
  expect_identical(
    plan_multiscale(from_objects, solver, locked_in = north_file,
                    protected = north_file)$decisions[c("locked_in",
                                                        "protected")],
    plan_multiscale(from_objects, solver, locked_in = grid_fields()[1],
                    protected = grid_fields()[1])$decisions[c("locked_in",
                                                              "protected")])

  unreadable <- file.path(dir, "notes.gpkg")
  writeLines("not a GeoPackage", unreadable)
  cases <- list(
    list(quote(grid_inputs(units = list(field = file.path(dir, "gone.gpkg")))),
         "units$field names the file \"gone.gpkg\", which does not exist."),
    list(quote(grid_inputs(units = list(field = unreadable))),
         "units$field names the file \"notes.gpkg\", which terra cannot read as polygons."),
    list(quote(plan_multiscale(from_objects, solver,
                               excluded = file.path(dir, "gone.tif"))),
         "excluded names the file \"gone.tif\", which does not exist.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 class = "quorvel_input_error")
  }
})

test_that("plot() of inputs maps cost, features and units, to a file too", {
  skip_if_not_installed("terra")
  x <- grid_inputs()
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file), add = TRUE)
  expect_identical(withVisible(plot(x, file = file, width = 900)),
                   list(value = x, visible = FALSE))
  expect_identical(png_size(file)[["width"]], 900)

  plain <- multiscale_inputs(c(1, 2), list(1, 2), matrix(c(1, 1), 2),
                             targets = 1, target_type = "absolute")
  expect_error(plot(plain),
               "plot() draws inputs made by spatial_multiscale_inputs() or a simulator: x has no atom grid.",
               fixed = TRUE, class = "quorvel_input_error")
})
