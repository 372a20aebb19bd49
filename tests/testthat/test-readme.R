# The tiny worked example of the builder vignette (once the README's) must
# stay the worked example of helper-build.R: its code builds the same model,
# and the rows and columns it shows below the code are that model's. An
# installed copy of the tests has no vignette source beside it, so there
# the test is skipped.

builder_vignette_path <- function() {
  testthat::test_path("../../vignettes/model-and-builder.Rmd")
}

# The lines of the fenced block that opens at or after line `from`, and the
# line it closes on. `opening` is a pattern for the opening fence.
fenced_block <- function(lines, from, opening) {
  start <- from - 1L + match(TRUE, grepl(opening, lines[from:length(lines)]))
  if (is.na(start)) stop("no block opening with ", opening)
  end <- start + match(TRUE, lines[(start + 1L):length(lines)] == "```")
  if (is.na(end)) stop("the block opening at line ", start, " is not closed")
  list(lines = lines[seq_len(end - start - 1L) + start], end = end)
}

# The worked example's section: its first R block and the block after it.
vignette_example <- function(path) {
  lines <- readLines(path, encoding = "UTF-8")
  heading <- match("## The input format, with a tiny worked example", lines)
  if (is.na(heading)) stop("the vignette has no worked example heading")
  code <- fenced_block(lines, heading, "^```\\{r[ ,}]")
  printed <- fenced_block(lines, code$end + 1L, "^```\\s*$")
  list(code = code$lines, printed = printed$lines)
}

# The model written out as the README shows it: one line per row (the dense
# constraint matrix, duplicated triplets added up, with sense and rhs), a
# blank line, one line per column.
model_tables <- function(model) {
  A <- as.matrix(Matrix::sparseMatrix(
    i = model$A_i + 1L, j = model$A_j + 1L, x = model$A_x,
    dims = c(length(model$rhs), length(model$obj))
  ))
  rows <- data.frame(row = model$row_ids, A, sense = model$sense,
                     rhs = model$rhs)
  columns <- data.frame(column = model$col_ids, vtype = model$vtype,
                        obj = model$obj, lb = model$lb, ub = model$ub)
  old <- options(width = 80)
  on.exit(options(old))
  c(utils::capture.output(print(rows)), "",
    utils::capture.output(print(columns)))
}

test_that("the builder vignette's worked example builds the worked example's model", {
  path <- builder_vignette_path()
  skip_if_not(file.exists(path), "the vignette is not beside the tests")
  example <- vignette_example(path)
  env <- new.env(parent = globalenv())
  eval(parse(text = example$code, keep.source = FALSE), envir = env)
  expect_identical(env$model, worked_example_model)
  expect_identical(env$model, do.call(build_model, unname(worked_example())))
})

test_that("the builder vignette shows the worked example's rows and columns", {
  path <- builder_vignette_path()
  skip_if_not(file.exists(path), "the vignette is not beside the tests")
  expect_identical(vignette_example(path)$printed,
                   model_tables(worked_example_model))
})
