# R's model_labels are generated from the compiled builder's header: each
# must be the label the builder writes, at the columns or rows it marks.

test_that("every model label is where the builder writes it", {
  # The worked example of helper-api.R: two units over three atoms (atom 2
  # covered by both), two features, two base rows without a right-hand side.
  model <- api_build()
  where <- list(
    unit_column = list(ids = "col_ids", at = 1:2),
    atom_column = list(ids = "col_ids", at = 3:5),
    neutral_row = list(ids = "row_ids", at = 1:2),
    atom_upper_row = list(ids = "row_ids", at = c(3L, 5L, 8L)),
    atom_lower_row = list(ids = "row_ids", at = c(4L, 6L, 7L, 9L)),
    feature_row = list(ids = "row_ids", at = 10:11)
  )
  expect_setequal(names(model_labels), names(where))
  for (name in names(where)) {
    ids <- model[[where[[name]]$ids]]
    expect_identical(which(ids == model_labels[[name]]), where[[name]]$at,
                     label = name)
  }
})
