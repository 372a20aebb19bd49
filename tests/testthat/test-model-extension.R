test_that("the worked example gives exactly the documented model", {
  result <- build_with()
  # Each element of the model (helper-build.R): counts, columns, rows and
  # the triplets in order.
  for (name in names(worked_example_model)) {
    expect_identical(result[[name]], worked_example_model[[name]], label = name)
  }
})

test_that("rows and columns are filled from the arrays and counts given", {
  # Three rows are filled up to A_i's largest index, whatever sense holds.
  filled <- build_with(problem = problem_with(A_i = c(0, 4), rhs = c(7, 8), sense = character(0)))
  expect_identical(filled$rhs[1:5], c(7, 8, 0, 0, 0))
  expect_identical(filled$sense[1:3], c(">=", ">=", ">="))
  expect_identical(filled$row_ids[1:3], rep("neutral_rij_target", 3))
  expect_identical(filled$A_i[3], 5L)

  # Column arrays of different lengths are each padded to the longest, npu included.
  padded <- build_with(
    problem = problem_with(number_of_planning_units = 3, obj = c(1, 2), lb = c(0, 0),
                           ub = c(1, 1), vtype = "B", col_ids = character(0)),
    atom_costs = 5, cover_by_atom = list(3L),
    feature_atom_matrix = methods::new("dgCMatrix", Dim = c(1L, 0L), p = 0L),
    targets = list(value = numeric(0), sense = character(0))
  )
  expect_identical(padded$obj, c(0, 0, 0, 5))
  expect_identical(padded$lb, c(0, 0, 0, 0))
  expect_identical(padded$ub, c(1, 1, 1, 1))
  expect_identical(padded$vtype, c("B", "B", "B", "C"))
  expect_identical(padded$col_ids, c("pu", "pu", "pu", "ms_atom"))
  expect_identical(padded$A_j[3:4], c(3L, 2L))

  # More columns than planning units: atoms start after them, covers stay bounded by npu.
  wide <- problem_with(obj = c(1, 2, 3, 4))
  expect_identical(build_with(problem = wide)$obj, c(0, 0, 0, 0, 5, 6, 7))
  expect_error(build_with(problem = wide, cover_by_atom = list(1L, 3L, 2L)),
               refusal("cover_range")$message, fixed = TRUE)
})

test_that("anchors need at least one row and one column", {
  empty <- list(
    modelsense = "max", number_of_features = 0, number_of_planning_units = 0,
    number_of_zones = 1, A_i = integer(0), A_j = integer(0), A_x = numeric(0),
    obj = numeric(0), lb = numeric(0), ub = numeric(0), rhs = numeric(0),
    sense = character(0), vtype = character(0), row_ids = character(0),
    col_ids = character(0), compressed_formulation = TRUE
  )
  no_atoms <- methods::new("dgCMatrix", Dim = c(0L, 0L), p = 0L)
  no_targets <- list(value = numeric(0), sense = character(0))
  nothing <- build_model(empty, no_targets, numeric(0), list(), no_atoms)
  expect_identical(nothing$modelsense, "min")
  expect_identical(nothing$A_i, integer(0))

  rows_only <- empty
  rows_only$rhs <- c(1, 2)
  rows_only$sense <- c(">=", "<=")
  expect_identical(build_model(rows_only, no_targets, numeric(0), list(), no_atoms)$A_i,
                   integer(0))

  one_column <- rows_only
  one_column$obj <- 9
  anchored <- build_model(one_column, no_targets, numeric(0), list(), no_atoms)
  expect_identical(anchored$A_i, c(0L, 1L))
  expect_identical(anchored$A_j, c(0L, 0L))
  expect_identical(anchored$A_x, c(0, 0))
})
