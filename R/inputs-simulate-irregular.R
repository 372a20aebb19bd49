#' Simulate a landscape with irregular planning units
#'
#' Makes the inputs of [multiscale_atom_min_set_model()] and
#' [plan_multiscale()] for a landscape whose planning units are irregular,
#' like hexagons, parcels or catchments: at each scale, every atom belongs
#' to the nearest of a set of seeds scattered over the grid (a Voronoi
#' partition), and the scales do not nest. It is made for landscapes from
#' a few thousand to millions of atoms: a million atoms with three scales
#' and 20 features take a few seconds.
#'
#' Atoms are the cells of an `nrow` x `ncol` grid, numbered column by column
#' as in an R matrix (atom `a` lies in row `(a - 1) %% nrow + 1` and column
#' `(a - 1) %/% nrow + 1`), as in [simulate_multiscale_landscape()]. For a
#' scale of mean unit size `s` atoms, the grid is cut into a lattice of
#' cells of about `sqrt(s)` x `sqrt(s)` atoms, one seed is placed uniformly
#' at random in each cell, and each atom goes to its nearest seed; since a
#' seed lies in its own cell, the nearest one is always among the 5 x 5
#' cells around the atom's, so the partition costs a few vector operations
#' per scale. A seed nearest to no atom makes no unit. Units are numbered
#' scale by scale, in the order of `unit_sizes`; every atom is covered by
#' one unit per scale.
#'
#' Atom costs are a smooth random field (a few hills and valleys over the
#' grid) between 1 and 5, times multiplicative noise. Each feature is a
#' smooth random field of its own correlation length, times noise. With
#' `amounts = "patchy"` (the default) it is set to 0 on the share
#' `zero_fraction` of the atoms where it is lowest, so the feature matrix
#' is sparse, like species ranges. With `amounts = "dense"` every feature is
#' above 0 on every atom, like the suitability a species distribution model
#' gives: a logistic curve of its field (centred at a random level, so some
#' features are common and others rare), times noise, at most 1; the
#' matrix then stores `nrow * ncol * number_of_features` amounts. Targets are `target_fraction` of each
#' feature's total. The base problem is [multiscale_inputs()]'s default: no
#' rows, one binary column per unit, with each unit's cost (the summed
#' costs of its atoms) in `obj`.
#'
#' When `seed` is given, the landscape depends on it alone, and the
#' caller's random number stream is left as it was.
#'
#' @param nrow,ncol Number of rows and columns of atoms in the grid.
#' @param unit_sizes Mean size, in atoms, of the planning units of each
#'   scale (one number per scale, at least 1).
#' @param number_of_features Number of features.
#' @param target_fraction Target of each feature as a fraction of its total
#'   amount (recycled to `number_of_features`).
#' @param zero_fraction Share of the atoms on which each feature is absent
#'   (`amounts = "patchy"`); with `amounts = "dense"` it must be 0 or left
#'   out.
#' @param amounts `"patchy"`: each feature absent from `zero_fraction` of
#'   the atoms; `"dense"`: every feature above 0 on every atom, smoothly
#'   varying.
#' @param seed If not `NULL`, the seed of the random numbers (drawn with
#'   R's default generators, whatever `RNGkind()` the session uses), so
#'   that the same landscape is made each time.
#'
#' @return A list of class `"multiscale_inputs"` with the five inputs of
#'   [multiscale_atom_min_set_model()]
#'   (`problem`, `targets`, `atom_costs`, `cover_by_atom`,
#'   `feature_atom_matrix`, as [simulate_multiscale_landscape()] gives
#'   them) and
#' \describe{
#'   \item{`grid`}{The atom grid: list with `nrow`, `ncol`, `extent`
#'     (xmin, xmax, ymin, ymax) and `crs`, cells of 1 x 1 (see
#'     [atom_grid()], which makes it a `SpatRaster`).}
#'   \item{`atom_cells`}{Integer: the cell of each atom in the grid, whose
#'     cells are numbered row by row from the top left (as in \pkg{terra}).}
#'   \item{`boundary`}{The edges between atoms (rook neighbours, sides of
#'     length 1), for a compactness penalty in [plan_multiscale()].}
#'   \item{`atoms`}{Data frame with one row per atom: `atom`, `row`, `col`,
#'     `cost`.}
#'   \item{`units`}{Data frame with one row per planning unit: `unit`,
#'     `scale` (its position in `unit_sizes`), `atoms` (how many atoms it
#'     covers) and `cost` (the summed costs of its atoms).}
#'   \item{`features`}{Data frame with one row per feature: `feature`,
#'     `name`, `total` amount and `target`.}
#' }
#'
#' @seealso [simulate_multiscale_landscape()], [plan_multiscale()].
#' @export
#' @examples
#' x <- simulate_irregular_landscape(40, 40, unit_sizes = c(20, 150),
#'                                   number_of_features = 3, seed = 1)
#' table(x$units$scale)
#' summary(x$units$atoms)
#' # The units of the finer scale, and the first feature
#' first_scale <- vapply(x$cover_by_atom, `[`, integer(1), 1L)
#' op <- par(mfrow = c(1, 2))
#' image(matrix(first_scale %% 7, x$grid$nrow), main = "units")
#' image(matrix(x$feature_atom_matrix[, 1], x$grid$nrow), main = "feature 1")
#' par(op)
#' if (requireNamespace("highs", quietly = TRUE)) {
#'   plan <- plan_multiscale(x, solver_highs(gap = 0.01, time_limit = 20))
#'   plan
#' }
simulate_irregular_landscape <- function(nrow = 100, ncol = 100,
                                         unit_sizes = c(50, 500, 5000),
                                         number_of_features = 20,
                                         target_fraction = 0.3,
                                         zero_fraction = 0.6,
                                         seed = NULL,
                                         amounts = c("patchy", "dense")) {
  nrow <- checked_count(nrow, "nrow")
  ncol <- checked_count(ncol, "ncol")
  number_of_features <- checked_count(number_of_features,
                                      "number_of_features")
  if (!is.numeric(unit_sizes) || length(unit_sizes) < 1L ||
      anyNA(unit_sizes) || any(!is.finite(unit_sizes)) ||
      any(unit_sizes < 1)) {
    input_error("unit_sizes must hold at least one mean unit size of at ",
                "least 1 atom.")
  }
  check_fractions(target_fraction, "target_fraction")
  check_fractions(zero_fraction, "zero_fraction")
  check_share(zero_fraction, "zero_fraction", "one number from 0 to below 1",
              below = TRUE)
  amounts <- match_choice(amounts, "amounts", c("patchy", "dense"))
  if (amounts == "dense" && !missing(zero_fraction) && zero_fraction > 0) {
    input_error("zero_fraction must be 0 with amounts = \"dense\": every ",
                "feature is then above 0 on every atom.")
  }
  if (amounts == "dense" &&
      as.double(nrow) * ncol * number_of_features > .Machine$integer.max) {
    input_error("nrow * ncol * number_of_features must be at most ",
                .Machine$integer.max, " with amounts = \"dense\" (one ",
                "stored amount each).")
  }
  target_fraction <- rep_len(target_fraction, number_of_features)
  if (!is.null(seed)) {
    restore <- saved_random_stream()
    on.exit(restore(), add = TRUE)
    seed_landscape(seed)
  }

  n <- nrow * ncol
  atom_row <- rep(seq_len(nrow), times = ncol)
  atom_col <- rep(seq_len(ncol), each = nrow)

  cover <- matrix(0L, n, length(unit_sizes))
  scale_of_unit <- integer(0)
  for (s in seq_along(unit_sizes)) {
    region <- nearest_lattice_seed(atom_row - 0.5, atom_col - 0.5,
                                   lattice_seeds(nrow, ncol, unit_sizes[s]))
    # Seeds nearest to no atom make no unit.
    region <- match(region, sort(unique(region)))
    cover[, s] <- length(scale_of_unit) + region
    scale_of_unit <- c(scale_of_unit, rep(s, max(region)))
  }
  npu <- length(scale_of_unit)

  side <- max(nrow, ncol)
  atom_costs <- round((1 + 4 * smooth_random_field(nrow, ncol, side / 3)) *
                        stats::runif(n, 0.8, 1.2), 3)

  feature_names <- sprintf("feature_%d", seq_len(number_of_features))
  feature_atom_matrix <- if (amounts == "dense") {
    dense_feature_amounts(nrow, ncol, number_of_features)
  } else {
    patchy_feature_amounts(nrow, ncol, number_of_features, zero_fraction)
  }
  feature_atom_matrix@Dimnames <- list(NULL, feature_names)

  # Every unit covers at least one atom, so the sums come in unit order.
  unit_cost <- as.numeric(rowsum(rep.int(atom_costs, length(unit_sizes)),
                                 as.vector(cover), reorder = TRUE))
  cover_by_atom <- atom_cover_list(cover)

  problem <- default_base_problem(npu, number_of_features)
  problem$obj <- unit_cost
  grid_landscape(
    problem, target_fraction, atom_costs, cover_by_atom, feature_atom_matrix,
    nrow, ncol, atom_row, atom_col,
    units = data.frame(unit = seq_len(npu), scale = scale_of_unit,
                       atoms = tabulate(as.vector(cover), npu),
                       cost = unit_cost),
    features = data.frame(name = feature_names, stringsAsFactors = FALSE)
  )
}

