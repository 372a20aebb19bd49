# The boundary between atoms, and the compactness penalty: a decision
# (see boundary_penalty_decision()) with its check, block and report here.
#
# Boundary data is one symmetric atoms x atoms matrix: off the diagonal
# the length of edge two atoms share, on the diagonal the length of each
# atom's edge that borders no atom (the study area's outer edge, or cells
# that are not atoms). The boundary of a plan is the length of the edges
# between reserved atoms (covered by a chosen unit, or protected) and the
# others, plus, when the outer edge counts, the outer edges of reserved
# atoms.
#
# In the model, with c the atom columns, each edge (i, j) between atoms the
# plan may or may not reserve adds length x |c_i - c_j|, written exactly as
# length x (c_i + c_j - 2 z_ij) with z_ij <= c_i, z_ij <= c_j: since z_ij
# costs -2 x length, a solver sets it to min(c_i, c_j). Merging keeps this
# exact: both ends of an edge inside a merged atom are always covered
# together, so the edge drops out, and edges between two merged atoms add
# up. A protected atom is reserved whatever the plan does, so its edges are
# constants or terms on the one atom at their other end.

# The boundary of a raster's cells: rook neighbours share an edge of the
# cell's height (left and right) or width (above and below). On a lon/lat
# raster, lengths are in metres on the sphere, a cell's width shrinking
# with the cosine of the latitude of its edge.
raster_boundary <- function(template, atom_cells) {
  n_row <- terra::nrow(template)
  n_col <- terra::ncol(template)
  cell_size <- terra::res(template)
  width <- rep(cell_size[1L], n_row + 1L)
  height <- cell_size[2L]
  if (isTRUE(terra::is.lonlat(template))) {
    metres <- pi / 180 * 6371008.8
    latitude <- terra::ymax(template) - cell_size[2L] * seq.int(0L, n_row)
    width <- cell_size[1L] * metres * cos(latitude * pi / 180)
    height <- cell_size[2L] * metres
  }
  grid_boundary(row = (atom_cells - 1L) %/% n_col + 1L,
                col = (atom_cells - 1L) %% n_col + 1L,
                n_row = n_row, n_col = n_col, width = width, height = height)
}

# The boundary of atoms that are cells of a grid, atom a in row row[a] and
# column col[a]; `height` is the cells' height, `width` their width, or
# the width of the edge above each row and below the last (n_row + 1
# values).
grid_boundary <- function(row, col, n_row, n_col, width = 1, height = 1) {
  n <- length(row)
  width <- rep_len(width, n_row + 1L)
  lookup <- matrix(0L, n_row, n_col)
  lookup[cbind(row, col)] <- seq_len(n)
  right <- integer(n)
  right[col < n_col] <- lookup[cbind(row, col + 1L)[col < n_col, , drop = FALSE]]
  below <- integer(n)
  below[row < n_row] <- lookup[cbind(row + 1L, col)[row < n_row, , drop = FALSE]]
  from <- c(which(right > 0L), which(below > 0L))
  to <- c(right[right > 0L], below[below > 0L])
  shared <- c(rep(height, sum(right > 0L)), width[row[below > 0L] + 1L])
  perimeter <- width[row] + width[row + 1L] + 2 * height
  outer <- perimeter - sum_by(c(from, to), c(shared, shared), n)
  # An inner cell's edges cancel up to rounding.
  outer[outer < 1e-9 * perimeter] <- 0
  Matrix::sparseMatrix(i = c(from, to, seq_len(n)),
                       j = c(to, from, seq_len(n)),
                       x = c(shared, shared, outer), dims = c(n, n))
}

# Sums `values` by `index` (whole numbers from 1 to n).
sum_by <- function(index, values, n) {
  total <- numeric(n)
  if (length(index) == 0L) return(total)
  sums <- rowsum(as.numeric(values), as.integer(index))
  total[as.integer(rownames(sums))] <- sums[, 1L]
  total
}

