# Brute force over sets of planning units, for the tests of alternative
# plans and replacement costs: every set that meets every target within
# the units' upper bounds, with its cost (each covered atom paid once).

feasible_unit_sets <- function(inputs) {
  npu <- inputs$problem$number_of_planning_units
  amounts <- as.matrix(inputs$feature_atom_matrix)
  upper <- inputs$problem$ub
  value <- inputs$targets$value
  sense <- inputs$targets$sense
  sets <- list()
  costs <- numeric(0)
  for (set in 0:(2^npu - 1)) {
    chosen <- which(bitwAnd(set, 2^(seq_len(npu) - 1)) > 0)
    if (any(upper[chosen] < 1)) next
    covered <- vapply(inputs$cover_by_atom, function(v) any(v %in% chosen), TRUE)
    held <- colSums(amounts[covered, , drop = FALSE])
    met <- ifelse(sense == ">=", held >= value - 1e-9, held <= value + 1e-9)
    if (all(met)) {
      sets[[length(sets) + 1L]] <- chosen
      costs <- c(costs, sum(inputs$atom_costs[covered]))
    }
  }
  list(sets = sets, costs = costs)
}

# Every set of units of `inputs` that meets the targets with the atoms
# `protected` (a logical vector over the atoms) held anyway, with its cost,
# the protected atoms paid.
protected_unit_sets <- function(inputs, protected) {
  npu <- inputs$problem$number_of_planning_units
  amounts <- as.matrix(inputs$feature_atom_matrix)
  sets <- list()
  costs <- numeric(0)
  for (set in 0:(2^npu - 1)) {
    chosen <- which(bitwAnd(set, 2^(seq_len(npu) - 1)) > 0)
    covered <- covered_by_units(inputs, chosen) > 0
    held <- colSums(amounts[covered | protected, , drop = FALSE])
    met <- ifelse(inputs$targets$sense == ">=",
                  held >= inputs$targets$value - 1e-9,
                  held <= inputs$targets$value + 1e-9)
    if (all(met)) {
      sets[[length(sets) + 1L]] <- chosen
      costs <- c(costs, sum(inputs$atom_costs[covered & !protected]) +
                   sum(inputs$atom_costs[protected]))
    }
  }
  list(sets = sets, costs = costs)
}

# Small random inputs: up to 6 units, so that brute force stays quick, with
# atoms sharing cover sets (so merging matters), a few negative costs and
# targets of both senses.
small_unit_inputs <- function() {
  npu <- sample(3:6, 1)
  n <- sample(5:12, 1)
  m <- sample(1:2, 1)
  cover <- replicate(n, sample.int(npu, sample(1:2, 1)), simplify = FALSE)
  amounts <- Matrix::rsparsematrix(n, m, density = 0.6,
                                   rand.x = function(k) sample(1:4, k, TRUE))
  amounts <- methods::as(methods::as(amounts, "generalMatrix"), "CsparseMatrix")
  list(
    problem = list(
      modelsense = "min", number_of_features = m,
      number_of_planning_units = npu, number_of_zones = 1,
      A_i = integer(0), A_j = integer(0), A_x = numeric(0),
      obj = numeric(npu), lb = numeric(npu), ub = rep(1, npu),
      rhs = numeric(0), sense = character(0), vtype = rep("B", npu),
      row_ids = character(0), col_ids = rep("pu", npu),
      compressed_formulation = TRUE
    ),
    targets = list(value = sample(1:4, m, TRUE),
                   sense = sample(c(">=", ">=", ">=", "<="), m, TRUE)),
    atom_costs = sample(c(-1, 1:9), n, TRUE),
    cover_by_atom = cover,
    feature_atom_matrix = amounts
  )
}

