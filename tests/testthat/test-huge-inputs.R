# Inputs that would ask for more rows, columns or memory than an R session
# can hold end with a clear R error straight away, and the session goes on
# working normally afterwards. (No timing is asserted: a call that did try to
# build such a model would fill memory or run for minutes, which fails the
# run by itself.)

# `expected`: a refusal of the table in helper-build.R.
expect_refused_then_working <- function(inputs, expected) {
  error <- tryCatch(fuzz_call(inputs), error = function(e) e)
  expect_s3_class(error, expected$class)
  expect_identical(class(error),
                   c(expected$class, "C++Error", "error", "condition"))
  expect_identical(conditionMessage(error), expected$message)
  # The session works normally afterwards: the worked example builds as ever.
  model <- fuzz_call(worked_example())
  for (name in fuzz_checked_elements) {
    expect_identical(model[[name]], worked_example_model[[name]])
  }
}

test_that("a base A_i of 2^31 - 1 with one atom is refused", {
  inputs <- list(
    problem = worked_example()$problem,
    targets = list(value = 1, sense = ">="),
    atom_costs = 1,
    cover_by_atom = list(1L),
    feature_atom_matrix = fuzz_dgc(c(1, 1), i = 0, p = c(0, 1), x = 1)
  )
  inputs$problem$A_i <- c(0, 2^31 - 1)
  expect_refused_then_working(inputs, refusal("row_limit"))
  # The same as an R integer.
  inputs$problem$A_i <- c(0L, .Machine$integer.max)
  expect_refused_then_working(inputs, refusal("row_limit"))
})

test_that("a planning-unit count of 2^40 is refused", {
  inputs <- worked_example()
  inputs$problem$number_of_planning_units <- 2^40
  expect_refused_then_working(inputs, refusal("column_limit"))
})

test_that("a cover value of .Machine$integer.max is refused", {
  inputs <- worked_example()
  inputs$cover_by_atom <- list(1L, c(1L, .Machine$integer.max), 2L)
  expect_refused_then_working(inputs, refusal("cover_range"))
})

test_that("a pointer slot ending in .Machine$integer.max is refused", {
  inputs <- worked_example()
  attr(inputs$feature_atom_matrix, "p") <- c(0L, 2L, .Machine$integer.max)
  expect_refused_then_working(inputs, refusal("column_pointers"))
  # Also as the only non-empty column.
  attr(inputs$feature_atom_matrix, "p") <- c(0L, 0L, .Machine$integer.max)
  expect_refused_then_working(inputs, refusal("column_pointers"))
})

test_that("a model within the index limits but beyond the machine's memory is refused", {
  # About two thousand million filled rows: indices that an R integer holds,
  # but hundreds of gigabytes of working data.
  inputs <- worked_example()
  inputs$problem$A_i <- c(0, 2^31 - 12)
  expect_refused_then_working(inputs, refusal("memory"))
})
