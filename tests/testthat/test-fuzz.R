# Seeded, bounded fuzzing of the native routine (helpers in helper-fuzz.R).
# Every call on an input mutated from a valid one must return a consistent
# list or signal an R error condition, print nothing, warn nothing of its own
# and leave its five inputs identical() to copies taken before the call.

test_that("valid fuzz inputs build consistent models", {
  run <- fuzz_run(200, seed = 11L, valid_share = 1)
  expect_identical(run$problems, character(0))
  expect_identical(run$errors, 0L)
})

test_that("thousands of mutated inputs never crash, print, warn or alter", {
  calls <- 6000L
  run <- fuzz_run(calls, seed = 20240601L)
  expect_identical(run$problems, character(0))
  # The fuzz reaches both outcomes and many distinct refusals.
  expect_gt(run$errors, calls / 2)
  expect_lt(run$errors, calls - run$valid_calls)
  expect_gt(length(run$messages), 50)
  expect_true(all(c("Rcpp::exception", "Rcpp::not_compatible",
                    "Rcpp::index_out_of_bounds", "Rcpp::not_s4",
                    "Rcpp::no_such_slot") %in% names(run$classes)))
  report <- Sys.getenv("QUORVEL_FUZZ_REPORT")
  if (nzchar(report)) {
    lines <- c(
      sprintf("calls: %d (valid: %d, mutated: %d)", run$calls,
              as.integer(run$valid_calls),
              as.integer(run$calls - run$valid_calls)),
      sprintf("errors: %d, returned lists: %d, distinct messages: %d",
              run$errors, run$calls - run$errors, length(run$messages)),
      "error classes:", sprintf("  %6d %s", run$classes, names(run$classes)),
      "R coercion warnings:",
      sprintf("  %6d %s", run$host_warnings, names(run$host_warnings)),
      "messages:", sprintf("  %6d %s", run$messages, names(run$messages))
    )
    writeLines(lines, report)
  }
})

test_that("larger mutated inputs never crash, print, warn or alter", {
  run <- fuzz_run(600L, seed = 8L, size = 10L)
  expect_identical(run$problems, character(0))
  expect_gt(run$errors, 300)
  expect_lt(run$errors, 600 - run$valid_calls)
})

test_that("each memory-check refusal gives its message and class", {
  ex <- worked_example()
  for (case in fuzz_refusals()) {
    inputs <- ex
    inputs[names(case$change)] <- case$change
    error <- tryCatch(fuzz_call(inputs), error = function(e) e)
    expect_s3_class(error, case$class)
    expect_identical(conditionMessage(error), case$message)
  }
})

test_that("the memory-check subset passes outside the memory checkers", {
  expect_identical(fuzz_memcheck_subset(fuzz_calls = 50), character(0))
})

test_that("a damaged call leaves the session working", {
  m <- worked_example()$feature_atom_matrix
  attr(m, "p") <- c(0L, 3L, 2L, 9L)
  ex <- worked_example()
  expect_error(fuzz_build(ex$problem, ex$targets, ex$atom_costs,
                          ex$cover_by_atom, m))
  model <- fuzz_call(ex)
  expect_identical(model$A_i, worked_example_model$A_i)
  expect_identical(model$A_x, worked_example_model$A_x)
})

test_that("malformed solver options are refused by name, and accepted ones plan truly", {
  skip_if_not_installed("highs")
  run <- fuzz_solver_run(600L)
  expect_identical(run$problems, character(0))
  # Both outcomes are reached, and some accepted backends solved.
  expect_gt(run$counts[["refused"]], 300L)
  expect_gt(run$counts[["accepted"]], 30L)
  expect_identical(run$counts[["solved"]], 20L)
})
