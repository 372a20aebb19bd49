# set_targets(): new targets on inputs already made, stored as the inputs
# functions store them.

# Three atoms, two units; "heath" 3 in all, "fen" 1.5.
targets_inputs <- function(targets = c(2, 1), target_type = "absolute", ...) {
  multiscale_inputs(
    atom_costs = c(5, 6, 7), cover_by_atom = list(1, c(1, 2), 2),
    feature_atom_matrix = matrix(c(2, 0, 1, 0, 1.5, 0), ncol = 2,
                                 dimnames = list(NULL, c("heath", "fen"))),
    targets = targets, target_type = target_type, ...
  )
}

test_that("inputs given new targets are the inputs made with them", {
  start <- targets_inputs(target_sense = c("<=", "="))
  kept <- start
  cases <- list(
    list(targets = 0.5, type = "proportion"),
    list(targets = c(fen = 1, heath = 0.2), type = "proportion"),
    list(targets = c(3, 0.5), type = "absolute"),
    list(targets = c(fen = 2, heath = 1), type = "absolute",
         sense = c(fen = ">=", heath = "<=")),
    list(targets = 1, type = "absolute", sense = "=")
  )
  for (case in cases) {
    label <- paste(deparse(case), collapse = "")
    sense <- if (is.null(case$sense)) start$targets$sense else case$sense
    made <- targets_inputs(case$targets, case$type, target_sense = sense)
    set <- if (is.null(case$sense)) {
      set_targets(start, case$targets, case$type)
    } else {
      set_targets(start, case$targets, case$type, target_sense = case$sense)
    }
    expect_identical(set, made, label = label)
    expect_identical(set$features$target, set$targets$value, label = label)
  }
  # Proportions are of each feature's total, amounts as given.
  expect_identical(set_targets(start, c(0.5, 1), "proportion")$targets$value,
                   c(1.5, 1.5))
  expect_identical(set_targets(start, c(0.5, 1), "absolute")$targets$value,
                   c(0.5, 1))
  expect_identical(start, kept)
})

test_that("a simulated landscape given new targets is the one simulated with them", {
  x <- simulate_multiscale_landscape(6, 6, number_of_features = 3, seed = 2)
  expect_identical(
    set_targets(x, c(0.1, 0.4, 0.2), "proportion"),
    simulate_multiscale_landscape(6, 6, number_of_features = 3,
                                  target_fraction = c(0.1, 0.4, 0.2), seed = 2)
  )
})

test_that("proportions of all cells are of the whole raster, as spatial inputs make them", {
  skip_if_not_installed("terra")
  grid <- terra::rast(nrows = 2, ncols = 2, xmin = 0, xmax = 2, ymin = 0,
                      ymax = 2, crs = "EPSG:3857")
  cost <- terra::setValues(grid, c(1, 2, NA, 4))
  # "a" has 3 of its 10 on the cell with no cost.
  features <- c(terra::setValues(grid, c(1, 2, 3, 4)),
                terra::setValues(grid, c(1, 1, 0, 1)))
  names(features) <- c("a", "b")
  inputs <- function(...) {
    suppressMessages(spatial_multiscale_inputs(cost, features, units = 1,
                                               target_type = "proportion", ...))
  }
  atoms <- inputs(targets = 0.9)
  all_cells <- inputs(targets = c(b = 0.5, a = 0.6), proportion_of = "all_cells")
  expect_equal(all_cells$targets$value, c(0.6 * 10, 0.5 * 3))
  expect_identical(set_targets(atoms, c(b = 0.5, a = 0.6), "proportion",
                               proportion_of = "all_cells"),
                   all_cells)
  expect_identical(set_targets(all_cells, 0.9, "proportion"), atoms)
})

test_that("bad targets are refused with the inputs functions' messages", {
  x <- targets_inputs()
  refused <- function(expr, message) {
    expect_error(expr, message, fixed = TRUE, class = "quorvel_input_error")
  }
  refused(set_targets(x, c(0.5, 1.2), "proportion"),
          "targets must be proportions between 0 and 1 when target_type is \"proportion\": the target of feature \"fen\" is 1.2.")
  refused(set_targets(x, c(1, NA), "absolute"),
          "targets must be finite numbers: the target of feature \"fen\" is NA.")
  refused(set_targets(x, "1", "absolute"),
          "targets must be a numeric vector with one target per feature (got character).")
  refused(set_targets(x, c(1, 2, 3), "absolute"),
          "targets must have one value per feature (2) or a single value, not 3.")
  refused(set_targets(x, c(heath = 1, bog = 2), "absolute"),
          "targets names a feature that does not exist: \"bog\" (features: \"heath\", \"fen\").")
  refused(set_targets(x, 1, "absolute", target_sense = c(">=", ">")),
          "target_sense must hold \">=\", \"<=\" or \"=\": the sense of feature \"fen\" is \">\".")
  refused(set_targets(x, 1),
          "target_type must be given: \"proportion\" (targets are fractions of each feature's total amount) or \"absolute\" (targets are amounts).")
  refused(set_targets(x, 1, "share"),
          "target_type must be one of \"proportion\", \"absolute\".")
  refused(set_targets(x, 0.5, "proportion", proportion_of = "all_cells"),
          "proportion_of = \"all_cells\" needs x$features$total_all_cells, which spatial_multiscale_inputs() makes.")
  refused(set_targets(list(), 1, "absolute"),
          "x must be planning inputs, such as multiscale_inputs() makes (got list).")
})