# Boundary data as a general "dgCMatrix", checked.
checked_boundary <- function(boundary, n_atoms, name) {
  if (!methods::is(boundary, "Matrix") &&
      !(is.matrix(boundary) && is.numeric(boundary))) {
    input_error(name, " must be a matrix of shared edge lengths, one row ",
                "and column per atom (got ", describe_value(boundary), ").")
  }
  if (nrow(boundary) != n_atoms || ncol(boundary) != n_atoms) {
    input_error(name, " must have one row and one column per atom (",
                n_atoms, "), not ", nrow(boundary), " x ", ncol(boundary),
                ".")
  }
  boundary <- methods::as(methods::as(methods::as(
    boundary, "CsparseMatrix"), "generalMatrix"), "dMatrix")
  bad <- first_true(!is.finite(boundary@x) | boundary@x < 0)
  if (!is.na(bad)) {
    entries <- Matrix::summary(boundary)
    input_error(name, "[", entries$i[bad], ", ", entries$j[bad], "] is ",
                format(entries$x[bad]), ": edge lengths must be ",
                "non-negative finite numbers.")
  }
  # Lengths are the same within the tolerance of the longest edge.
  slack <- tolerance(max(0, boundary@x))
  if (symmetric_pattern(boundary, slack)) return(Matrix::drop0(boundary))
  asymmetry <- Matrix::summary(Matrix::drop0(boundary - Matrix::t(boundary),
                                             tol = slack))
  if (nrow(asymmetry) > 0L) {
    i <- asymmetry$i[1L]
    j <- asymmetry$j[1L]
    input_error(name, " must be symmetric: ", name, "[", i, ", ", j, "] is ",
                format(boundary[i, j]), " but ", name, "[", j, ", ", i,
                "] is ", format(boundary[j, i]), ".")
  }
  Matrix::drop0(boundary)
}

# Whether a column-compressed matrix equals its transpose entry by entry
# (same stored positions, values within `tolerance`): one transpose and a
# comparison of vectors, where a subtraction of the two matrices costs
# several times as much (at 10^6 atoms, seconds). FALSE says only that the
# quick test does not settle it (explicit zeros can differ in place).
symmetric_pattern <- function(boundary, tolerance) {
  flipped <- Matrix::t(boundary)
  identical(boundary@p, flipped@p) && identical(boundary@i, flipped@i) &&
    all(abs(boundary@x - flipped@x) <= tolerance)
}

# The boundary length of a set of reserved atoms (logical over atoms).
# The entries are read straight from the column-compressed slots: at 10^7
# atoms a table of them would take seconds and gigabytes.
boundary_length <- function(boundary, reserved, outer_edge) {
  boundary <- methods::as(methods::as(methods::as(
    boundary, "CsparseMatrix"), "generalMatrix"), "dMatrix")
  i <- boundary@i + 1L
  j <- rep.int(seq_len(ncol(boundary)), diff(boundary@p))
  shared <- i < j
  cut <- shared & reserved[i] != reserved[j]
  total <- sum(boundary@x[cut])
  if (outer_edge) total <- total + sum(Matrix::diag(boundary)[reserved])
  total
}

# The boundary on the merged atoms of the model: `group` maps each atom to
# its merged atom, `open` says which merged atoms some unit not locked out
# covers (the others stay uncovered). Returns the edges between open merged
# atoms (from, to, length), a linear term per merged atom and a constant,
# so that for covered merged atoms c the boundary is
#   constant + sum(linear * c) + sum(length * |c[from] - c[to]|).
merged_boundary <- function(boundary, group, protected, open, outer_edge) {
  n_groups <- length(open)
  entries <- Matrix::summary(boundary)
  shared <- entries[entries$i < entries$j, , drop = FALSE]
  outer <- Matrix::diag(boundary)
  protected_i <- protected[shared$i]
  protected_j <- protected[shared$j]

  # An edge between a protected atom and another costs its length unless
  # the other is reserved too: length x (1 - c).
  one_side <- xor(protected_i, protected_j)
  other <- ifelse(protected_i, shared$j, shared$i)[one_side]
  constant <- sum(shared$x[one_side])
  linear <- -sum_by(group[other], shared$x[one_side], n_groups)
  if (outer_edge) {
    constant <- constant + sum(outer[protected])
    linear <- linear + sum_by(group[!protected], outer[!protected], n_groups)
  }

  neither <- !protected_i & !protected_j
  from <- group[shared$i[neither]]
  to <- group[shared$j[neither]]
  length <- shared$x[neither]
  inside <- from == to
  from <- from[!inside]
  to <- to[!inside]
  length <- length[!inside]
  # An edge to a merged atom that stays uncovered costs length x c.
  linear <- linear + sum_by(from[!open[to]], length[!open[to]], n_groups) +
    sum_by(to[!open[from]], length[!open[from]], n_groups)
  both_open <- open[from] & open[to]
  low <- pmin(from, to)[both_open]
  high <- pmax(from, to)[both_open]
  length <- length[both_open]
  if (length(low) > 0L) {
    key <- (as.numeric(low) - 1) * n_groups + high
    sums <- rowsum(length, key)
    key <- as.numeric(rownames(sums))
    low <- as.integer((key - 1) %/% n_groups) + 1L
    high <- as.integer(key - (low - 1) * n_groups)
    length <- sums[, 1L]
  }
  list(from = low, to = high, length = unname(length), linear = linear,
       constant = constant)
}