# Eight atoms in a row under units at two scales: four small units of two
# atoms and two large units of four, each the union of two small ones, so
# different sets of units cover the same atoms.
nested_unit_inputs <- function() {
  inputs <- small_unit_inputs()
  m <- inputs$problem$number_of_features
  inputs$problem$number_of_planning_units <- 6
  inputs$problem[c("obj", "lb", "ub", "vtype", "col_ids")] <-
    list(numeric(6), numeric(6), rep(1, 6), rep("B", 6), rep("pu", 6))
  inputs$atom_costs <- sample(1:9, 8, TRUE)
  inputs$cover_by_atom <- lapply(1:8, function(a) c((a + 1) %/% 2, 4 + (a + 3) %/% 4))
  amounts <- Matrix::rsparsematrix(8, m, density = 0.6,
                                   rand.x = function(k) sample(1:4, k, TRUE))
  inputs$feature_atom_matrix <- methods::as(methods::as(amounts, "generalMatrix"),
                                            "CsparseMatrix")
  inputs$targets <- list(value = ceiling(0.5 * Matrix::colSums(amounts)),
                         sense = rep(">=", m))
  inputs
}

# The covered atoms of a set of units, 1 or 0 per atom.
covered_by_units <- function(inputs, units) {
  as.numeric(vapply(inputs$cover_by_atom, function(v) any(v %in% units), TRUE))
}

# A 4 x 4 raster landscape with units of 2 x 2 and 4 x 4 cells, for maps.
small_spatial_inputs <- function(targets = 0.5) {
  cost <- terra::rast(nrows = 4, ncols = 4, xmin = 0, xmax = 4, ymin = 0,
                      ymax = 4, crs = "EPSG:3857",
                      vals = c(1, 2, NA, 1, 3, 1, 2, 2, 1, 1, 3, 1, 2, 2, 1, 3))
  habitat <- terra::rast(cost, vals = c(1, 0, 0, 1, 0, 1, 1, 0,
                                        1, 0, 0, 1, 0, 1, 1, 0))
  names(habitat) <- "habitat"
  spatial_multiscale_inputs(cost, habitat, list(block = 2, whole = 4),
                            targets = targets, target_type = "proportion")
}

# Small random inputs of nested unions: atoms split among small units,
# larger units that are the union of two small ones, and a unit over a few
# atoms of different small units, so that a plan often holds a unit all of
# whose atoms other chosen units cover. `protected` atoms (indices) get a
# unit of their own too. Costs are small whole numbers, so plans often tie.
nested_union_inputs <- function(protected = integer(0)) {
  n <- sample(5:8, 1)
  small <- sample(3:4, 1)
  part <- c(seq_len(small), sample.int(small, n - small, TRUE))[sample(n)]
  cover <- lapply(part, function(u) u)
  unions <- replicate(sample(1:2, 1), sample.int(small, 2), simplify = FALSE)
  for (k in seq_along(unions)) {
    inside <- which(part %in% unions[[k]])
    cover[inside] <- lapply(cover[inside], c, small + k)
  }
  npu <- small + length(unions) + 1L
  bridge <- sample(n, 2)
  cover[bridge] <- lapply(cover[bridge], c, npu)
  if (length(protected) > 0L) {
    npu <- npu + 1L
    cover[protected] <- lapply(cover[protected], c, npu)
  }
  m <- sample(1:2, 1)
  amounts <- Matrix::rsparsematrix(n, m, density = 0.7,
                                   rand.x = function(k) sample(1:3, k, TRUE))
  amounts <- methods::as(methods::as(amounts, "generalMatrix"), "CsparseMatrix")
  inputs <- small_unit_inputs()
  inputs$problem$number_of_features <- m
  inputs$problem$number_of_planning_units <- npu
  inputs$problem[c("obj", "lb", "ub", "vtype", "col_ids")] <-
    list(numeric(npu), numeric(npu), rep(1, npu), rep("B", npu),
         rep("pu", npu))
  inputs$atom_costs <- sample(1:3, n, TRUE)
  inputs$cover_by_atom <- lapply(cover, as.integer)
  inputs$feature_atom_matrix <- amounts
  inputs$targets <- list(value = ceiling(0.6 * Matrix::colSums(amounts)),
                         sense = rep(">=", m))
  inputs
}

# Which of the brute-force sets of units hold none of the plans found
# `before` and differ from each by `share` of its items (`items(set)`: the
# atoms it covers, or the units).
rule_allowed_sets <- function(brute, before, items, share) {
  vapply(brute$sets, function(s) {
    all(vapply(before, function(f) {
      !all(f %in% s) &&
        sum(items(f) != items(s)) >= share * sum(items(f)) - 1e-9
    }, TRUE))
  }, TRUE)
}
