# The R functions users call: multiscale_atom_min_set_model() (its argument
# conversions and messages), solve_multiscale_model() and
# simulate_multiscale_landscape().

suppressPackageStartupMessages(library(Matrix))

# --- Building: the wrapper and its conversions ---------------------------

test_that("the wrapper returns what the routine returns for dgCMatrix input", {
  inputs <- api_inputs()
  expect_s4_class(inputs$feature_atom_matrix, "dgCMatrix")
  expect_identical(api_build(inputs), api_routine(inputs))
})

test_that("every kind of matrix gives the same model as the dgCMatrix", {
  inputs <- api_inputs()
  expected <- api_build(inputs)
  dense <- as.matrix(inputs$feature_atom_matrix)
  variants <- list(
    base_double = dense,
    base_integer = matrix(as.integer(dense), nrow(dense)),
    dgeMatrix = Matrix(dense, sparse = FALSE),
    dgTMatrix = as(inputs$feature_atom_matrix, "TsparseMatrix"),
    dgRMatrix = as(inputs$feature_atom_matrix, "RsparseMatrix"),
    dgTMatrix_duplicates = sparseMatrix(
      i = c(1, 3, 2, 3, 1), j = c(1, 1, 2, 2, 1), x = c(1.5, 1, 3, 1, 0.5),
      dims = c(3, 2), repr = "T"
    )
  )
  for (name in names(variants)) {
    expect_identical(api_build(inputs, feature_atom_matrix = variants[[name]]),
                     expected, label = name)
  }
})

test_that("logical, pattern, symmetric, triangular and diagonal matrices are read as general double matrices", {
  inputs <- api_inputs()
  inputs$problem$number_of_features <- 3
  inputs$targets <- list(value = c(1, 1, 1), sense = rep(">=", 3))
  general <- matrix(c(1, 0, 1, 0, 1, 1, 1, 1, 2), 3)
  expected <- api_build(inputs,
                        feature_atom_matrix = as(general, "CsparseMatrix"))
  symmetric <- forceSymmetric(Matrix(general, sparse = TRUE))
  expect_s4_class(symmetric, "dsCMatrix")
  expect_identical(api_build(inputs, feature_atom_matrix = symmetric),
                   expected)
  expect_identical(api_build(inputs, feature_atom_matrix =
                               forceSymmetric(Matrix(general))), expected)

  ones <- general != 0
  expected_ones <- api_build(inputs,
                             feature_atom_matrix = as(ones * 1, "CsparseMatrix"))
  for (m in list(ones, Matrix(ones, sparse = TRUE), Matrix(ones),
                 as(Matrix(ones, sparse = TRUE), "nMatrix"))) {
    expect_identical(api_build(inputs, feature_atom_matrix = m),
                     expected_ones, label = class(m)[1])
  }

  upper <- general
  upper[lower.tri(upper)] <- 0
  expected_upper <- api_build(inputs,
                              feature_atom_matrix = as(upper, "CsparseMatrix"))
  triangular <- triu(Matrix(general, sparse = TRUE))
  expect_true(is(triangular, "triangularMatrix"))
  expect_identical(api_build(inputs, feature_atom_matrix = triangular),
                   expected_upper)
  expect_identical(api_build(inputs, feature_atom_matrix =
                               triu(Matrix(general, sparse = FALSE))),
                   expected_upper)

  expect_identical(
    api_build(inputs, feature_atom_matrix = Diagonal(3, c(2, 0.5, 1))),
    api_build(inputs, feature_atom_matrix =
                as(diag(c(2, 0.5, 1)), "CsparseMatrix"))
  )
})

test_that("double covers give the same model as integer covers", {
  inputs <- api_inputs()
  expected <- api_build(inputs)
  expect_identical(api_build(inputs, cover_by_atom = list(1, c(1, 2), 2)),
                   expected)
  expect_identical(api_build(inputs, cover_by_atom = list(1L, c(1, 2), 2L)),
                   expected)
})