# Features absent from the share `zero_fraction` of the atoms: each is a
# smooth field times noise, held on the atoms where it is highest, scaled
# to at most 1. A dgCMatrix of atoms x features.
patchy_feature_amounts <- function(nrow, ncol, number_of_features,
                                   zero_fraction) {
  n <- nrow * ncol
  side <- max(nrow, ncol)
  kept <- n - as.integer(floor(zero_fraction * n))
  atoms <- vector("list", number_of_features)
  values <- vector("list", number_of_features)
  for (k in seq_len(number_of_features)) {
    length_scale <- side * stats::runif(1, 0.05, 0.3)
    value <- smooth_random_field(nrow, ncol, length_scale) *
      stats::runif(n, 0.5, 1.5)
    lowest_kept <- sort(value, partial = n - kept + 1L)[n - kept + 1L]
    where <- which(value >= lowest_kept & value > 0)
    atoms[[k]] <- where
    values[[k]] <- value[where] / max(value[where])
  }
  methods::new(
    "dgCMatrix", Dim = c(n, number_of_features),
    p = c(0L, cumsum(lengths(atoms))),
    i = unlist(atoms, use.names = FALSE) - 1L,
    x = unlist(values, use.names = FALSE)
  )
}

# Features above 0 on every atom, like a distribution model's
# suitability: a logistic curve of a smooth field, centred at a random
# level of it (a common or a rare feature), times noise, scaled to at
# most 1. The amounts are written in place into one vector, since at a
# million atoms and hundreds of features they are gigabytes.
dense_feature_amounts <- function(nrow, ncol, number_of_features) {
  n <- nrow * ncol
  side <- max(nrow, ncol)
  x <- numeric(as.double(n) * number_of_features)
  for (k in seq_len(number_of_features)) {
    length_scale <- side * stats::runif(1, 0.05, 0.3)
    centre <- stats::runif(1, 0.2, 0.8)
    value <- stats::plogis(10 * (smooth_random_field(nrow, ncol,
                                                     length_scale) - centre)) *
      stats::runif(n, 0.8, 1.2)
    x[(k - 1) * n + seq_len(n)] <- value / max(value)
  }
  methods::new(
    "dgCMatrix", Dim = c(n, number_of_features),
    p = as.integer(seq.int(0, by = n, length.out = number_of_features + 1L)),
    i = rep.int(seq.int(0L, n - 1L), number_of_features),
    x = x
  )
}

