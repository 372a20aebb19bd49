# Decisions on inputs made from rasters and polygons: the boundary the
# raster gives, and units locked or atoms marked by an area.

# A 4 x 4 grid of unit cells, costs rising from the top left; one feature
# of 1 on every cell; units are the four 2 x 2 blocks (numbered row by row
# from the top left: 1 2 / 3 4).
block_inputs <- function(target = 0.25) {
  cost <- terra::rast(nrows = 4, ncols = 4, xmin = 0, xmax = 4, ymin = 0,
                      ymax = 4, crs = "EPSG:3857", vals = 1:16)
  features <- cost > 0
  names(features) <- "habitat"
  spatial_multiscale_inputs(cost, features, units = list(block = 2),
                            targets = target, target_type = "proportion")
}

test_that("the boundary of raster atoms is their rook edges, for cells of any shape", {
  skip_if_not_installed("terra")
  # 2 x 2 cells, 2 wide and 1 high; the bottom right cell is not an atom.
  cost <- terra::rast(nrows = 2, ncols = 2, xmin = 0, xmax = 4, ymin = 0,
                      ymax = 2, crs = "EPSG:3857", vals = c(1, 1, 1, NA))
  x <- spatial_multiscale_inputs(cost, cost, units = list(block = 1),
                                 targets = 0.5, target_type = "proportion")
  # Atom 1 shares its right edge (1 high) with atom 2 and its bottom edge
  # (2 wide) with atom 3; each cell's perimeter is 6.
  expect_equal(as.matrix(x$boundary),
               rbind(c(3, 1, 2), c(1, 5, 0), c(2, 0, 4)))
  expect_identical(Quorvel:::boundary_length(x$boundary, c(TRUE, TRUE, TRUE), TRUE), 12)
  expect_identical(Quorvel:::boundary_length(x$boundary, c(TRUE, FALSE, TRUE), FALSE), 1)

  # On a lon/lat raster, lengths in metres: two cells of 1 degree, one
  # above the other, from the equator; widths shrink with the latitude.
  cost <- terra::rast(nrows = 2, ncols = 1, xmin = 0, xmax = 1, ymin = 0,
                      ymax = 2, crs = "EPSG:4326", vals = c(1, 1))
  x <- suppressWarnings(spatial_multiscale_inputs(
    cost, cost, units = list(block = 1), targets = 0.5,
    target_type = "proportion"))
  degree <- 6371008.8 * pi / 180
  width <- function(latitude) degree * cos(latitude * pi / 180)
  expect_equal(as.matrix(x$boundary),
               rbind(c(width(2) + 2 * degree, width(1)),
                     c(width(1), width(0) + 2 * degree)))
})

test_that("areas lock the units with enough of their atoms inside, and mark atoms", {
  skip_if_not_installed("terra")
  skip_if_not_installed("sf")
  x <- block_inputs()
  solver <- test_solvers()[[1]]
  # The left column of cells: half of blocks 1 and 3.
  left <- terra::vect("POLYGON ((0 0, 1 0, 1 4, 0 4, 0 0))", crs = "EPSG:3857")
  plan <- plan_multiscale(x, solver, locked_out = left)
  expect_identical(plan$decisions$locked_out, c(1L, 3L))
  expect_identical(plan$selected_units, 2L)
  plan <- plan_multiscale(x, solver, locked_out = sf::st_as_sf(left),
                          lock_share = 0.75)
  expect_identical(plan$decisions$locked_out, integer(0))
  expect_identical(plan$selected_units, 1L)

  # A raster marks the atoms on cells other than NA and 0: cells 15 and 16
  # (atoms 15 and 16) already protected, the road on cells 1 and 5 kept out.
  reserve <- terra::rast(atom_grid(x), vals = c(rep(NA, 14), 1, 1))
  road <- terra::vect("LINESTRING (0.5 4, 0.5 2)", crs = "EPSG:3857")
  road <- terra::buffer(road, 0.1)
  plan <- plan_multiscale(x, solver, protected = reserve, excluded = road,
                          locked_in = 4)
  expect_identical(plan$decisions$protected, 15:16)
  expect_identical(plan$decisions$excluded, c(1L, 5L))
  expect_identical(plan$decisions$locked_out, 1L)
  expect_identical(plan$selected_units, 4L)
  expect_identical(plan$features$held_protected, 2)
  # Block 4 (atoms 11, 12, 15, 16): 11 + 12 new, 15 + 16 already protected.
  expect_identical(plan$cost, 11 + 12 + 15 + 16)
  expect_identical(plan$features$held, 4)

  expect_error(plan_multiscale(x, solver, protected = c(reserve, reserve)),
               "protected must be a raster with one layer, not 2.",
               fixed = TRUE, class = "quorvel_input_error")
  expect_error(plan_multiscale(x, solver, locked_in = terra::vect("POINT (1 1)")),
               "locked_in must be polygons, not points.",
               fixed = TRUE, class = "quorvel_input_error")
})

