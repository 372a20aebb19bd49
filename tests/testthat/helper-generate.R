# Small random inputs that pass every check, covering the awkward shapes:
# empty, unsorted and repeated covers, explicit zero and NaN amounts, empty
# columns, row and column fills, differently typed arrays, extra elements.
random_inputs <- function(max_units = 5, max_atoms = 6, max_features = 4) {
  pick <- function(x, size = 1, ...) x[sample.int(length(x), size, ...)]
  some <- function(x) if (runif(1) < 0.5) as.integer(x) else as.double(x)
  npu <- sample(0:max_units, 1)
  columns <- function() max(0, npu + sample(-2:2, 1))
  base_entries <- sample(0:6, 1)
  base_columns <- max(1, npu)
  problem <- list(
    modelsense = pick(c("min", "max")),
    number_of_features = sample(0:3, 1),
    number_of_planning_units = some(npu),
    number_of_zones = 1,
    A_i = some(sample(0:4, base_entries, replace = TRUE)),
    A_j = some(sample(seq_len(base_columns) - 1, base_entries, replace = TRUE)),
    A_x = round(runif(base_entries, -5, 5), 2),
    obj = runif(columns()), lb = numeric(columns()), ub = rep(1, columns()),
    rhs = runif(sample(0:3, 1)),
    sense = pick(c(">=", "<=", "="), sample(0:3, 1), replace = TRUE),
    vtype = rep("B", columns()), row_ids = rep("base", sample(0:3, 1)),
    col_ids = rep("pu", columns()), compressed_formulation = TRUE
  )
  problem <- problem[sample(names(problem))]
  if (runif(1) < 0.3) problem <- append(problem, list(extra = letters), sample(0:16, 1))

  n <- sample(0:max_atoms, 1)
  cover_by_atom <- lapply(seq_len(n), function(a) {
    if (npu == 0) return(integer(0))
    some(sample.int(npu, sample(0:3, 1), replace = TRUE))
  })
  m <- sample(0:max_features, 1)
  stored <- if (n == 0) integer(m) else sample(0:4, m, replace = TRUE)
  amounts <- c(0, -0, NaN, NA, 1, 2.5, -1, 1e-300)
  # Rows may be unsorted and repeated within a column, which a dgCMatrix
  # would not allow, so any object with the four slots stands in for it.
  feature_atom_matrix <- slots_matrix(
    Dim = c(as.integer(n), as.integer(m)),
    p = as.integer(cumsum(c(0, stored))),
    i = as.integer(sample(seq_len(n) - 1, sum(stored), replace = TRUE)),
    x = pick(amounts, sum(stored), replace = TRUE)
  )
  list(
    problem = problem,
    targets = list(value = round(runif(m, 0, 3), 1),
                   sense = pick(c(">=", "<=", "="), m, replace = TRUE)),
    atom_costs = round(runif(n, 0, 10), 1),
    cover_by_atom = cover_by_atom,
    feature_atom_matrix = feature_atom_matrix
  )
}
