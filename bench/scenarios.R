# Scenario runs and replacement costs on one and on several cores.
#
#   Rscript bench/scenarios.R [--side=96] [--scenarios=10] [--workers=2]
#     [--gap=0.01] [--importance-side=320] [--importance-gap=0.001]
#     [--importance-units=0] [--time-limit=300]
#     [--parts=scenarios,importance] [--workload=targets] [--out=file.md]
#
# 1. `--scenarios` solves of simulate_multiscale_landscape(side, side,
#    seed = 1), targets from 10% to 40% of each feature, HiGHS at `--gap`,
#    with run_scenarios(): one after another (future's sequential plan), then
#    on `--workers` multisession workers. The workers are started and have
#    loaded Quorvel before the clock starts, as in a session that set its
#    plan once. Both runs must give the same plans. With
#    `--workload=locks` the scenarios are instead the default targets, each
#    with one unit of the least-cost plan locked out (drawn at random).
# 2. The replacement costs of the chosen units of the `--importance-side`
#    landscape (default targets, 30%), on the workers, with HiGHS at
#    `--importance-gap` and `--time-limit` seconds per solve: all of them,
#    or `--importance-units` of them drawn at random (seed 1), from which the
#    time for all is projected.
#
# The workers load the installed Quorvel: run it with the library that
# holds the build to measure first in R_LIBS.
suppressPackageStartupMessages({
  library(Quorvel)
  library(future)
})

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                               value = TRUE)[1]))
source(file.path(bench_dir, "arguments.R"))
source(file.path(bench_dir, "report.R"))
opts <- bench_arguments(list(
  `side` = "96",
  `scenarios` = "10",
  `workers` = "2",
  `importance-side` = "320",
  `importance-gap` = "0.001",
  `importance-units` = "0",
  `gap` = "0.01",
  `time-limit` = "300",
  `parts` = "scenarios,importance",
  `workload` = "targets",
  `out` = ""
))
side <- as.integer(opts[["side"]])
count <- as.integer(opts[["scenarios"]])
workers <- as.integer(opts[["workers"]])
importance_side <- as.integer(opts[["importance-side"]])
importance_gap <- as.numeric(opts[["importance-gap"]])
importance_units <- as.integer(opts[["importance-units"]])
scenario_gap <- as.numeric(opts[["gap"]])
time_limit <- as.numeric(opts[["time-limit"]])
parts <- strsplit(opts[["parts"]], ",")[[1]]
workload <- opts[["workload"]]
if (!workload %in% c("targets", "locks")) stop("--workload must be targets or locks")
out <- opts[["out"]]

say <- bench_reporter(out)
start_workers <- function() {
  plan(multisession, workers = workers)
  # Each worker loads Quorvel once, as it would for the first solve.
  invisible(value(lapply(seq_len(workers), function(i) {
    future(requireNamespace("Quorvel", quietly = TRUE))
  })))
}

say("# Scenario benchmark, %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")
say("R %s, Quorvel %s, HiGHS through highs %s; %d cores, %d workers; load average before: %s",
    getRversion(), packageVersion("Quorvel"), packageVersion("highs"),
    parallel::detectCores(), workers, load_average())
say("")

