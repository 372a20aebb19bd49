# simulate_multiscale_landscape(): the caller's random numbers and sizes it
# cannot hold.

test_that("a seed leaves the caller's random number stream as it was", {
  env <- globalenv()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = env)
  on.exit(if (had_seed) assign(".Random.seed", saved, envir = env) else
    if (exists(".Random.seed", envir = env)) rm(".Random.seed", envir = env))

  set.seed(5)
  expected <- stats::runif(3)
  set.seed(5)
  first <- stats::runif(1)
  x <- simulate_multiscale_landscape(nrow = 4, ncol = 4, seed = 1)
  expect_identical(c(first, stats::runif(2)), expected)
  expect_identical(simulate_multiscale_landscape(nrow = 4, ncol = 4,
                                                 seed = 1), x)

  # With no stream yet, none is left behind, so the next draw is seeded
  # from the clock as it would have been.
  rm(".Random.seed", envir = env)
  simulate_multiscale_landscape(nrow = 4, ncol = 4, seed = 1)
  expect_false(exists(".Random.seed", envir = env, inherits = FALSE))

  # The seed alone makes the landscape, whatever generator the session
  # uses (parallel work leaves L'Ecuyer-CMRG behind), and the session keeps
  # its generator.
  kind <- RNGkind()
  RNGkind("L'Ecuyer-CMRG")
  set.seed(5)
  stream <- .Random.seed
  expect_identical(simulate_multiscale_landscape(nrow = 4, ncol = 4,
                                                 seed = 1), x)
  expect_identical(.Random.seed, stream)
  expect_identical(RNGkind()[1], "L'Ecuyer-CMRG")
  do.call(RNGkind, as.list(kind))

  # A landscape made without a seed draws from the stream, as any draw does.
  set.seed(5)
  stats::runif(1)
  simulate_multiscale_landscape(nrow = 4, ncol = 4)
  expect_false(identical(stats::runif(2), expected[2:3]))
})

test_that("sizes beyond what R can hold are refused at once, naming the argument", {
  cases <- list(
    list(list(number_of_features = .Machine$integer.max),
         "number_of_features is too large for a 12 x 12 grid: 309,237,645,168 amounts, more than 2,147,483,647; use at most 14,913,080 features here."),
    list(list(nrow = 1e5, ncol = 1e5),
         "nrow and ncol make 10,000,000,000 atoms, more than 2,147,483,647: use a smaller grid."),
    list(list(number_of_features = 1e12),
         "number_of_features must be at most 2,147,483,647, not 1,000,000,000,000."),
    list(list(nrow = 40000, ncol = 40000, number_of_features = 1,
              block_sizes = 2:3),
         "block_sizes has too many scales for a 40000 x 40000 grid: 3,200,000,000 covers, more than 2,147,483,647."),
    list(list(seed = "seven"),
         "seed must be NULL or a whole number (got character)."),
    list(list(seed = 1.5),
         "seed must be NULL or a whole number (got 1.5).")
  )
  for (case in cases) {
    error <- tryCatch(do.call(simulate_multiscale_landscape, case[[1]]),
                      quorvel_input_error = function(e) e)
    expect_s3_class(error, "quorvel_input_error")
    expect_identical(conditionMessage(error), case[[2]])
  }
})

test_that("both simulators' landscapes are rasters of atoms, whose plans map on their grid", {
  skip_if_not_installed("terra")
  landscapes <- list(
    blocks = simulate_multiscale_landscape(5, 7, seed = 1),
    irregular = simulate_irregular_landscape(5, 7, unit_sizes = c(4, 12),
                                             number_of_features = 2,
                                             seed = 1)
  )
  for (name in names(landscapes)) {
    x <- landscapes[[name]]
    grid <- atom_grid(x)
    expect_identical(c(terra::nrow(grid), terra::ncol(grid)), c(5, 7),
                     label = name)
    expect_identical(as.vector(terra::ext(grid)), c(0, 7, 0, 5),
                     ignore_attr = TRUE, label = name)
    # Atom a lies in row (a - 1) %% nrow + 1 and column (a - 1) %/% nrow + 1.
    atoms <- rep(NA_real_, 35)
    atoms[x$atom_cells] <- seq_len(35)
    expect_identical(terra::as.matrix(terra::setValues(grid, atoms),
                                      wide = TRUE),
                     matrix(as.numeric(1:35), 5, 7), label = name)

    plan <- plan_multiscale(x, test_solvers()[[1]])
    expect_identical(terra::as.matrix(map_covered_atoms(plan), wide = TRUE),
                     matrix(as.numeric(plan$atom_values > 0.5), 5, 7),
                     label = name)
    # Each chosen unit's polygon is its atoms' cells, of 1 x 1 each.
    chosen <- map_selected_units(plan)
    expect_identical(chosen$unit, sort(plan$selected_units), label = name)
    atoms_per_unit <- tabulate(unlist(x$cover_by_atom),
                               x$problem$number_of_planning_units)
    expect_equal(terra::expanse(chosen, transform = FALSE),
                 atoms_per_unit[chosen$unit], label = name)
    layers <- map_selected_units(plan, as = "raster")
    expect_identical(terra::nlyr(layers), 2, label = name)
    held <- !is.na(terra::values(layers, mat = TRUE))
    expect_identical(held[x$atom_cells, 1] | held[x$atom_cells, 2],
                     plan$atom_values > 0.5, label = name)
  }
})
