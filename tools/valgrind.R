# The memory-check subset (the worked example, every refusal and a seeded
# fuzz sample; see tests/testthat/helper-fuzz.R), run by `make valgrind`
# under valgrind:
#   R -d "valgrind --leak-check=full ..." --vanilla -f tools/valgrind.R
# QUORVEL_MEMCHECK_FUZZ sets the number of small fuzz calls (default 300;
# a tenth as many larger ones follow).
# Exits non-zero when the subset itself finds a fault; valgrind's findings
# are judged by tools/valgrind.sh from valgrind's log.
suppressPackageStartupMessages({
  library(Matrix)
  library(Quorvel)
})
source("tests/testthat/helper-build.R")
source("tests/testthat/helper-fuzz.R")
fuzz_calls <- as.integer(Sys.getenv("QUORVEL_MEMCHECK_FUZZ", "300"))
problems <- fuzz_memcheck_subset(fuzz_calls = fuzz_calls)
if (length(problems)) {
  writeLines(problems)
  quit(status = 1)
}
cat(sprintf(paste("memory-check subset passed: worked example, %d refusals,",
                  "%d small and %d larger fuzz calls\n"),
            length(fuzz_refusals()), fuzz_calls, ceiling(fuzz_calls / 10)))
