test_that("the routine agrees with an independent R formulation on random inputs", {
  set.seed(20261215)
  for (case in seq_len(400)) {
    inputs <- random_inputs()
    built <- do.call(build_model, unname(inputs))
    expected <- do.call(reference_model, unname(inputs))
    if (!identical(built, expected)) {
      # Show the first disagreement with the case that produced it.
      expect_identical(built, expected, label = sprintf("case %d", case))
      break
    }
    succeed()
  }
})
