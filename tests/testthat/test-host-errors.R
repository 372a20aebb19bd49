# R errors raised inside the routine (a coercion warning turned into an
# error, a masked as.character) must unwind the C++ frames before they
# reach the caller, so repeated failing calls leak nothing.

resident_mb <- function() {
  status <- readLines("/proc/self/status")
  kb <- as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE)))
  kb / 1024
}

# A base problem with many rows, so that a leaked record is easy to see.
many_rows_inputs <- function(rows = 300000L) {
  inputs <- worked_example()
  inputs$problem$A_i <- seq_len(rows) - 1L
  inputs$problem$A_j <- rep(0L, rows)
  inputs$problem$A_x <- rep(1, rows)
  inputs$problem$rhs <- numeric(rows)
  inputs$problem$sense <- rep(">=", rows)
  inputs$problem$row_ids <- rep("base", rows)
  inputs
}

test_that("a coercion warning turned into an error reaches the caller as R's own", {
  old <- options(warn = 2)
  on.exit(options(old))
  e <- tryCatch(build_with(cover_by_atom = list(1L, c(1, 3e10), 2L)),
                error = function(e) e)
  expect_identical(conditionMessage(e),
                   "(converted from warning) NAs introduced by coercion to integer range")
  expect_false(inherits(e, "C++Error"))
  # The same under a calling handler that leaves at the warning.
  w <- tryCatch(build_with(atom_costs = c(5, 6, 7 + 1i)),
                warning = function(w) conditionMessage(w))
  expect_identical(w, "imaginary parts discarded in coercion")
})

test_that("a masked as.character that returns no text is refused", {
  assign("as.character", function(x, ...) 1, envir = globalenv())
  on.exit(rm("as.character", envir = globalenv()))
  expected <- refusal("not_compatible", "double", "character")
  expect_error(build_with(targets = list(value = c(2, 1), sense = c(1, 1))),
               expected$message, fixed = TRUE, class = expected$class)
})

test_that("resident memory stays flat over repeated failing calls", {
  skip_if_not(file.exists("/proc/self/status"))
  inputs <- many_rows_inputs()
  failing_calls <- list(
    warning = function() {
      old <- options(warn = 2)
      on.exit(options(old))
      build_with(inputs, cover_by_atom = list(1L, c(1, 3e10), 2L))
    },
    masked_as_character = function() {
      assign("as.character", function(x, ...) 1, envir = globalenv())
      on.exit(rm("as.character", envir = globalenv()))
      build_with(inputs, targets = list(value = c(2, 1), sense = c(1, 1)))
    }
  )
  for (name in names(failing_calls)) {
    try(failing_calls[[name]](), silent = TRUE)
    gc()
    before <- resident_mb()
    for (k in 1:8) try(failing_calls[[name]](), silent = TRUE)
    gc()
    # A leaked record of this problem is about 20 MB per call.
    expect_lt(resident_mb() - before, 40, label = name)
  }
})
