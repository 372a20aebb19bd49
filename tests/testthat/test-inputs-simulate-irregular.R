# The irregular landscape: nearest-seed units at several scales.

test_that("each point goes to its nearest seed, as a search over all seeds finds", {
  set.seed(31)
  for (case in list(c(40, 30, 12), c(25, 25, 200), c(9, 50, 7), c(5, 5, 100))) {
    seeds <- lattice_seeds(case[1], case[2], case[3])
    y <- stats::runif(500, 0, case[1])
    x <- stats::runif(500, 0, case[2])
    nearest <- nearest_lattice_seed(y, x, seeds)
    brute <- vapply(seq_along(y), function(k) {
      which.min((y[k] - seeds$y)^2 + (x[k] - seeds$x)^2)
    }, integer(1))
    expect_identical(nearest, brute, label = paste(case, collapse = " x "))
  }
})

test_that("an irregular landscape has the inputs of a plan, one unit per scale for each atom", {
  x <- simulate_irregular_landscape(30, 40, unit_sizes = c(10, 60, 300),
                                    number_of_features = 4,
                                    target_fraction = c(0.3, 0.5),
                                    seed = 9)
  n <- 30 * 40
  npu <- x$problem$number_of_planning_units
  expect_identical(names(x)[1:5], c("problem", "targets", "atom_costs",
                                    "cover_by_atom", "feature_atom_matrix"))
  expect_identical(x$problem[setdiff(names(x$problem), "obj")],
                   default_base_problem(npu, 4)[setdiff(names(x$problem), "obj")])
  expect_identical(lengths(x$cover_by_atom), rep(3L, n))
  cover <- do.call(rbind, x$cover_by_atom)
  # Scales in order, every unit covering at least one atom, units numbered
  # without gaps.
  for (s in 1:3) {
    expect_true(all(x$units$scale[cover[, s]] == s))
  }
  expect_identical(sort(unique(as.vector(cover))), seq_len(npu))
  expect_identical(x$units$atoms, tabulate(as.vector(cover), npu))
  expect_equal(x$units$cost,
               vapply(seq_len(npu), function(u) {
                 sum(x$atom_costs[rowSums(cover == u) > 0])
               }, numeric(1)))
  expect_equal(x$problem$obj, x$units$cost)
  expect_equal(as.numeric(tapply(x$units$atoms, x$units$scale, mean)),
               c(10, 60, 300), tolerance = 0.25)

  amounts <- x$feature_atom_matrix
  expect_s4_class(amounts, "dgCMatrix")
  expect_identical(dim(amounts), c(1200L, 4L))
  expect_identical(colnames(amounts), x$features$name)
  expect_identical(unname(Matrix::colSums(amounts != 0)), rep(480L, 4))
  expect_true(all(amounts@x > 0))
  expect_equal(x$targets$value, c(0.3, 0.5, 0.3, 0.5) * Matrix::colSums(amounts),
               ignore_attr = TRUE)
  expect_identical(x$targets$sense, rep(">=", 4))
  expect_identical(x$atoms$cost, x$atom_costs)
  expect_true(all(x$atom_costs > 0))

  plan <- plan_multiscale(x, test_solvers()[[1]])
  expect_identical(plan$status, "optimal")
  expect_true(all(plan$features$met))
})

test_that("dense amounts put every feature on every atom, on the same units and costs", {
  patchy <- simulate_irregular_landscape(30, 20, c(10, 60), 3, seed = 4)
  dense <- simulate_irregular_landscape(30, 20, c(10, 60), 3, seed = 4,
                                        amounts = "dense")
  expect_identical(dense[c("cover_by_atom", "atom_costs", "units")],
                   patchy[c("cover_by_atom", "atom_costs", "units")])
  amounts <- dense$feature_atom_matrix
  expect_s4_class(amounts, "dgCMatrix")
  expect_identical(colnames(amounts), dense$features$name)
  expect_identical(length(amounts@x), 600L * 3L)
  expect_true(all(amounts@x > 0 & amounts@x <= 1))
  expect_equal(apply(as.matrix(amounts), 2, max), rep(1, 3), ignore_attr = TRUE)
  expect_equal(dense$targets$value, 0.3 * Matrix::colSums(amounts),
               ignore_attr = TRUE)
  # Smooth: neighbouring atoms differ far less than atoms drawn at random.
  grid <- matrix(as.matrix(amounts)[, 1], 30)
  expect_lt(mean(abs(diff(grid))), 0.5 * mean(abs(grid - sample(grid))))
})

test_that("a seed gives the same landscape and leaves the caller's stream as it was", {
  set.seed(5)
  before <- .Random.seed
  a <- simulate_irregular_landscape(20, 20, c(8, 40), 3, seed = 2)
  expect_identical(.Random.seed, before)
  b <- simulate_irregular_landscape(20, 20, c(8, 40), 3, seed = 2)
  expect_identical(a, b)
  expect_false(identical(
    a, simulate_irregular_landscape(20, 20, c(8, 40), 3, seed = 3)))
  # Without a seed the caller's stream is used and moves on.
  simulate_irregular_landscape(20, 20, c(8, 40), 3)
  expect_false(identical(.Random.seed, before))
  # A session without a stream yet is left without one.
  rm(".Random.seed", envir = globalenv())
  simulate_irregular_landscape(20, 20, c(8, 40), 3, seed = 2)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  set.seed(5)
})

test_that("the irregular landscape refuses arguments it cannot use", {
  cases <- list(
    list(list(nrow = 0), "nrow must be a whole number of at least 1."),
    list(list(unit_sizes = c(10, 0.5)),
         "unit_sizes must hold at least one mean unit size of at least 1 atom."),
    list(list(unit_sizes = numeric(0)),
         "unit_sizes must hold at least one mean unit size of at least 1 atom."),
    list(list(number_of_features = 2.5),
         "number_of_features must be a whole number of at least 1."),
    list(list(target_fraction = 1.5),
         "target_fraction must hold numbers between 0 and 1."),
    list(list(zero_fraction = 1),
         "zero_fraction must be one number from 0 to below 1."),
    list(list(amounts = "smooth"),
         "amounts must be one of \"patchy\", \"dense\"."),
    list(list(amounts = "dense", zero_fraction = 0.5),
         paste0("zero_fraction must be 0 with amounts = \"dense\": every ",
                "feature is then above 0 on every atom.")),
    list(list(nrow = 5e4, ncol = 5e4, amounts = "dense"),
         paste0("nrow * ncol * number_of_features must be at most ",
                "2147483647 with amounts = \"dense\" (one stored amount ",
                "each)."))
  )
  for (case in cases) {
    expect_error(do.call(simulate_irregular_landscape, case[[1]]), case[[2]],
                 fixed = TRUE, class = "quorvel_input_error")
  }
})

test_that("the irregular landscape carries its atom edges for a compactness penalty", {
  x <- simulate_irregular_landscape(nrow = 6, ncol = 5, unit_sizes = c(4, 12),
                                    number_of_features = 2, seed = 3)
  # A 6 x 5 grid has 6 * 4 + 5 * 5 = 49 inner edges of length 1, each
  # stored twice in the symmetric matrix, and an outer edge of 22.
  b <- x$boundary
  inner <- b - Matrix::Diagonal(x = Matrix::diag(b))
  expect_equal(sum(inner), 2 * 49)
  expect_equal(sum(Matrix::diag(b)), 22)
})