if ("scenarios" %in% parts) {
  x <- simulate_multiscale_landscape(side, side, seed = 1)
  solver <- solver_highs(gap = scenario_gap, time_limit = time_limit)
  if (workload == "targets") {
    scenarios <- data.frame(name = sprintf("target_%02d", seq_len(count)),
                            targets = seq(0.1, 0.4, length.out = count))
  } else {
    # Each scenario leaves out one unit of the least-cost plan: solves of
    # much the same size, as replacement costs make.
    plan(sequential)
    chosen <- plan_multiscale(x, solver)$selected_units
    set.seed(1)
    left_out <- sort(sample(chosen, min(count, length(chosen))))
    scenarios <- data.frame(name = sprintf("without_%d", left_out),
                            locked_out = left_out)
  }
  plan(sequential)
  one_by_one <- timed(run_scenarios(x, scenarios, solver))
  start_workers()
  on_workers <- timed(run_scenarios(x, scenarios, solver))
  plan(sequential)
  same <- identical(lapply(one_by_one$value$plans, `[[`, "selected_units"),
                    lapply(on_workers$value$plans, `[[`, "selected_units"))
  solves <- one_by_one$value$results$runtime
  say("## %d scenario solves (%s), %d x %d landscape (%d atoms), gap %g",
      nrow(scenarios), if (workload == "targets") "targets 10% to 40%" else
        "each without one unit of the plan", side, side, side * side,
      scenario_gap)
  say("")
  say("| run | time | speed-up |")
  say("| --- | --- | --- |")
  say("| sequential | %.1f s | |", one_by_one$seconds)
  say("| %d multisession workers | %.1f s | %.2f |", workers, on_workers$seconds,
      one_by_one$seconds / on_workers$seconds)
  say("")
  say("Single solves (sequential run): %.1f to %.1f s, %.1f s in all (on the workers: %.1f s in all); same plans in both runs: %s; statuses: %s; load average after: %s",
      min(solves), max(solves), sum(solves),
      sum(on_workers$value$results$runtime), same,
      paste(names(table(one_by_one$value$results$status)),
            table(one_by_one$value$results$status), collapse = ", "),
      load_average())
  say("")
}

if ("importance" %in% parts) {
  x <- simulate_multiscale_landscape(importance_side, importance_side, seed = 1)
  solver <- solver_highs(gap = importance_gap, time_limit = time_limit)
  plan(sequential)
  base <- timed(plan_multiscale(x, solver))
  chosen <- base$value$selected_units
  scored <- chosen
  if (importance_units > 0L && importance_units < length(chosen)) {
    set.seed(1)
    scored <- sort(sample(chosen, importance_units))
  }
  start_workers()
  importance <- timed(replacement_costs(x, solver, plan = base$value,
                                        units = scored))
  plan(sequential)
  units <- importance$value$units
  say("## Replacement costs, %d x %d landscape (%d atoms), gap %g, time limit %g s per solve",
      importance_side, importance_side, importance_side^2, importance_gap,
      time_limit)
  say("")
  say("| figure | value |")
  say("| --- | --- |")
  say("| the plan (one solve) | %.1f s, cost %.2f, status %s |", base$seconds,
      base$value$objective, base$value$status)
  say("| chosen units | %d |", length(chosen))
  say("| units scored, one solve each | %d%s |", nrow(units),
      if (nrow(units) < length(chosen)) " (drawn at random)" else "")
  say("| their replacement costs, %d workers | %.1f s (%.1f min) |", workers,
      importance$seconds, importance$seconds / 60)
  if (nrow(units) < length(chosen)) {
    say("| projected for all %d chosen units | %.0f s (%.1f h) |",
        length(chosen), importance$seconds * length(chosen) / nrow(units),
        importance$seconds * length(chosen) / nrow(units) / 3600)
  }
  say("| single solves | median %.1f s, %.1f to %.1f s, %.0f s in all |",
      stats::median(units$runtime), min(units$runtime), max(units$runtime),
      sum(units$runtime))
  say("| statuses | %s |", paste(names(table(units$status)),
                                   table(units$status), collapse = ", "))
  finite <- units$replacement_cost[is.finite(units$replacement_cost)]
  say("| replacement costs | %d cannot be replaced; the others %.2f to %.2f, median %.2f |",
      sum(units$replacement_cost == Inf, na.rm = TRUE), min(finite),
      max(finite), stats::median(finite))
  say("| quick ranking against replacement costs | Spearman correlation %.2f |",
      stats::cor(units$alone_share, pmin(units$replacement_cost, 1e300),
                 method = "spearman", use = "complete.obs"))
  say("")
  say("Load average after: %s", load_average())
}
