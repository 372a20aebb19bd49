# Runs the installed package's test suite, prints "N passed, N failed" on a
Sys.setenv(NOT_CRAN = "true")
# line of its own and exits non-zero when any test failed or errored.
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
