# Solves a built model with GLPK; NULL when it is infeasible.
glpk_optimum <- function(model) {
  rows <- length(model$rhs)
  columns <- length(model$obj)
  # Duplicated triplets add up.
  constraints <- as.matrix(Matrix::sparseMatrix(
    i = model$A_i + 1L, j = model$A_j + 1L, x = model$A_x, dims = c(rows, columns)
  ))
  solution <- Rglpk::Rglpk_solve_LP(
    obj = model$obj, mat = constraints,
    dir = c(">=" = ">=", "<=" = "<=", "=" = "==")[model$sense], rhs = model$rhs,
    bounds = list(lower = list(ind = seq_len(columns), val = model$lb),
                  upper = list(ind = seq_len(columns), val = model$ub)),
    types = ifelse(model$vtype == "B", "B", "C"), max = model$modelsense == "max"
  )
  if (solution$status != 0) NULL else solution$optimum
}


solver_inputs <- function() {
  npu <- sample(1:5, 1)
  n <- sample(1:8, 1)
  m <- sample(1:3, 1)
  amounts <- Matrix::rsparsematrix(n, m, density = 0.6, rand.x = function(k) sample(1:4, k, TRUE))
  amounts <- methods::as(methods::as(amounts, "generalMatrix"), "CsparseMatrix")
  # Base feature rows over the units, left neutral by an empty rhs.
  base <- expand.grid(row = seq_len(m) - 1, unit = seq_len(npu) - 1)
  list(
    problem = list(
      modelsense = "max", number_of_features = m, number_of_planning_units = npu,
      number_of_zones = 1, A_i = base$row, A_j = base$unit, A_x = rep(1, nrow(base)),
      obj = sample(1:9, npu, TRUE), lb = rep(0, npu), ub = rep(1, npu),
      rhs = numeric(0), sense = character(0), vtype = rep("B", npu),
      row_ids = character(0), col_ids = rep("pu", npu), compressed_formulation = TRUE
    ),
    targets = list(
      value = sample(0:6, m, TRUE),
      sense = sample(c(">=", ">=", "<="), m, TRUE)
    ),
    atom_costs = sample(1:9, n, TRUE),
    cover_by_atom = lapply(seq_len(n), function(a) sample.int(npu, sample(0:2, 1), TRUE)),
    feature_atom_matrix = amounts
  )
}

test_that("solved models pay each covered atom once and meet targets with covered atoms", {
  if (!requireNamespace("Rglpk", quietly = TRUE)) skip_on_cran()
  set.seed(4021)
  outcomes <- character(0)
  for (case in seq_len(60)) {
    inputs <- solver_inputs()
    model <- do.call(build_model, unname(inputs))
    expected <- brute_force_optimum(inputs)
    solved <- glpk_optimum(model)
    if (is.null(expected)) {
      expect_null(solved, label = sprintf("case %d optimum", case))
    } else {
      expect_equal(solved, expected, tolerance = 1e-7, label = sprintf("case %d optimum", case))
    }
    outcomes <- c(outcomes, if (is.null(expected)) "infeasible" else "optimal")
  }
  # Both outcomes must have been exercised for the comparison to mean much.
  expect_setequal(unique(outcomes), c("infeasible", "optimal"))
})
