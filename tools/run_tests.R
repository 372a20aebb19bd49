# Runs the installed package's test suite, prints "N passed, N failed" on a
# line of its own and exits non-zero when any test failed or errored.
# Development runs are not CRAN runs: tests that need a suggested solver
# must run (and fail when it is missing) rather than skip.
Sys.setenv(NOT_CRAN = "true")
results <- as.data.frame(testthat::test_dir(
  "tests/testthat",
  package = "Quorvel",
  load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$passed)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