# A jittered lattice of seeds over an nrow x ncol grid whose cells hold
# about `size` atoms each: one seed uniformly placed in each cell, in
# matrices `y` and `x` of rows x cols cells.
lattice_seeds <- function(nrow, ncol, size) {
  rows <- max(1L, as.integer(round(nrow / sqrt(size))))
  cols <- max(1L, as.integer(round(ncol / sqrt(size))))
  height <- nrow / rows
  width <- ncol / cols
  list(height = height, width = width,
       y = matrix((seq_len(rows) - stats::runif(rows * cols)) * height,
                  rows, cols),
       x = matrix((rep(seq_len(cols), each = rows) -
                     stats::runif(rows * cols)) * width, rows, cols))
}

# For points (y, x), the number (position in the seed matrices) of the
# nearest seed of a lattice from lattice_seeds(). A seed lies in its own
# cell, so the one nearest to a point is at most sqrt(2) cells from it,
# and any seed three or more cells away in either direction is at least
# 2 cells from it: the 5 x 5 cells around the point's own hold the nearest
# seed. The lattice is padded with two rings of seeds infinitely far away,
# so every point looks at its 25 cells without a test for the edge.
nearest_lattice_seed <- function(y, x, seeds) {
  rows <- nrow(seeds$y)
  cols <- ncol(seeds$y)
  padded_rows <- rows + 4L
  seed_y <- matrix(Inf, padded_rows, cols + 4L)
  seed_x <- matrix(Inf, padded_rows, cols + 4L)
  seed_y[2L + seq_len(rows), 2L + seq_len(cols)] <- seeds$y
  seed_x[2L + seq_len(rows), 2L + seq_len(cols)] <- seeds$x
  # The padded position (0-based) of each point's own cell.
  own <- (pmin(as.integer(y %/% seeds$height), rows - 1L) + 2L) +
    (pmin(as.integer(x %/% seeds$width), cols - 1L) + 2L) * padded_rows
  best <- rep(Inf, length(y))
  nearest <- own
  for (dc in -2:2) {
    for (dr in -2:2) {
      seed <- own + (dr + dc * padded_rows) + 1L
      distance <- (y - seed_y[seed])^2 + (x - seed_x[seed])^2
      closer <- which(distance < best)
      best[closer] <- distance[closer]
      nearest[closer] <- seed[closer]
    }
  }
  # Back to the seed's position in the unpadded lattice.
  (nearest - 1L) %% padded_rows - 1L +
    ((nearest - 1L) %/% padded_rows - 2L) * rows
}

