# An independent, vectorised R formulation of the multiscale atom min-set
# extension, used to check the native routine. It assumes valid inputs.
reference_model <- function(problem, targets, atom_costs, cover_by_atom,
                            feature_atom_matrix) {
  atom_costs <- as.double(atom_costs)
  n <- length(atom_costs)
  m <- feature_atom_matrix@Dim[2]
  texts <- function(x) ifelse(is.na(x), "NA", as.vector(x))

  # Rows the base triplets refer to get neutral ">= 0" rows.
  A_i <- trunc(as.double(problem$A_i))
  rhs <- as.double(problem$rhs)
  sense <- texts(problem$sense)
  row_ids <- texts(problem$row_ids)
  fill <- if (length(A_i)) max(A_i) + 1 - length(rhs) else 0
  if (fill > 0) {
    rhs <- c(rhs, rep(0, fill))
    sense <- c(sense, rep(">=", fill))
    row_ids <- c(row_ids, rep("neutral_rij_target", fill))
  }
  first_atom_row <- length(rhs)

  # Base columns padded to a common length u, then one column per atom.
  u <- max(length(problem$obj), length(problem$lb),
           trunc(as.double(problem$number_of_planning_units)),
           length(problem$ub), length(problem$vtype), length(problem$col_ids))
  pad <- function(x, value) c(x, rep(value, u - length(x)))
  obj <- c(rep(0, u), atom_costs)
  lb <- c(pad(as.double(problem$lb), 0), rep(0, n))
  ub <- c(pad(as.double(problem$ub), 1), rep(1, n))
  vtype <- c(pad(texts(problem$vtype), "B"), rep("C", n))
  col_ids <- c(pad(texts(problem$col_ids), "pu"), rep("ms_atom", n))

  # Atom rows: per atom a block of 1 + 3 * L triplets (L = cover length):
  # the upper row's atom entry and its -1 entries, then two per lower row.
  cover <- lapply(cover_by_atom, as.integer)
  len <- lengths(cover)
  unit <- as.double(unlist(cover, use.names = FALSE)) - 1
  atom <- rep(seq_len(n), len)
  k <- sequence(len)
  column <- u + seq_len(n) - 1
  upper_row <- first_atom_row + seq_len(n) - 1 + (cumsum(len) - len)
  start <- cumsum(1 + 3 * len) - (1 + 3 * len)
  ai <- aj <- ax <- numeric(sum(1 + 3 * len))
  ai[start + 1] <- upper_row
  aj[start + 1] <- column
  ax[start + 1] <- 1
  at <- start[atom] + 1 + k
  ai[at] <- upper_row[atom]
  aj[at] <- unit
  ax[at] <- -1
  at <- start[atom] + 1 + len[atom] + 2 * k - 1
  ai[at] <- ai[at + 1] <- upper_row[atom] + k
  aj[at] <- unit
  aj[at + 1] <- column[atom]
  ax[at] <- 1
  ax[at + 1] <- -1
  atom_labels <- rep("ms_atom_lower", n + length(unit))
  atom_labels[upper_row - first_atom_row + 1] <- "ms_atom_upper"

  # Feature target rows: stored entries in storage order, zeros skipped.
  p <- feature_atom_matrix@p
  stored <- pmax(diff(p), 0)
  position <- sequence(stored, from = p[seq_len(m)] + 1)
  feature_row <- first_atom_row + length(atom_labels) + rep(seq_len(m) - 1, stored)
  amount <- feature_atom_matrix@x[position]
  keep <- is.na(amount) | amount != 0
  last_row <- first_atom_row + length(atom_labels) + m

  A_i <- c(A_i, ai, feature_row[keep])
  A_j <- c(trunc(as.double(problem$A_j)), aj,
           u + feature_atom_matrix@i[position][keep])
  A_x <- c(as.double(problem$A_x), ax, amount[keep])
  if (last_row > 0 && length(obj) > 0) {
    A_i <- c(A_i, 0, last_row - 1)
    A_j <- c(A_j, 0, 0)
    A_x <- c(A_x, 0, 0)
  }

  result <- problem
  result[["modelsense"]] <- "min"
  for (count in c("number_of_features", "number_of_planning_units",
                  "number_of_zones")) {
    result[[count]] <- trunc(as.double(problem[[count]]))
  }
  result[["A_i"]] <- as.integer(A_i)
  result[["A_j"]] <- as.integer(A_j)
  result[["A_x"]] <- A_x
  result[["obj"]] <- obj
  result[["lb"]] <- lb
  result[["ub"]] <- ub
  result[["rhs"]] <- c(rhs, rep(0, length(atom_labels)),
                       as.double(targets$value))
  result[["sense"]] <- c(sense, rep("<=", length(atom_labels)),
                         as.character(targets$sense))
  result[["vtype"]] <- vtype
  result[["row_ids"]] <- c(row_ids, atom_labels,
                           rep("ms_feature_target", m))
  result[["col_ids"]] <- col_ids
  result[["compressed_formulation"]] <- as.logical(problem$compressed_formulation) %in% c(TRUE, NA)
  result
}

# The least cost of any set of planning units meeting every target, each
# covered atom paid and counted once, within the units' bounds and every
# base row over the units (rows the triplets name beyond rhs are ">= 0");
# NULL when no set does.
brute_force_optimum <- function(inputs) {
  npu <- inputs$problem$number_of_planning_units
  amounts <- as.matrix(inputs$feature_atom_matrix)
  best <- NULL
  for (set in 0:(2^npu - 1)) {
    chosen <- which(bitwAnd(set, 2^(seq_len(npu) - 1)) > 0)
    if (!base_problem_allows(inputs$problem, chosen)) next
    covered <- vapply(inputs$cover_by_atom, function(v) any(v %in% chosen), TRUE)
    held <- colSums(amounts[covered, , drop = FALSE])
    target <- inputs$targets$value
    met <- ifelse(inputs$targets$sense == ">=", held >= target - 1e-9,
           ifelse(inputs$targets$sense == "<=", held <= target + 1e-9,
                  abs(held - target) <= 1e-9))
    if (all(met)) best <- min(best, sum(inputs$atom_costs[covered]))
  }
  best
}

# Whether choosing the units `chosen` (and no other) keeps the base
# problem's unit bounds and rows.
base_problem_allows <- function(problem, chosen) {
  npu <- problem$number_of_planning_units
  value <- as.numeric(seq_len(npu) %in% chosen)
  lb <- c(problem$lb, rep(0, npu))[seq_len(npu)]
  ub <- c(problem$ub, rep(1, npu))[seq_len(npu)]
  if (any(value < lb - 1e-9 | value > ub + 1e-9)) return(FALSE)
  if (length(problem$A_x) == 0L) return(TRUE)
  n_rows <- max(length(problem$rhs), max(problem$A_i) + 1)
  rhs <- c(problem$rhs, rep(0, n_rows - length(problem$rhs)))
  sense <- c(problem$sense, rep(">=", n_rows - length(problem$sense)))
  activity <- numeric(n_rows)
  for (k in seq_along(problem$A_x)) {
    row <- problem$A_i[k] + 1
    activity[row] <- activity[row] + problem$A_x[k] * value[problem$A_j[k] + 1]
  }
  all(ifelse(sense == ">=", activity >= rhs - 1e-9,
      ifelse(sense == "<=", activity <= rhs + 1e-9,
             abs(activity - rhs) <= 1e-9)))
}
