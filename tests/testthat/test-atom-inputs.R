not_compatible <- "Not compatible with requested type: [type=%s; target=%s]."

# Each case: the replaced inputs, the expected message and condition class.
refusals <- list(
  # Zone count first, then the formulation flag.
  list(list(problem = problem_with(number_of_zones = 2, compressed_formulation = FALSE)),
       "Multiscale atom min-set currently supports single-zone problems only.", "Rcpp::exception"),
  list(list(problem = problem_with(compressed_formulation = 0)),
       "Multiscale atom min-set currently supports the compressed formulation only.", "Rcpp::exception"),
  # The matrix object and its slots, fetched and converted in the order Dim, i, p, x.
  list(list(feature_atom_matrix = as.matrix(worked_example()$feature_atom_matrix)),
       "Not an S4 object.", "Rcpp::not_s4"),
  list(list(feature_atom_matrix = methods::new("QuorvelTestPattern", Dim = 1:3, i = 0L, p = 0:1)),
       "No such slot: x.", "Rcpp::no_such_slot"),
  list(list(feature_atom_matrix = methods::as(worked_example()$feature_atom_matrix, "TsparseMatrix")),
       "No such slot: p.", "Rcpp::no_such_slot"),
  list(list(feature_atom_matrix = slots_matrix(Dim = "3x2", x = NULL)),
       sprintf(not_compatible, "character", "integer"), "Rcpp::not_compatible"),
  list(list(feature_atom_matrix = slots_matrix(i = list(0, 2, 1), p = NULL)),
       sprintf(not_compatible, "list", "integer"), "Rcpp::not_compatible"),
  list(list(feature_atom_matrix = slots_matrix(Dim = 1:3, x = c("2", "0", "1.5"))),
       sprintf(not_compatible, "character", "double"), "Rcpp::not_compatible"),
  # Dimensions against the atoms and the cover list.
  list(list(feature_atom_matrix = slots_matrix(Dim = c(3L, 2L, 1L)), cover_by_atom = list()),
       "feature_atom_matrix must be a two-dimensional sparse Matrix object.", "Rcpp::exception"),
  list(list(feature_atom_matrix = slots_matrix(Dim = c(4L, 2L)), cover_by_atom = list()),
       "feature_atom_matrix must have one row per atom.", "Rcpp::exception"),
  list(list(cover_by_atom = list(1L, 2L), targets = list()),
       "cover_by_atom and atom_costs must have the same length.", "Rcpp::exception"),
  list(list(feature_atom_matrix = slots_matrix(p = c(0L, 3L)), targets = NULL),
       "Invalid sparse matrix column pointer slot.", "Rcpp::exception"),
  list(list(feature_atom_matrix = slots_matrix(Dim = c(3L, -2L), p = integer(0))),
       "Invalid sparse matrix column pointer slot.", "Rcpp::exception"),
  # A column count of -1 matches an empty pointer slot, but no target vector.
  list(list(feature_atom_matrix = slots_matrix(Dim = c(3L, -1L), p = integer(0))),
       "Number of targets does not match number of atom feature columns.", "Rcpp::exception"),
  # Targets: value before sense, both before their lengths.
  list(list(targets = list(c(2, 1), c(">=", ">="))),
       "Object was created without names.", "Rcpp::index_out_of_bounds"),
  list(list(targets = list(value = c(2, 1))),
       "Index out of bounds: [index='sense'].", "Rcpp::index_out_of_bounds"),
  list(list(targets = list(value = c("2", "1"), sense = NULL)),
       sprintf(not_compatible, "character", "double"), "Rcpp::not_compatible"),
  list(list(targets = list(value = c(2, 1, 3), sense = NULL)),
       "Not compatible with STRSXP: [type=NULL].", "Rcpp::not_compatible"),
  list(list(targets = list(value = c(2, 1, 3), sense = ">=")),
       "Number of targets does not match number of atom feature columns.", "Rcpp::exception"),
  list(list(targets = list(value = c(2, 1), sense = ">=")),
       "Number of target senses does not match number of atom feature columns.", "Rcpp::exception"),
  # Column pointers must keep every non-empty column inside i and x.
  list(list(feature_atom_matrix = slots_matrix(p = c(0L, 2L, 4L)), cover_by_atom = list(0L, 0L, 0L)),
       "Invalid sparse matrix column pointer slot.", "Rcpp::exception"),
  list(list(feature_atom_matrix = slots_matrix(p = c(-1L, 2L, 3L))),
       "Invalid sparse matrix column pointer slot.", "Rcpp::exception"),
  list(list(feature_atom_matrix = slots_matrix(x = c(2, 0))),
       "Invalid sparse matrix column pointer slot.", "Rcpp::exception"),
  list(list(feature_atom_matrix = slots_matrix(p = c(NA, 2L, 3L))),
       "Invalid sparse matrix column pointer slot.", "Rcpp::exception"),
  # Cover values, tested atom by atom as the rows are made.
  list(list(cover_by_atom = list(1L, c(2L, 0L), 2L)),
       "Invalid planning-unit index in cover_by_atom.", "Rcpp::exception"),
  list(list(cover_by_atom = list(1L, -3, 2L)),
       "Invalid planning-unit index in cover_by_atom.", "Rcpp::exception"),
  list(list(cover_by_atom = list(1L, 1L, NA)),
       "Invalid planning-unit index in cover_by_atom.", "Rcpp::exception"),
  list(list(cover_by_atom = list(1L, c(2L, 3L), 0L)),
       "cover_by_atom contains out-of-range planning-unit index.", "Rcpp::exception"),
  list(list(cover_by_atom = list(1L, NULL, 0L)),
       sprintf(not_compatible, "NULL", "integer"), "Rcpp::not_compatible"),
  list(list(cover_by_atom = list(1L, "2", 2L)),
       sprintf(not_compatible, "character", "integer"), "Rcpp::not_compatible"),
  # Matrix row indices, tested entry by entry, zero amounts included.
  list(list(feature_atom_matrix = slots_matrix(i = c(0L, -1L, 1L))),
       "Invalid negative row index in sparse matrix.", "Rcpp::exception"),
  list(list(feature_atom_matrix = slots_matrix(i = c(0L, 3L, 1L))),
       "Sparse matrix row index exceeds number of atoms.", "Rcpp::exception"),
  list(list(feature_atom_matrix = slots_matrix(i = c(0L, 2L, 3L), x = c(2, 0, 0))),
       "Sparse matrix row index exceeds number of atoms.", "Rcpp::exception"),
  # A bad cover value is reported before a bad row index in column 0.
  list(list(cover_by_atom = list(1L, 2L, 5L), feature_atom_matrix = slots_matrix(i = c(-1L, 2L, 1L))),
       "cover_by_atom contains out-of-range planning-unit index.", "Rcpp::exception"),
  list(list(atom_costs = numeric(0), cover_by_atom = list(),
            feature_atom_matrix = slots_matrix(Dim = c(0L, 2L), i = 0L, p = c(0L, 1L, 1L), x = 0)),
       "Sparse matrix row index exceeds number of atoms.", "Rcpp::exception")
)

test_that("every refusal has its message and class, the first failing test winning", {
  for (case in refusals) {
    expect_error(do.call(build_with, case[[1]]), case[[2]], class = case[[3]],
                 fixed = TRUE)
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