test_that("integer atom costs, a data-frame targets and factor senses are accepted", {
  inputs <- api_inputs()
  expected <- api_build(inputs)
  expect_identical(api_build(inputs, atom_costs = 1:3), expected)
  expect_identical(
    api_build(inputs, targets = data.frame(value = c(2, 1),
                                           sense = factor(c(">=", ">=")))),
    expected
  )
})

test_that("the wrapper does not change its arguments", {
  inputs <- api_inputs()
  copy <- inputs
  api_build(inputs)
  expect_identical(inputs, copy)
})

test_that("the model of the worked example has the expected layout", {
  model <- api_build()
  expect_identical(model$modelsense, "min")
  expect_identical(model$col_ids, c("pu", "pu", rep("ms_atom", 3)))
  expect_identical(model$vtype, c("B", "B", rep("C", 3)))
  expect_identical(model$obj, c(0, 0, 1, 2, 3))
  expect_identical(model$row_ids,
                   c(rep("neutral_rij_target", 2), "ms_atom_upper",
                     "ms_atom_lower", "ms_atom_upper", "ms_atom_lower",
                     "ms_atom_lower", "ms_atom_upper", "ms_atom_lower",
                     "ms_feature_target", "ms_feature_target"))
  expect_identical(model$rhs[10:11], c(2, 1))
})

# --- Building: messages -------------------------------------------------

test_that("wrong argument types are refused early with plain messages", {
  expect_input_error(
    api_build(problem = "x"),
    "problem must be a named list in the optimization problem list format (got character)."
  )
  expect_input_error(
    api_build(targets = c(2, 1)),
    "targets must be a list with elements \"value\" and \"sense\" (got numeric)."
  )
  expect_input_error(
    api_build(atom_costs = NULL),
    "atom_costs must be a numeric vector with one cost per atom (got NULL)."
  )
  expect_input_error(
    api_build(atom_costs = c("1", "2", "3")),
    "atom_costs must be a numeric vector with one cost per atom (got character)."
  )
  expect_input_error(
    api_build(cover_by_atom = 1:3),
    "cover_by_atom must be a list with one element per atom, each a vector of the planning units (1-based) that cover it (got integer)."
  )
  expect_input_error(
    api_build(cover_by_atom = list(1L, NULL, 2L)),
    "cover_by_atom[[2]] must be an integer or double vector of planning units (1-based), integer(0) for an atom that no planning unit covers (got NULL)."
  )
  expect_input_error(
    api_build(cover_by_atom = list(1L, c(1L, 2L), "2")),
    "cover_by_atom[[3]] must be an integer or double vector of planning units (1-based), integer(0) for an atom that no planning unit covers (got character)."
  )
  expect_input_error(
    api_build(cover_by_atom = list(1L, list(1L, 2L), 2L)),
    "cover_by_atom[[2]] must be an integer or double vector of planning units (1-based), integer(0) for an atom that no planning unit covers (got list)."
  )
  msg <- paste0("feature_atom_matrix must be a matrix with one row per atom ",
                "and one column per feature: a Matrix-package matrix or a ",
                "base numeric matrix (got ")
  expect_input_error(
    api_build(feature_atom_matrix = data.frame(a = c(2, 0, 1), b = c(0, 3, 1))),
    paste0(msg, "data.frame).")
  )
  expect_input_error(
    api_build(feature_atom_matrix = matrix("1", 3, 2)),
    paste0(msg, "matrix/array).")
  )
  expect_input_error(api_build(feature_atom_matrix = NULL),
                     paste0(msg, "NULL)."))
})