test_that("an empty layer of polygons locks and marks nothing", {
  skip_if_not_installed("terra")
  skip_if_not_installed("sf")
  x <- block_inputs()
  solver <- test_solvers()[[1]]
  plain <- plan_multiscale(x, solver)
  left <- terra::vect("POLYGON ((0 0, 1 0, 1 4, 0 4, 0 0))", crs = "EPSG:3857")
  layers <- list(terra = left[0], sf = sf::st_as_sf(left)[0, ])
  for (layer in names(layers)) {
    for (decision in c("locked_in", "locked_out", "protected", "excluded")) {
      args <- stats::setNames(list(layers[[layer]]), decision)
      expect_silent(plan <- do.call(plan_multiscale, c(list(x, solver), args)))
      label <- paste(layer, decision)
      expect_identical(plan$selected_units, plain$selected_units, label = label)
      expect_identical(plan$decisions[[decision]], integer(0), label = label)
    }
  }
})

test_that("an area with no or another coordinate reference system is refused saying what to do", {
  skip_if_not_installed("terra")
  x <- block_inputs()
  solver <- test_solvers()[[1]]
  left <- terra::vect("POLYGON ((0 0, 1 0, 1 4, 0 4, 0 0))")
  grid <- terra::rast(atom_grid(x), vals = 1)
  terra::crs(grid) <- ""
  cases <- list(
    list(list(locked_in = left),
         "locked_in has no coordinate reference system, while the atom grid has one: set it, e.g. with terra::crs(locked_in) <- terra::crs(atom_grid(x)), when it is in the same one."),
    list(list(protected = grid),
         "protected has no coordinate reference system, while the atom grid has one: set it, e.g. with terra::crs(protected) <- terra::crs(atom_grid(x)), when it is in the same one."),
    list(list(excluded = terra::project(terra::rast(atom_grid(x), vals = 1),
                                        "EPSG:4326")),
         "excluded must have the same coordinate reference system as the atom grid: project it onto the atom grid, e.g. with terra::project().")
  )
  for (case in cases) {
    expect_error(do.call(plan_multiscale, c(list(x, solver), case[[1]])),
                 case[[2]], fixed = TRUE, class = "quorvel_input_error")
  }
})

test_that("a larger penalty buys a shorter boundary at a higher cost, merged or not", {
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 4)
  test_solvers()
  # Proven optima, so that plans compare exactly.
  solver <- solver_highs(gap = 0)
  tradeoff <- boundary_tradeoff(x, penalties = c(0, 0.5, 2, 8), solver = solver)
  expect_named(tradeoff, c("penalty", "cost", "boundary", "objective",
                           "status", "gap", "proven", "units", "found_with",
                           "seconds"))
  expect_identical(tradeoff$status, rep("optimal", 4))
  expect_true(all(diff(tradeoff$boundary) <= 1e-9))
  expect_true(all(diff(tradeoff$cost) >= -1e-9))
  expect_lt(tradeoff$boundary[4], tradeoff$boundary[1])
  plans <- attr(tradeoff, "plans")
  for (k in seq_along(plans)) {
    covered <- plans[[k]]$atom_values > 0.5
    expect_equal(tradeoff$cost[k], sum(x$atom_costs[covered]))
    expect_equal(tradeoff$boundary[k],
                 boundary_by_pairs(x$boundary, covered, TRUE))
    expect_equal(tradeoff$objective[k],
                 tradeoff$cost[k] + tradeoff$penalty[k] * tradeoff$boundary[k])
  }
  unmerged <- plan_multiscale(x, solver, penalty = 2, merge = FALSE)
  expect_equal(unmerged$objective, tradeoff$objective[3], tolerance = 1e-9)

  # Without penalties, from none, with the unpenalised plan's cost per
  # unit of boundary among them.
  chosen <- boundary_tradeoff(x, solver = solver)
  ratio <- chosen$cost[1] / chosen$boundary[1]
  expect_identical(chosen$penalty[1], 0)
  expect_true(signif(ratio, 2) %in% chosen$penalty)
  expect_false(is.unsorted(chosen$penalty))
  expect_input_error(boundary_tradeoff(x, penalty = 1),
                     "boundary_tradeoff() sets penalty itself: give the penalties to compare in penalties.")
})

