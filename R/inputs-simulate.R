#' Simulate a small multiscale landscape
#'
#' Makes a realistic example of the inputs of
#' [multiscale_atom_min_set_model()]: a grid of atoms (fine cells), planning
#' units that are square blocks of atoms at two or more scales, features with
#' spatial patterns, atom costs, a base problem in the optimization problem
#' list format and feature targets.
#'
#' Atoms are the cells of an `nrow` x `ncol` grid, numbered column by column
#' as in an R matrix: atom `a` lies in row `(a - 1) %% nrow + 1` and column
#' `(a - 1) %/% nrow + 1`, so `matrix(values, nrow, ncol)` maps one value per
#' atom. For each block size `b` in `block_sizes`, the grid is tiled with
#' `b` x `b` blocks from its top left corner (blocks on the right and bottom
#' edges may be smaller); each block is one planning unit. Units are numbered
#' scale by scale in the order of `block_sizes`, and within a scale column of
#' blocks by column of blocks. Every atom is thus covered by one unit per
#' scale. Block sizes that do not divide each other (the default 2 and 3)
#' give scales whose units overlap partly, so that choosing between them
#' matters.
#'
#' Atom costs rise towards a randomly placed town (a smooth gradient with
#' some noise). Features are habitats with spatial patterns: most are made of
#' one to three hotspots (Gaussian bumps), every third one follows a gradient
#' across the grid; amounts below 5% of a feature's largest amount are set to
#' 0, so the feature matrix is sparse. The base problem has one row per
#' feature over the planning units (the amount of the feature in each unit,
#' with `rhs` empty so that the rows are neutral), the units' costs (the sum
#' of their atoms' costs) in `obj`, binary columns and
#' `compressed_formulation = TRUE`.
#'
#' @param nrow,ncol Number of rows and columns of atoms in the grid.
#' @param block_sizes Side lengths, in atoms, of the square planning units of
#'   each scale: at least two distinct whole numbers.
#' @param number_of_features Number of features.
#' @param target_fraction Target of each feature as a fraction of its total
#'   amount in the landscape (recycled to `number_of_features`).
#' @param seed If not `NULL`, a whole number: the landscape is drawn with
#'   `set.seed(seed)` and R's default generators (whatever `RNGkind()` the
#'   session uses), so that the same landscape is made each time, and the
#'   caller's random number generator and stream are restored afterwards
#'   (as if the function had drawn nothing). With `NULL`, the landscape is drawn from
#'   the current stream, which moves on.
#'
#' @return A list of class `"multiscale_inputs"` with the five inputs of
#'   [multiscale_atom_min_set_model()]:
#' \describe{
#'   \item{`problem`}{The base problem list (sixteen elements).}
#'   \item{`targets`}{List with `value` (target amounts) and `sense` (all
#'     `">="`).}
#'   \item{`atom_costs`}{Cost of each atom.}
#'   \item{`cover_by_atom`}{List: for each atom, the planning units covering
#'     it, one per scale (integer, 1-based).}
#'   \item{`feature_atom_matrix`}{`"dgCMatrix"` of feature amounts, atoms in
#'     rows, features in columns.}
#' }
#' and the geometry to draw maps:
#' \describe{
#'   \item{`grid`}{The atom grid: list with `nrow`, `ncol`, `extent`
#'     (xmin, xmax, ymin, ymax) and `crs`, cells of 1 x 1 (see
#'     [atom_grid()], which makes it a `SpatRaster`).}
#'   \item{`atom_cells`}{Integer: the cell of each atom in the grid, whose
#'     cells are numbered row by row from the top left (as in \pkg{terra}).}
#'   \item{`boundary`}{The edges between atoms, for the compactness penalty
#'     of [plan_multiscale()]: a sparse symmetric atoms x atoms matrix with
#'     1 for rook neighbours and, on the diagonal, the length of each atom's
#'     edge on the grid's border.}
#'   \item{`atoms`}{Data frame with one row per atom: `atom`, `row`, `col`,
#'     `cost`.}
#'   \item{`units`}{Data frame with one row per planning unit: `unit`,
#'     `block_size` (its scale), `row_min`, `row_max`, `col_min`, `col_max`
#'     (the atoms it covers), `cost` (sum of its atoms' costs).}
#'   \item{`features`}{Data frame with one row per feature: `feature`,
#'     `name`, `pattern` (`"hotspots"` or `"gradient"`), `total` amount and
#'     `target`.}
#' }
#'
#' @seealso [multiscale_atom_min_set_model()], [solve_multiscale_model()].
#' @export
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 42)
#' str(x$problem[c("number_of_features", "number_of_planning_units")])
#' table(x$units$block_size)
#' x$cover_by_atom[1:3]
#' x$features
#' # A map of the first feature and of the atom costs
#' op <- par(mfrow = c(1, 2))
#' image(matrix(x$feature_atom_matrix[, 1], x$grid$nrow), main = "feature 1")
#' image(matrix(x$atom_costs, x$grid$nrow), main = "atom cost")
#' par(op)
simulate_multiscale_landscape <- function(nrow = 12, ncol = 12,
                                          block_sizes = c(2, 3),
                                          number_of_features = 4,
                                          target_fraction = 0.3,
                                          seed = NULL) {
  checked_size <- function(x, name) {
    check_count(x, name, "a whole number of at least 1", min = 1)
    if (x > .Machine$integer.max) {
      input_error(name, " must be at most ",
                  format_count(.Machine$integer.max), ", not ",
                  format_count(x), ".")
    }
    as.integer(x)
  }
  nrow <- checked_size(nrow, "nrow")
  ncol <- checked_size(ncol, "ncol")
  number_of_features <- checked_size(number_of_features,
                                     "number_of_features")
  if (!is.numeric(block_sizes) || length(block_sizes) < 2L ||
      anyNA(block_sizes) || any(block_sizes < 1) ||
      any(block_sizes != round(block_sizes)) ||
      anyDuplicated(block_sizes)) {
    input_error("block_sizes must hold at least two distinct whole numbers ",
                "of at least 1.")
  }
  # A block larger than the grid is the whole grid (and a size beyond the
  # integers would be NA).
  block_sizes <- as.integer(pmin(block_sizes, max(nrow, ncol)))
  if (!is.numeric(target_fraction) || length(target_fraction) < 1L ||
      anyNA(target_fraction) || any(target_fraction < 0) ||
      any(target_fraction > 1)) {
    input_error("target_fraction must hold numbers between 0 and 1.")
  }
  if (!is.null(seed) && (!is.numeric(seed) || length(seed) != 1L ||
                         !is.finite(seed) || seed != round(seed) ||
                         abs(seed) > .Machine$integer.max)) {
    input_error("seed must be NULL or a whole number (got ",
                if (is.numeric(seed) && length(seed) == 1L) seed else
                  describe_value(seed), ").")
  }
  check_landscape_size(nrow, ncol, number_of_features, length(block_sizes))
  target_fraction <- rep_len(target_fraction, number_of_features)
  if (!is.null(seed)) {
    restore <- saved_random_stream()
    on.exit(restore(), add = TRUE)
    seed_landscape(seed)
  }

  n <- nrow * ncol
  atom_row <- rep(seq_len(nrow), times = ncol)
  atom_col <- rep(seq_len(ncol), each = nrow)
  # Coordinates in [0, 1] for the spatial patterns.
  y <- (atom_row - 0.5) / nrow
  x <- (atom_col - 0.5) / ncol

  # Atom costs: higher near a town, plus noise.
  town <- stats::runif(2)
  distance <- sqrt((x - town[1])^2 + (y - town[2])^2)
  atom_costs <- round(1 + 4 * exp(-distance / 0.3) +
                        stats::runif(n, 0, 0.5), 2)

  # Features.
  feature_names <- sprintf("feature_%d", seq_len(number_of_features))
  pattern <- ifelse(seq_len(number_of_features) %% 3L == 0L, "gradient",
                    "hotspots")
  amounts <- matrix(0, n, number_of_features,
                    dimnames = list(NULL, feature_names))
  for (k in seq_len(number_of_features)) {
    if (pattern[k] == "gradient") {
      angle <- stats::runif(1, 0, 2 * pi)
      value <- cos(angle) * (x - 0.5) + sin(angle) * (y - 0.5)
      value <- pmax(value - stats::quantile(value, 0.6), 0)
    } else {
      value <- numeric(n)
      for (h in seq_len(sample.int(3L, 1L))) {
        centre <- stats::runif(2)
        radius <- stats::runif(1, 0.08, 0.2)
        value <- value + stats::runif(1, 0.5, 1) *
          exp(-((x - centre[1])^2 + (y - centre[2])^2) / (2 * radius^2))
      }
    }
    value <- value * stats::runif(n, 0.7, 1.3)
    value[value < 0.05 * max(value)] <- 0
    # A feature can be absent everywhere (a gradient on a single atom):
    # it stays 0 rather than 0 / 0.
    peak <- max(value)
    amounts[, k] <- if (peak > 0) round(value / peak, 3) else 0
  }
  feature_atom_matrix <- Matrix::drop0(as_feature_atom_matrix(amounts))

  # Planning units, scale by scale.
  units <- NULL
  cover <- matrix(0L, n, length(block_sizes))
  offset <- 0L
  for (s in seq_along(block_sizes)) {
    b <- block_sizes[s]
    row_blocks <- (nrow - 1L) %/% b + 1L
    col_blocks <- (ncol - 1L) %/% b + 1L
    block_row <- rep(seq_len(row_blocks), times = col_blocks)
    block_col <- rep(seq_len(col_blocks), each = row_blocks)
    units <- rbind(units, data.frame(
      unit = offset + seq_len(row_blocks * col_blocks),
      block_size = b,
      row_min = (block_row - 1L) * b + 1L,
      row_max = pmin(block_row * b, nrow),
      col_min = (block_col - 1L) * b + 1L,
      col_max = pmin(block_col * b, ncol)
    ))
    cover[, s] <- offset + ((atom_col - 1L) %/% b) * row_blocks +
      (atom_row - 1L) %/% b + 1L
    offset <- offset + row_blocks * col_blocks
  }
  npu <- nrow(units)
  cover_by_atom <- unname(split(as.vector(t(cover)),
                                rep(seq_len(n), each = length(block_sizes))))

  # Atom-by-unit incidence, to sum atoms into units.
  incidence <- Matrix::sparseMatrix(
    i = rep(seq_len(n), times = length(block_sizes)),
    j = as.vector(cover), x = 1, dims = c(n, npu)
  )
  units$cost <- as.numeric(Matrix::crossprod(incidence, atom_costs))
  unit_amounts <- Matrix::crossprod(feature_atom_matrix, incidence)
  rij <- Matrix::summary(unit_amounts)
  rij <- rij[order(rij$i, rij$j), ]

  # The default problem, with one neutral row per feature over the units
  # (its rhs left empty) and the units' costs in obj.
  problem <- default_base_problem(npu, number_of_features)
  problem$A_i <- as.integer(rij$i - 1L)
  problem$A_j <- as.integer(rij$j - 1L)
  problem$A_x <- as.numeric(rij$x)
  problem$obj <- units$cost
  grid_landscape(
    problem, target_fraction, atom_costs, cover_by_atom, feature_atom_matrix,
    nrow, ncol, atom_row, atom_col, units = units,
    features = data.frame(name = feature_names, pattern = pattern,
                          stringsAsFactors = FALSE)
  )
}

