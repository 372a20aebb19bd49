# Time to a 1%, 0.1% and 0.01% gap: the figures behind the default
# solver's gap. For each landscape and gap, one plan_multiscale() with
# solver_highs(gap, time_limit = --limit) on one thread, in a fresh R
# process. Run from the repository root after installing the package:
#
#   Rscript bench/gaps.R [--sides=100,316] [--gaps=0.01,0.001,0.0001]
#                        [--limit=120]
#
# Landscapes: simulate_multiscale_landscape() (units of 5 x 5 and 10 x 10
# atoms, 10 features) and simulate_irregular_landscape() (20 features),
# each SIDE x SIDE atoms, seed 1. A row gives the status, the seconds of
# the call and the gap reached; the load average before each run is given
# beside it, since other work on a shared machine slows a run down.
# The argument reader beside this script (run as Rscript bench/<name>.R).
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])),
                 "arguments.R"))
values <- list(sides = "100,316", gaps = "0.01,0.001,0.0001", limit = "120",
               one = "")
values <- bench_arguments(values)
limit <- as.numeric(values$limit)

landscape <- function(kind, side) {
  if (kind == "multiscale") {
    Quorvel::simulate_multiscale_landscape(side, side, block_sizes = c(5, 10),
                                           number_of_features = 10, seed = 1)
  } else {
    Quorvel::simulate_irregular_landscape(side, side, number_of_features = 20,
                                          seed = 1)
  }
}

# One run, in this process: a line of the table.
if (nzchar(values$one)) {
  run <- strsplit(values$one, ":")[[1]]
  x <- landscape(run[1], as.integer(run[2]))
  gap <- as.numeric(run[3])
  started <- proc.time()[["elapsed"]]
  plan <- suppressWarnings(
    Quorvel::plan_multiscale(x, Quorvel::solver_highs(gap = gap,
                                                      time_limit = limit)),
    classes = "quorvel_gap_not_reached")
  seconds <- proc.time()[["elapsed"]] - started
  cat(sprintf("| %s | %d | %g%% | %s | %.1f s | %.3g%% |\n", run[1],
              length(x$atom_costs), 100 * gap, plan$status, seconds,
              100 * plan$gap))
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
cat("| landscape | atoms | gap asked | status | time | gap reached | load |\n",
    "| --- | --- | --- | --- | --- | --- | --- |\n", sep = "")
for (side in as.integer(strsplit(values$sides, ",")[[1]])) {
  for (kind in c("multiscale", "irregular")) {
    for (gap in strsplit(values$gaps, ",")[[1]]) {
      load <- strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
      line <- system2(file.path(R.home("bin"), "Rscript"),
                      c(script, sprintf("--limit=%s", values$limit),
                        sprintf("--one=%s:%d:%s", kind, side, gap)),
                      stdout = TRUE)
      cat(sub("\n?$", sprintf(" %s |\n", load), paste(line, collapse = "")))
    }
  }
}