# Decisions given as areas, in each form plan_multiscale() takes: polygons
# (terra or sf, with a lock_share) and a raster on the atom grid.
area_decisions <- function(x) {
  left <- terra::vect("POLYGON ((0 0, 1 0, 1 4, 0 4, 0 0))", crs = "EPSG:3857")
  road <- terra::buffer(terra::vect("LINESTRING (0.5 4, 0.5 2)",
                                    crs = "EPSG:3857"), 0.1)
  list(
    polygons = list(locked_out = left),
    sf_with_share = list(locked_out = sf::st_as_sf(left), lock_share = 0.75),
    raster_and_road = list(protected = terra::rast(atom_grid(x),
                                                   vals = c(rep(NA, 14), 1, 1)),
                           excluded = road, locked_in = 4)
  )
}

test_that("scenarios, alternatives and replacement costs take decisions as areas", {
  # An area in a scenario's list column used to fail ("invalid 'y' type in
  # 'x && y'").
  skip_if_not_installed("terra")
  skip_if_not_installed("sf")
  x <- block_inputs()
  solver <- test_solvers()[[1]]
  forms <- area_decisions(x)
  scenarios <- data.frame(name = names(forms))
  for (argument in unique(unlist(lapply(forms, names)))) {
    scenarios[[argument]] <- unname(lapply(forms, `[[`, argument))
  }
  run <- run_scenarios(x, scenarios, solver)
  for (form in names(forms)) {
    direct <- do.call(plan_multiscale, c(list(x, solver), forms[[form]]))
    chosen <- direct[c("selected_units", "decisions", "cost")]
    expect_identical(run$plans[[form]][names(chosen)], chosen, label = form)
    portfolio <- do.call(alternative_plans,
                         c(list(x, n = 1, solver = solver), forms[[form]]))
    expect_identical(portfolio$plans[[1]][names(chosen)], chosen, label = form)
    importance <- do.call(replacement_costs, c(list(x, solver), forms[[form]]))
    expect_identical(importance$plan[names(chosen)], chosen, label = form)
  }
  expect_identical(run$plans$polygons$decisions$locked_out, c(1L, 3L))
  expect_identical(run$plans$sf_with_share$decisions$locked_out, integer(0))
  expect_identical(run$plans$raster_and_road$decisions$protected, 15:16)
})

test_that("a resumed run of spatial inputs made anew reads its plans back", {
  # The atom grid is in the digest by its extent, size and coordinate
  # system, not by the raster's pointer, which differs every time.
  skip_if_not_installed("terra")
  skip_if_not_installed("sf")
  solver <- test_solvers()[[1]]
  forms <- area_decisions(block_inputs())
  scenarios <- data.frame(name = c("plain", "polygons"))
  scenarios$locked_out <- list(NULL, forms$polygons$locked_out)
  dir <- tempfile("quorvel-resume-")
  on.exit(unlink(dir, recursive = TRUE))
  first <- run_scenarios(block_inputs(), scenarios, solver, dir = dir)
  again <- run_scenarios(block_inputs(), scenarios, solver, dir = dir)
  expect_identical(again$results$resumed, c(TRUE, TRUE))
  expect_identical(lapply(again$plans, `[[`, "selected_units"),
                   lapply(first$plans, `[[`, "selected_units"))
})

test_that("decisions as areas reach multisession workers", {
  # terra objects do not cross processes: a worker read a raster or
  # polygons as "NULL value passed as symbol address".
  skip_if_not_installed("terra")
  skip_if_not_installed("future.apply")
  x <- block_inputs()
  solver <- test_solvers()[[1]]
  decisions <- area_decisions(x)$raster_and_road[c("protected", "excluded")]
  costs <- function() {
    importance <- do.call(replacement_costs, c(list(x, solver), decisions))
    importance$units[c("unit", "replacement_cost", "status")]
  }
  sequential <- costs()
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  expect_identical(costs(), sequential)
  expect_gt(nrow(sequential), 0)
})