test_that("a targets without \"value\" or \"sense\", or of the wrong types, is refused early", {
  expect_input_error(
    api_build(targets = list(sense = c(">=", ">="))),
    "targets must have an element \"value\": one target amount (\"value\") and one constraint sense (\"sense\") per feature."
  )
  expect_input_error(
    api_build(targets = list(value = c(2, 1))),
    "targets must have an element \"sense\": one target amount (\"value\") and one constraint sense (\"sense\") per feature."
  )
  expect_input_error(
    api_build(targets = list(c(2, 1), c(">=", ">="))),
    "targets must have an element \"value\": one target amount (\"value\") and one constraint sense (\"sense\") per feature."
  )
  # No partial matching of names.
  expect_input_error(
    api_build(targets = list(values = c(2, 1), sense = c(">=", ">="))),
    "targets must have an element \"value\": one target amount (\"value\") and one constraint sense (\"sense\") per feature."
  )
  expect_input_error(
    api_build(targets = list(value = c("2", "1"), sense = c(">=", ">="))),
    "targets$value must be a numeric vector of target amounts (got character)."
  )
  expect_input_error(
    api_build(targets = list(value = c(2, 1), sense = NULL)),
    "targets$sense must be a character vector of constraint senses such as \">=\" (got NULL)."
  )
  expect_input_error(
    api_build(targets = list(value = c(2, 1), sense = c(1, 1))),
    "targets$sense must be a character vector of constraint senses such as \">=\" (got numeric)."
  )
})

test_that("the routine's own errors reach the caller unchanged", {
  # The refusals of helper-build.R.
  expected <- refusal("cover_length")
  e <- api_error(api_build(cover_by_atom = list(1L, 2L)))
  expect_identical(class(e), c(expected$class, "C++Error", "error",
                               "condition"))
  expect_identical(conditionMessage(e), expected$message)

  problem <- api_inputs()$problem
  problem$compressed_formulation <- FALSE
  expected <- refusal("compressed_only")
  e <- api_error(api_build(problem = problem))
  expect_identical(class(e)[1], expected$class)
  expect_identical(conditionMessage(e), expected$message)

  e <- api_error(api_build(targets = list(value = 2, sense = ">=")))
  expect_identical(conditionMessage(e), refusal("target_count")$message)

  expected <- refusal("no_names")
  e <- api_error(api_build(problem = unname(api_inputs()$problem)))
  expect_identical(class(e)[1], expected$class)
  expect_identical(conditionMessage(e), expected$message)

  problem <- api_inputs()$problem
  problem$number_of_zones <- 2
  e <- api_error(api_build(problem = problem))
  expect_identical(conditionMessage(e), refusal("single_zone")$message)

  e <- api_error(api_build(feature_atom_matrix = matrix(1, 4, 2)))
  expect_identical(conditionMessage(e), refusal("matrix_rows")$message)
})

# --- Solving ------------------------------------------------------------

test_that("every backend finds the known optimum of the small example", {
  for (solver in test_solvers()) {
  # Targets 3 and 4: feature 1 is held by atoms 1 (2) and 3 (1), feature 2
  # by atoms 2 (3) and 3 (1), so both units are needed; atom 2 is covered
  # by both but paid once: cost 1 + 2 + 3 = 6.
  model <- api_build(targets = list(value = c(3, 4), sense = c(">=", ">=")))
  # Nothing prints from inside a solver unless verbose asks for it.
  expect_silent(s <- solve_multiscale_model(model, solver))
  expect_s3_class(s, "multiscale_solution")
  expect_identical(s$status, "optimal")
  expect_identical(s$solver, solver$name)
  expect_identical(s$solver_status, c(GLPK = 5L, HiGHS = 7L)[[solver$name]])
  expect_equal(s$objective, 6)
  expect_identical(s$selected_units, c(1L, 2L))
  expect_equal(s$atom_values, c(1, 1, 1))
  expect_equal(s$features$held, c(3, 4))
  expect_equal(s$features$target, c(3, 4))
  expect_identical(s$features$sense, c(">=", ">="))
  expect_identical(s$features$met, c(TRUE, TRUE))
  expect_equal(s$features$shortfall, c(0, 0))
  expect_length(s$solution, 5L)

  # Targets 2 and 3: unit 1 (atoms 1 and 2, cost 3) holds 2 and 3.
  s <- solve_multiscale_model(api_build(), solver)
  expect_identical(s$status, "optimal")
  expect_equal(s$objective, 3)
  expect_identical(s$selected_units, 1L)
  expect_equal(s$atom_values, c(1, 1, 0))
  expect_equal(s$features$held, c(2, 3))
  expect_equal(s$gap, 0)
  expect_output(print(s), "status:          optimal")
  }
})

