# The units table: one row per planning unit, recounted from its atoms.

test_that("the units table sums each unit's atoms and marks the chosen units", {
  # Unit 1 covers atoms 1 and 2, unit 2 atoms 2 and 3, unit 3 none.
  amounts <- matrix(c(2, 0, 1,
                      0, 1.5, 0), ncol = 2,
                    dimnames = list(NULL, c("heath", "fen")))
  x <- multiscale_inputs(c(5, 6, 7), list(1, c(1, 2), 2), amounts,
                         targets = 0.5, target_type = "proportion",
                         units = data.frame(unit = 1:3,
                                            owner = c("A", "B", "C")))
  expected <- data.frame(unit = 1:3, scale = "units",
                         owner = c("A", "B", "C"), cost = c(11, 13, 0),
                         area = c(2, 2, 0), heath = c(2, 1, 0),
                         fen = c(1.5, 1.5, 0))
  expect_identical(as.data.frame(x), expected)

  plan <- structure(list(selected_units = 2L, atom_values = c(0, 1, 1),
                         inputs = x), class = "multiscale_solution")
  expect_identical(as.data.frame(plan),
                   cbind(expected, selected = c(FALSE, TRUE, FALSE)))
})

test_that("a feature or column named like a column before it gets a suffix", {
  x <- multiscale_inputs(c(1, 2), list(1, 2),
                         matrix(1:2, 2, dimnames = list(NULL, "cost")),
                         targets = 1, target_type = "absolute")
  expect_identical(as.data.frame(x)[c("cost", "cost_1")],
                   data.frame(cost = c(1, 2), cost_1 = c(1, 2)))
})