# A smooth random field in [0, 1] on the atoms of an nrow x ncol grid (in
# atom order, column by column): random values on a lattice of spacing
# `length_scale` atoms, interpolated bilinearly with a smoothstep (so the
# field has no creases), rescaled to [0, 1]. Interpolation along rows and
# along columns are two sparse weight matrices, so the whole field is one
# product of them with the lattice.
smooth_random_field <- function(nrow, ncol, length_scale) {
  length_scale <- max(length_scale, 1)
  weights <- function(count) {
    at <- (seq_len(count) - 0.5) / length_scale
    below <- floor(at)
    t <- at - below
    t <- t * t * (3 - 2 * t)
    Matrix::sparseMatrix(i = rep(seq_len(count), 2L),
                         j = c(below, below + 1) + 1,
                         x = c(1 - t, t), dims = c(count, max(below) + 2))
  }
  along_rows <- weights(nrow)
  along_cols <- weights(ncol)
  knots <- matrix(stats::runif(ncol(along_rows) * ncol(along_cols)),
                  ncol(along_rows))
  value <- as.vector(as.matrix(along_rows %*% knots %*%
                                 Matrix::t(along_cols)))
  span <- max(value) - min(value)
  if (span > 0) (value - min(value)) / span else value * 0
}

# The rows of an integer matrix as a list of integer vectors, one per row.
atom_cover_list <- function(cover) {
  n <- nrow(cover)
  rows <- structure(rep(seq_len(n), each = ncol(cover)),
                    levels = as.character(seq_len(n)), class = "factor")
  unname(split(as.vector(t(cover)), rows))
}

checked_count <- function(x, name, min = 1) {
  check_count(x, name, paste0("a whole number of at least ", min), min = min)
  as.integer(x)
}

check_fractions <- function(x, name) {
  if (!is.numeric(x) || length(x) < 1L || anyNA(x) || any(x < 0) ||
      any(x > 1)) {
    input_error(name, " must hold numbers between 0 and 1.")
  }
  invisible(x)
}
