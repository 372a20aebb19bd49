# Generates a benchmark instance of the multiscale atom min-set builder: a
# square grid of atoms, planning units at several block scales (so every atom
# is covered once per scale), features with amounts on a random share of the
# atoms, and a base problem with one "rij" row per feature over all units.
#
# The instance depends only on its arguments and the seed, so a fresh process
# can regenerate exactly the instance that another one timed.
make_instance <- function(side = 1000L, scales = c(10L, 50L), features = 100L,
                          density = 0.05, seed = 1L) {
  side <- as.integer(side)
  scales <- as.integer(scales)
  if (any(side %% scales != 0L)) {
    stop("the grid side must be a multiple of every block scale")
  }
  set.seed(seed)
  n <- side * side
  row <- rep(seq_len(side) - 1L, each = side)  # atom a = row * side + col
  col <- rep(seq_len(side) - 1L, times = side)

  # Planning units numbered scale by scale, row-major within a scale.
  unit_of_atom <- list()
  first_unit <- 0L
  for (s in scales) {
    blocks <- side %/% s
    unit_of_atom[[length(unit_of_atom) + 1L]] <-
      first_unit + (row %/% s) * blocks + col %/% s + 1L
    first_unit <- first_unit + blocks * blocks
  }
  units <- first_unit
  covers <- do.call(cbind, unit_of_atom)  # n x scales, 1-based units
  cover_by_atom <- lapply(seq_len(n), function(a) covers[a, ])

  atom_costs <- stats::runif(n, 1, 10)
  per_feature <- as.integer(round(density * n))
  atom <- unlist(lapply(seq_len(features), function(j) {
    sort(sample.int(n, per_feature))
  }))
  feature_atom_matrix <- methods::new(
    "dgCMatrix", Dim = c(n, as.integer(features)),
    p = as.integer(seq(0, by = per_feature, length.out = features + 1L)),
    i = atom - 1L, x = stats::runif(length(atom), 0.1, 5)
  )

  # Units x atoms incidence, to give the base problem its unit amounts and
  # costs.
  incidence <- Matrix::sparseMatrix(
    i = as.vector(covers), j = rep(seq_len(n), length(scales)), x = 1,
    dims = c(units, n)
  )
  rij <- as.matrix(incidence %*% feature_atom_matrix)  # units x features
  unit_costs <- as.vector(incidence %*% atom_costs)

  # The package's default problem, with one "rij" row per feature over the
  # units (rhs left empty) and the unit costs in obj.
  problem <- Quorvel:::default_base_problem(units, features)
  problem$A_i <- rep(seq_len(features) - 1L, each = units)
  problem$A_j <- rep(seq_len(units) - 1L, times = features)
  problem$A_x <- as.vector(rij)
  problem$obj <- unit_costs
  targets <- list(value = 0.3 * Matrix::colSums(feature_atom_matrix),
                  sense = rep(">=", features))
  list(problem = problem, targets = targets, atom_costs = atom_costs,
       cover_by_atom = cover_by_atom,
       feature_atom_matrix = feature_atom_matrix)
}

# Calls the native routine the way the package's R code does: through the
# wrapper Rcpp generates (R/RcppExports.R), without the R function's checks.
build_instance <- function(instance) {
  Quorvel:::rcpp_build_multiscale_atom_min_set_model(
    instance$problem, instance$targets, instance$atom_costs,
    instance$cover_by_atom, instance$feature_atom_matrix
  )
}
