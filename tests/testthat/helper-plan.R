# Random plan inputs shared by the plan tests and the plan fuzz run.

# Random inputs with base rows over the units, locks and negative costs.
constrained_inputs <- function() {
  x <- plan_inputs_with_rows()
  npu <- x$problem$number_of_planning_units
  lock <- sample(c(NA, 0, 1), npu, TRUE, prob = c(0.7, 0.15, 0.15))
  x$problem$lb <- ifelse(lock %in% 1, 1, 0)
  x$problem$ub <- ifelse(lock %in% 0, 0, 1)
  x
}

plan_inputs_with_rows <- function() {
  npu <- sample(2:6, 1)
  n <- sample(3:12, 1)
  m <- sample(1:3, 1)
  rows <- sample(0:2, 1)
  entries <- if (rows > 0) sample(1:(2 * npu), 1) else 0
  amounts <- Matrix::rsparsematrix(n, m, density = 0.6,
                                   rand.x = function(k) sample(1:4, k, TRUE))
  amounts <- methods::as(methods::as(amounts, "generalMatrix"), "CsparseMatrix")
  list(
    problem = list(
      modelsense = "min", number_of_features = m,
      number_of_planning_units = npu, number_of_zones = 1,
      A_i = sample(0:max(rows - 1, 0), entries, TRUE),
      A_j = sample(0:(npu - 1), entries, TRUE),
      A_x = sample(c(-2, -1, 1, 2, 3), entries, TRUE),
      obj = numeric(npu), lb = numeric(npu), ub = rep(1, npu),
      rhs = sample(-1:2, rows, TRUE), sense = sample(c(">=", "<=", "="), rows, TRUE),
      vtype = rep("B", npu), row_ids = rep("base", rows),
      col_ids = rep("pu", npu), compressed_formulation = TRUE
    ),
    targets = list(value = sample(0:5, m, TRUE),
                   sense = sample(c(">=", ">=", "<="), m, TRUE)),
    atom_costs = sample(-2:9, n, TRUE),
    cover_by_atom = replicate(n, sample.int(npu, sample(0:3, 1), TRUE),
                              simplify = FALSE),
    feature_atom_matrix = amounts
  )
}

# plan_multiscale() whose steps go by `settings` (see plan_settings())
# rather than its defaults; `...` are its other arguments.
plan_with_settings <- function(x, solver, settings, ...) {
  arguments <- formals(plan_multiscale)
  arguments <- lapply(arguments[setdiff(names(arguments), c("x", "solver"))],
                      eval)
  given <- list(...)
  arguments[names(given)] <- given
  do.call(planned_multiscale, c(list(x, solver), arguments,
                                list(settings = settings)))
}

# Inputs of `units` planning units and one feature of which every atom
# holds 1: atom a costs atom_costs[a] and is covered by the units in
# cover_by_atom[[a]]. `row`, when given, is one base row over unit columns:
# list(id, units, sense, rhs), each unit with coefficient 1.
one_feature_inputs <- function(units, atom_costs, cover_by_atom, target,
                               row = NULL) {
  atoms <- length(atom_costs)
  list(
    problem = list(
      modelsense = "min", number_of_features = 1,
      number_of_planning_units = units, number_of_zones = 1,
      A_i = rep(0L, length(row$units)), A_j = as.integer(row$units) - 1L,
      A_x = rep(1, length(row$units)), obj = numeric(units),
      lb = numeric(units), ub = rep(1, units),
      rhs = if (is.null(row)) numeric(0) else row$rhs,
      sense = if (is.null(row)) character(0) else row$sense,
      vtype = rep("B", units),
      row_ids = if (is.null(row)) character(0) else row$id,
      col_ids = rep("pu", units), compressed_formulation = TRUE
    ),
    targets = list(value = target, sense = ">="),
    atom_costs = atom_costs,
    cover_by_atom = cover_by_atom,
    feature_atom_matrix = Matrix::sparseMatrix(i = seq_len(atoms),
                                               j = rep(1, atoms), x = 1,
                                               dims = c(atoms, 1))
  )
}