test_that("conflicting targets give status infeasible and no selection", {
  # Feature 1 needs both units, which then hold 4 of feature 2, above 0.5.
  model <- api_build(targets = list(value = c(3, 0.5), sense = c(">=", "<=")))
  for (solver in test_solvers()) {
    s <- solve_multiscale_model(model, solver)
    expect_identical(s$status, "infeasible", label = solver$name)
    expect_identical(s$selected_units, integer(0))
    expect_true(is.na(s$objective))
    expect_identical(s$features$met, c(NA, NA))
  }
})

test_that("a target no plan can reach is refused before solving, naming the feature", {
  model <- api_build(targets = list(value = c(10, 1), sense = c(">=", ">=")))
  expect_error(
    solve_multiscale_model(model, test_solvers()[[1]]),
    "No plan can meet the targets of 1 feature(s), even with every atom covered: feature_1 (target 10, at most 3).",
    fixed = TRUE, class = "quorvel_unreachable_targets"
  )
})

# A two-column problem given directly in the list format.
plain_problem <- function(...) {
  problem <- list(
    modelsense = "min", number_of_planning_units = 2,
    A_i = c(0L, 0L, 0L), A_j = c(0L, 0L, 1L), A_x = c(1, 1, 1),
    obj = c(1.5, 1), lb = c(0, 0), ub = c(1, 1), rhs = 2, sense = ">=",
    vtype = c("B", "B"), row_ids = "ms_feature_target",
    col_ids = c("pu", "pu")
  )
  replaced <- list(...)
  problem[names(replaced)] <- replaced
  problem
}

test_that("duplicated triplets add up", {
  for (solver in test_solvers()) {
  # Row 0 is 2 x1 + x2 >= 2: x1 alone (cost 1.5) suffices.
  s <- solve_multiscale_model(plain_problem(), solver)
  expect_identical(s$status, "optimal")
  expect_equal(s$objective, 1.5)
  expect_identical(s$selected_units, 1L)
  expect_equal(s$features$held, 2)
  }
})

test_that("\"max\" (however given), \"=\", continuous columns and bounds are respected", {
  for (solver in test_solvers()) {
    # max 1.5 x1 + x2 with 2 x1 + x2 <= 2: x1 = 1, x2 = 0 (1.5) beats
    # x1 = 0, x2 = 1 (1).
    for (sense in list("max", c(a = "max"), factor("max"))) {
      s <- solve_multiscale_model(plain_problem(modelsense = sense, sense = "<="),
                                  solver)
      expect_equal(s$objective, 1.5, label = solver$name)
      expect_identical(s$selected_units, 1L)
    }
    # Now x1 is fixed to 0 by its bounds.
    s <- solve_multiscale_model(plain_problem(modelsense = "max", sense = "<=",
                                              ub = c(0, 1)), solver)
    expect_equal(s$objective, 1)
    expect_identical(s$selected_units, 2L)
    # Continuous columns with "=": 2 x1 + x2 = 1.5, min 1.5 x1 + x2.
    s <- solve_multiscale_model(plain_problem(vtype = c("C", "C"), sense = "=",
                                              rhs = 1.5), solver)
    expect_equal(s$objective, 1.125)
    expect_equal(s$solution, c(0.75, 0))
    expect_identical(s$features$met, TRUE)
    expect_identical(s$features$sense, "=")
  }
})

