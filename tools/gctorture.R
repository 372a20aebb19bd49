# The memory-check subset of tools/valgrind.R (the worked example, every
# refusal and a seeded fuzz sample) with gctorture(TRUE) around every call
# of the routine, run by `make gctorture`:
#   Rscript --vanilla tools/gctorture.R
# R then collects garbage at every allocation made during a call, so an
# object that the routine left unprotected is freed, and its later use
# fails or gives wrong results, which the subset checks. The R code around
# the calls runs without torture (it would take hours and only test R).
# QUORVEL_GCTORTURE_FUZZ sets the number of small fuzz calls (default 100;
# a tenth as many larger ones follow).
suppressPackageStartupMessages({
  library(Matrix)
  library(Quorvel)
})
source("tests/testthat/helper-build.R")
source("tests/testthat/helper-fuzz.R")
options(quorvel.gctorture = TRUE)
fuzz_calls <- as.integer(Sys.getenv("QUORVEL_GCTORTURE_FUZZ", "100"))
started <- proc.time()[["elapsed"]]
problems <- fuzz_memcheck_subset(fuzz_calls = fuzz_calls)
options(quorvel.gctorture = FALSE)
if (length(problems)) {
  writeLines(problems)
  quit(status = 1)
}
cat(sprintf(paste("gctorture subset passed: worked example, %d refusals,",
                  "%d small and %d larger fuzz calls, %.0f s\n"),
            length(fuzz_refusals()), fuzz_calls, ceiling(fuzz_calls / 10),
            proc.time()[["elapsed"]] - started))