# The compactness penalty as a decision (see new_decision()): penalty x
# the plan's boundary added to what it minimises.
boundary_penalty_decision <- function() {
  new_decision(
    "boundary penalty",
    arguments = list(penalty = 0, outer_edge = TRUE, boundary = NULL),
    check = checked_penalty_options,
    made = function(decisions) decisions$penalty > 0,
    block = boundary_penalty_block,
    report = reported_boundary_penalty,
    print = print_boundary
  )
}

# The penalty, the outer edge and the boundary, checked in turn: the
# boundary is x$boundary when not given, and a penalty needs one.
checked_penalty_options <- function(args, x, n_atoms, feature_names) {
  penalty <- checked_penalty(args$penalty)
  check_flag(args$outer_edge, "outer_edge")
  boundary <- args$boundary
  if (is.null(boundary)) {
    boundary <- x$boundary
    boundary_name <- "x$boundary"
  } else {
    boundary_name <- "boundary"
  }
  if (!is.null(boundary)) {
    boundary <- checked_boundary(boundary, n_atoms, boundary_name)
  } else if (penalty > 0) {
    input_error("penalty needs the boundary between atoms: give boundary ",
                "(an atoms x atoms matrix of shared edge lengths), or make ",
                "the inputs with spatial_multiscale_inputs(), which stores ",
                "it in x$boundary.")
  }
  list(penalty = penalty, boundary = boundary, outer_edge = args$outer_edge)
}

# The compactness penalty, checked.
checked_penalty <- function(penalty) {
  check_number(penalty, "penalty", "a single non-negative number", min = 0,
               finite = TRUE, got = TRUE,
               after = ": the cost of one unit of boundary length.")
  as.numeric(penalty)
}

# The plan's boundary (NA without a plan or without boundary data), the
# penalty it pays for it and the penalty's options as plan$decisions
# holds them.
reported_boundary_penalty <- function(plan, decisions, reserved) {
  boundary <- if (is.null(reserved)) NA_real_ else
    reported_boundary(decisions, reserved)
  list(figures = list(boundary = boundary),
       objective = if (decisions$penalty > 0) decisions$penalty * boundary,
       decisions = list(penalty = decisions$penalty,
                        outer_edge = decisions$outer_edge))
}

# The boundary of the plan's `reserved` atoms, as the plan reports it:
# NA without boundary data.
reported_boundary <- function(decisions, reserved) {
  if (is.null(decisions$boundary)) return(NA_real_)
  boundary_length(decisions$boundary, reserved, decisions$outer_edge)
}

# The line print() adds for a plan's boundary, with its penalty.
print_boundary <- function(x) {
  if (is.null(x$boundary) || is.na(x$boundary)) return(character(0))
  penalty <- x$decisions$penalty
  note <- if (isTRUE(penalty > 0)) {
    sprintf(" (penalty %s)", format(penalty))
  } else ""
  sprintf("  boundary:        %s%s", format(x$boundary), note)
}

# The compactness penalty's block: penalty x boundary added to the
# objective, with a column z per edge between open merged atoms and two
# rows z <= c, the linear terms on the atom columns and the constant the
# plan pays whatever it chooses (see merged_boundary()); `incidence` is
# the merged atoms' cover. None without a penalty.
boundary_penalty_block <- function(extended, decisions, solved, incidence) {
  penalty <- decisions$penalty
  if (penalty == 0) return(extended)
  atom_columns <- extended$layout$atom_columns
  open <- coverable_atoms(incidence, !decisions$fixed_out)
  edges <- merged_boundary(decisions$boundary, solved$group,
                           decisions$protected, open, decisions$outer_edge)
  n_groups <- length(open)
  degree <- sum_by(c(edges$from, edges$to), c(edges$length, edges$length),
                   n_groups)
  model <- extended$model
  model$obj[atom_columns] <- as.numeric(model$obj[atom_columns]) +
    penalty * (edges$linear + degree)
  extended$model <- model
  count <- length(edges$length)
  extended <- add_block_columns(extended, "boundary",
                                obj = -2 * penalty * edges$length,
                                lb = 0, ub = 1, label = "boundary_pair")
  columns <- extended$layout$added$boundary
  # Row 2e - 1 is z_e - c_from <= 0, row 2e is z_e - c_to <= 0.
  rows <- seq_len(2L * count)
  extended <- add_block_rows(
    extended, "boundary", rows = c(rows, rows),
    columns = c(rep(columns, each = 2L),
                atom_columns[as.vector(rbind(edges$from, edges$to))]),
    values = rep(c(1, -1), each = 2L * count),
    rhs = rep(0, 2L * count), sense = "<=", label = "boundary_pair_upper"
  )
  extended$constant <- extended$constant + penalty * edges$constant
  from <- edges$from
  to <- edges$to
  add_block_completion(extended, function(plan, covered) {
    plan[columns] <- pmin(covered[from], covered[to])
    plan
  })
}
