# The README's block on a planner's decisions runs as written, and the
# cost and boundary its comments give are the plans'.

test_that("the README's decisions run and report the figures it gives", {
  path <- testthat::test_path("../../README.md")
  skip_if_not(file.exists(path), "README.md is not beside the tests")
  test_solvers()
  lines <- readLines(path, encoding = "UTF-8")
  heading <- match("## A planner's decisions", lines)
  expect_false(is.na(heading))
  start <- heading + match("```r", lines[heading:length(lines)])
  end <- start - 1L + match("```", lines[start:length(lines)])
  code <- lines[start:(end - 1L)]
  env <- new.env(parent = globalenv())
  utils::capture.output(
    eval(parse(text = code, keep.source = FALSE), envir = env)
  )
  # Lines ending "# cost, boundary" give the figures of the plan they print.
  given <- grep("#\\s*[0-9.]+, [0-9.]+\\s*$", code, value = TRUE)
  expect_length(given, 2L)
  figures <- lapply(strsplit(sub(".*#\\s*", "", given), ", "), as.numeric)
  expect_equal(c(env$plan$cost, env$plan$boundary), figures[[1]])
  expect_equal(c(env$p$cost, env$p$boundary), figures[[2]])
})
