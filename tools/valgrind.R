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
# The helpers call the routine through the package's internal wrapper, so
# they are read into a child of the namespace, as testthat does.
helpers <- new.env(parent = asNamespace("Quorvel"))
for (helper in c("helper-build.R", "helper-fuzz.R")) {
  sys.source(file.path("tests", "testthat", helper), envir = helpers)
}
fuzz_calls <- as.integer(Sys.getenv("QUORVEL_MEMCHECK_FUZZ", "300"))
problems <- helpers$fuzz_memcheck_subset(fuzz_calls = fuzz_calls)
if (length(problems)) {
  writeLines(problems)
  quit(status = 1)
}
cat(sprintf(paste("memory-check subset passed: worked example, %d refusals,",
                  "%d small and %d larger fuzz calls\n"),
            length(helpers$fuzz_refusals()), fuzz_calls, ceiling(fuzz_calls / 10)))