test_that("the solver refuses malformed models with plain messages", {
  cases <- list(
    list(plain_problem(modelsense = "minimize"),
         "model$modelsense must be \"min\" or \"max\"."),
    list(plain_problem(sense = "ge"),
         "model$sense must hold \">=\", \">\", \"<=\", \"<\", \"=\" or \"==\" (found \"ge\")."),
    list(plain_problem(A_j = c(0L, 0L, 2L)),
         "model$A_j[3] is 2: column indices are 0-based whole numbers below 2."),
    list(plain_problem()[-1], "model lacks the element(s) \"modelsense\"."),
    list(plain_problem(obj = c(1.5, NA)),
         "model$obj[2] is NA: a solver needs a finite number for every column."),
    list(plain_problem(A_x = c(1, NaN, 1)),
         "model$A_x[2] is NaN: a solver needs a finite number for every entry."),
    list(plain_problem(rhs = Inf),
         "model$rhs[1] is Inf: a solver needs a finite number for every row."),
    list(plain_problem(ub = c(1, NA)),
         "model$ub[2] is NA: a column bound must be a number (or -Inf, Inf).")
  )
  for (case in cases) {
    expect_input_error(solve_multiscale_model(case[[1]], test_solvers()[[1]]),
                       case[[2]])
  }
  expect_input_error(solver_glpk(time_limit = 0),
                     "time_limit must be a positive number of seconds (or Inf).")
  expect_input_error(solve_multiscale_model(plain_problem(), solver = "glpk"),
                     "solver must be a solver backend such as solver_highs() or solver_glpk() (got character).")
})

# --- The simulated landscape ---------------------------------------------

test_that("the simulated landscape is complete, reproducible and solvable", {
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 9,
                                     block_sizes = c(2, 3),
                                     number_of_features = 3, seed = 7)
  expect_identical(x, simulate_multiscale_landscape(
    nrow = 8, ncol = 9, block_sizes = c(2, 3), number_of_features = 3,
    seed = 7))
  expect_named(x$problem, c(
    "modelsense", "number_of_features", "number_of_planning_units",
    "number_of_zones", "A_i", "A_j", "A_x", "obj", "lb", "ub", "rhs",
    "sense", "vtype", "row_ids", "col_ids", "compressed_formulation"))
  n <- 8L * 9L
  npu <- 4L * 5L + 3L * 3L
  expect_length(x$atom_costs, n)
  expect_identical(dim(x$feature_atom_matrix), c(n, 3L))
  expect_s4_class(x$feature_atom_matrix, "dgCMatrix")
  expect_identical(x$problem$number_of_planning_units, as.numeric(npu))
  expect_identical(nrow(x$units), npu)
  expect_identical(lengths(x$cover_by_atom), rep(2L, n))
  expect_true(all(unlist(x$cover_by_atom) %in% seq_len(npu)))
  # Each atom lies inside the units that cover it.
  for (a in c(1, 17, n)) {
    u <- x$units[x$cover_by_atom[[a]], ]
    expect_true(all(u$row_min <= x$atoms$row[a] & x$atoms$row[a] <= u$row_max))
    expect_true(all(u$col_min <= x$atoms$col[a] & x$atoms$col[a] <= u$col_max))
  }
  expect_equal(sum(x$units$cost[x$units$block_size == 2]), sum(x$atom_costs))
  expect_equal(x$targets$value,
               0.3 * unname(colSums(as.matrix(x$feature_atom_matrix))))
  # One base row per feature, over the units.
  expect_setequal(unique(x$problem$A_i), 0:2)

  model <- multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
                                         x$cover_by_atom,
                                         x$feature_atom_matrix)
  expect_identical(sum(model$row_ids == "ms_feature_target"), 3L)

  s <- solve_multiscale_model(model, test_solvers()[[1]])
  expect_identical(s$status, "optimal")
  expect_true(all(s$features$met))
  covered <- unique(unlist(lapply(s$selected_units, function(u) {
    which(vapply(x$cover_by_atom, function(cv) u %in% cv, logical(1)))
  })))
  expect_setequal(which(s$atom_values > 0.5), covered)
  expect_equal(s$objective, sum(x$atom_costs[covered]))
})

test_that("simulate_multiscale_landscape() refuses bad arguments", {
  expect_input_error(simulate_multiscale_landscape(block_sizes = 2),
                     "block_sizes must hold at least two distinct whole numbers of at least 1.")
  expect_input_error(simulate_multiscale_landscape(nrow = 0),
                     "nrow must be a whole number of at least 1.")
})
