# Each case: the replaced inputs and the expected refusal (helper-build.R).
refusals <- list(
  # Zone count first, then the formulation flag.
  list(list(problem = problem_with(number_of_zones = 2, compressed_formulation = FALSE)),
       refusal("single_zone")),
  list(list(problem = problem_with(compressed_formulation = 0)),
       refusal("compressed_only")),
  # The matrix object and its slots, fetched and converted in the order Dim, i, p, x.
  list(list(feature_atom_matrix = as.matrix(worked_example()$feature_atom_matrix)),
       refusal("not_s4")),
  list(list(feature_atom_matrix = methods::new("QuorvelTestPattern", Dim = 1:3, i = 0L, p = 0:1)),
       refusal("no_slot", "x")),
  list(list(feature_atom_matrix = methods::as(worked_example()$feature_atom_matrix, "TsparseMatrix")),
       refusal("no_slot", "p")),
  list(list(feature_atom_matrix = slots_matrix(Dim = "3x2", x = NULL)),
       refusal("not_compatible", "character", "integer")),
  list(list(feature_atom_matrix = slots_matrix(i = list(0, 2, 1), p = NULL)),
       refusal("not_compatible", "list", "integer")),
  list(list(feature_atom_matrix = slots_matrix(Dim = 1:3, x = c("2", "0", "1.5"))),
       refusal("not_compatible", "character", "double")),
  # Dimensions against the atoms and the cover list.
  list(list(feature_atom_matrix = slots_matrix(Dim = c(3L, 2L, 1L)), cover_by_atom = list()),
       refusal("matrix_dimensions")),
  list(list(feature_atom_matrix = slots_matrix(Dim = c(4L, 2L)), cover_by_atom = list()),
       refusal("matrix_rows")),
  list(list(cover_by_atom = list(1L, 2L), targets = list()),
       refusal("cover_length")),
  list(list(feature_atom_matrix = slots_matrix(p = c(0L, 3L)), targets = NULL),
       refusal("column_pointers")),
  list(list(feature_atom_matrix = slots_matrix(Dim = c(3L, -2L), p = integer(0))),
       refusal("column_pointers")),
  # A column count of -1 matches an empty pointer slot, but no target vector.
  list(list(feature_atom_matrix = slots_matrix(Dim = c(3L, -1L), p = integer(0))),
       refusal("target_count")),
  # Targets: value before sense, both before their lengths.
  list(list(targets = list(c(2, 1), c(">=", ">="))),
       refusal("no_names")),
  list(list(targets = list(value = c(2, 1))),
       refusal("no_element", "sense")),
  list(list(targets = list(value = c("2", "1"), sense = NULL)),
       refusal("not_compatible", "character", "double")),
  list(list(targets = list(value = c(2, 1, 3), sense = NULL)),
       refusal("not_strsxp", "NULL")),
  list(list(targets = list(value = c(2, 1, 3), sense = ">=")),
       refusal("target_count")),
  list(list(targets = list(value = c(2, 1), sense = ">=")),
       refusal("sense_count")),
  # Column pointers must keep every non-empty column inside i and x.
  list(list(feature_atom_matrix = slots_matrix(p = c(0L, 2L, 4L)), cover_by_atom = list(0L, 0L, 0L)),
       refusal("column_pointers")),
  list(list(feature_atom_matrix = slots_matrix(p = c(-1L, 2L, 3L))),
       refusal("column_pointers")),
  list(list(feature_atom_matrix = slots_matrix(x = c(2, 0))),
       refusal("column_pointers")),
  list(list(feature_atom_matrix = slots_matrix(p = c(NA, 2L, 3L))),
       refusal("column_pointers")),
  # Cover values, tested atom by atom as the rows are made.
  list(list(cover_by_atom = list(1L, c(2L, 0L), 2L)),
       refusal("cover_value")),
  list(list(cover_by_atom = list(1L, -3, 2L)),
       refusal("cover_value")),
  list(list(cover_by_atom = list(1L, 1L, NA)),
       refusal("cover_value")),
  list(list(cover_by_atom = list(1L, c(2L, 3L), 0L)),
       refusal("cover_range")),
  list(list(cover_by_atom = list(1L, NULL, 0L)),
       refusal("not_compatible", "NULL", "integer")),
  list(list(cover_by_atom = list(1L, "2", 2L)),
       refusal("not_compatible", "character", "integer")),
  # Matrix row indices, tested entry by entry, zero amounts included.
  list(list(feature_atom_matrix = slots_matrix(i = c(0L, -1L, 1L))),
       refusal("negative_row")),
  list(list(feature_atom_matrix = slots_matrix(i = c(0L, 3L, 1L))),
       refusal("row_range")),
  list(list(feature_atom_matrix = slots_matrix(i = c(0L, 2L, 3L), x = c(2, 0, 0))),
       refusal("row_range")),
  # A bad cover value is reported before a bad row index in column 0.
  list(list(cover_by_atom = list(1L, 2L, 5L), feature_atom_matrix = slots_matrix(i = c(-1L, 2L, 1L))),
       refusal("cover_range")),
  list(list(atom_costs = numeric(0), cover_by_atom = list(),
            feature_atom_matrix = slots_matrix(Dim = c(0L, 2L), i = 0L, p = c(0L, 1L, 1L), x = 0)),
       refusal("row_range"))
)

test_that("every refusal has its message and class, the first failing test winning", {
  for (case in refusals) {
    expect_error(do.call(build_with, case[[1]]), case[[2]]$message,
                 class = case[[2]]$class, fixed = TRUE)
  }
})

test_that("valid atom inputs in other forms are accepted", {
  expected <- build_with()
  # Double covers, numeric pointers and any S4 object with the four slots.
  expect_identical(build_with(cover_by_atom = list(1, c(1, 2.0), 2)), expected)
  expect_identical(build_with(feature_atom_matrix = slots_matrix(p = c(0, 2, 3))), expected)
  # Decreasing pointers leave a column empty.
  decreasing <- build_with(feature_atom_matrix = slots_matrix(p = c(0L, 3L, 2L)))
  expect_identical(decreasing$A_j[18:19], c(2L, 3L))
  expect_identical(decreasing$A_i[18:21], c(8L, 8L, 0L, 9L))
  # The largest planning-unit number is a valid cover value.
  expect_identical(build_with(cover_by_atom = list(2L, 2L, 2L))$A_j[4], 1L)

  # Non-character senses go through as.character; factors give their labels.
  senses <- list(list(c(1, 2), c("1", "2")), list(c(TRUE, NA), c("TRUE", NA)),
                 list(factor(c("<=", ">=")), c("<=", ">=")))
  for (case in senses) {
    result <- build_with(targets = list(value = c(2, 1), sense = case[[1]]))
    expect_identical(result$sense[9:10], ifelse(is.na(case[[2]]), "NA", case[[2]]))
  }

  # No atoms at all.
  none <- build_with(atom_costs = numeric(0), cover_by_atom = list(),
                     feature_atom_matrix = methods::new("dgCMatrix", Dim = c(0L, 2L), p = c(0L, 0L, 0L)))
  expect_identical(none$row_ids, c("neutral_rij_target", "ms_feature_target", "ms_feature_target"))
  expect_identical(none$A_i, c(0L, 0L, 0L, 2L))
})