# The inputs of a simulated landscape on an nrow x ncol grid of atoms, with
# its tables of atoms, units and features: targets are `target_fraction` of
# each feature's total, and `features` holds the columns a simulator tells
# of each feature (its name, at least).
grid_landscape <- function(problem, target_fraction, atom_costs,
                           cover_by_atom, feature_atom_matrix, nrow, ncol,
                           atom_row, atom_col, units, features) {
  totals <- unname(Matrix::colSums(feature_atom_matrix))
  # Of the one class of inputs, so that print(), summary(), plot() and
  # as.data.frame() take a landscape as they take any other inputs.
  x <- structure(list(
    problem = problem,
    targets = NULL,
    atom_costs = atom_costs,
    cover_by_atom = cover_by_atom,
    feature_atom_matrix = feature_atom_matrix,
    grid = simulated_grid_record(nrow, ncol),
    # The grid's cells are numbered row by row, the atoms column by column.
    atom_cells = as.integer((atom_row - 1L) * ncol + atom_col),
    boundary = grid_boundary(atom_row, atom_col, nrow, ncol),
    atoms = data.frame(atom = seq_along(atom_costs), row = atom_row,
                       col = atom_col, cost = atom_costs),
    units = units,
    features = data.frame(feature = seq_along(totals), features,
                          total = totals, target = NA_real_,
                          stringsAsFactors = FALSE)
  ), class = "multiscale_inputs")
  with_targets(x, target_fraction, "proportion", ">=", totals)
}

# The landscape holds nrow * ncol amounts per feature and one cover per atom
# and scale, in vectors that R indexes with integers: sizes beyond that are
# refused before anything is drawn, naming the argument that makes them so.
check_landscape_size <- function(nrow, ncol, number_of_features,
                                 number_of_scales) {
  limit <- .Machine$integer.max
  atoms <- as.numeric(nrow) * ncol
  if (atoms > limit) {
    input_error("nrow and ncol make ", format_count(atoms),
                " atoms, more than ", format_count(limit),
                ": use a smaller grid.")
  }
  if (atoms * number_of_features > limit) {
    input_error("number_of_features is too large for a ", nrow, " x ", ncol,
                " grid: ", format_count(atoms * number_of_features),
                " amounts, more than ", format_count(limit),
                "; use at most ", format_count(floor(limit / atoms)),
                " features here.")
  }
  if (atoms * number_of_scales > limit) {
    input_error("block_sizes has too many scales for a ", nrow, " x ", ncol,
                " grid: ", format_count(atoms * number_of_scales),
                " covers, more than ", format_count(limit), ".")
  }
  invisible(TRUE)
}

