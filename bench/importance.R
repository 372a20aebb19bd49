# Replacement costs of every chosen unit of a landscape at the scale of a
# 30 m land-cover raster with 300 m units: how long they take, and how many
# intervals tell the unit from one that costs nothing to replace.
#
#   Rscript bench/importance.R [--side=534] [--unit-sizes=80,2500,3600]
#     [--features=9] [--gap=0.001] [--time-limit=300] [--workers=2]
#     [--units=0] [--tighten=20] [--repair=20] [--before-units=0]
#     [--out=file.md]
#
# The landscape is simulate_irregular_landscape(side, side, unit_sizes,
# number_of_features, seed = 1): 534 x 534 is 285,156 atoms; units of 80
# atoms (a 300 m hexagon on 30 m cells), 2,500 (1.5 km squares) and 3,600
# (about 80 parcels). The plan is made at `--gap` in the session; then
# replacement_costs() scores its chosen units (all, or `--units` of them
# drawn at random, seed 1) on `--workers` multisession workers, started
# and loaded before the clock starts, narrowing the `--tighten` highest
# intervals to the tight gap (after proving the plan itself to it once). With `--before-units=N`, N of the chosen units
# (drawn at random, seed 1) are also each planned whole without the unit,
# as replacement_costs() did for every unit before it solved them from the
# plan's model (run_scenarios() with the unit locked out, on the same
# workers), and the time for every chosen unit that way is projected.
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
  `side` = "534",
  `unit-sizes` = "80,2500,3600",
  `features` = "9",
  `gap` = "0.001",
  `time-limit` = "300",
  `workers` = "2",
  `units` = "0",
  `tighten` = "20",
  `repair` = "20",
  `before-units` = "0",
  `out` = ""
))
side <- as.integer(opts[["side"]])
unit_sizes <- as.numeric(strsplit(opts[["unit-sizes"]], ",")[[1]])
features <- as.integer(opts[["features"]])
gap <- as.numeric(opts[["gap"]])
time_limit <- as.numeric(opts[["time-limit"]])
workers <- as.integer(opts[["workers"]])
scored_count <- as.integer(opts[["units"]])
tighten <- as.integer(opts[["tighten"]])
repair <- as.numeric(opts[["repair"]])
before_count <- as.integer(opts[["before-units"]])
out <- opts[["out"]]

say <- bench_reporter(out)

say("# Replacement-cost benchmark, %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")
say("R %s, Quorvel %s, highs %s; %d cores, %d workers; load average before: %s",
    getRversion(), packageVersion("Quorvel"), packageVersion("highs"),
    parallel::detectCores(), workers, load_average())
say("")

x <- simulate_irregular_landscape(side, side, unit_sizes = unit_sizes,
                                  number_of_features = features, seed = 1)
solver <- solver_highs(gap = gap, time_limit = time_limit)
base <- timed(plan_multiscale(x, solver))
chosen <- base$value$selected_units
scored <- chosen
if (scored_count > 0L && scored_count < length(chosen)) {
  set.seed(1)
  scored <- sort(sample(chosen, scored_count))
}
plan(multisession, workers = workers)
invisible(value(lapply(seq_len(workers), function(i) {
  future(requireNamespace("Quorvel", quietly = TRUE))
})))
importance <- timed(replacement_costs(x, solver, plan = base$value,
                                      units = scored, tighten = tighten,
                                      repair = repair))
before <- NULL
if (before_count > 0L) {
  set.seed(1)
  sampled <- sort(sample(chosen, min(before_count, length(chosen))))
  before <- timed(run_scenarios(x, data.frame(
    name = sprintf("without_%d", sampled), locked_out = sampled
  ), solver))
}
plan(sequential)
units <- importance$value$units
excludes_zero <- !units$holds_zero & !is.na(units$holds_zero)
finite <- is.finite(units$replacement_high)
say("## %d x %d landscape (%d atoms), units of %s atoms, %d features, gap %g",
    side, side, side^2, paste(unit_sizes, collapse = ", "), features, gap)
say("")
say("| figure | value |")
say("| --- | --- |")
say("| units at each scale | %s |", paste(table(x$units$scale), collapse = ", "))
say("| the plan (one solve) | %.1f s, objective %.2f, bound %.2f, status %s |",
    base$seconds, base$value$objective, base$value$bound, base$value$status)
say("| chosen units | %d |", length(chosen))
say("| units scored | %d%s |", nrow(units),
    if (nrow(units) < length(chosen)) " (drawn at random)" else "")
say("| their replacement costs, %d workers | %.1f s (%.1f min) |", workers,
    importance$seconds, importance$seconds / 60)
say("| intervals that exclude 0 | %d |", sum(excludes_zero))
say("| statuses | %s |", paste(names(table(units$status)),
                                 table(units$status), collapse = ", "))
say("| interval widths (finite) | median %.1f, %.1f to %.1f |",
    stats::median(units$replacement_high[finite] - units$replacement_low[finite]),
    min(units$replacement_high[finite] - units$replacement_low[finite]),
    max(units$replacement_high[finite] - units$replacement_low[finite]))
say("| upper ends (finite) | median %.1f, up to %.1f |",
    stats::median(units$replacement_high[finite]),
    max(units$replacement_high[finite]))
say("| seconds per unit | median %.2f, up to %.1f |",
    stats::median(units$runtime), max(units$runtime))
top <- head(order(-units$replacement_high), 20L)
top_width <- units$replacement_high[top] - units$replacement_low[top]
repaired <- is.finite(units$repair_cost)
say("| the plan's problem proven (shared bound) | bound %.2f, best objective %.2f (%.4f%%) |",
    importance$value$bound, importance$value$best_objective,
    100 * (importance$value$best_objective - importance$value$bound) /
      importance$value$best_objective)
say("| the %d highest intervals, widths | up to %.2f (%.4f%% of the plan's cost), median %.2f |",
    length(top), max(top_width), 100 * max(top_width) / base$value$objective,
    stats::median(top_width))
say("| repair costs (of the %g highest) | %d of %d finite, %d distinct, median %.1f, %.1f to %.1f; statuses %s |",
    repair, sum(repaired), nrow(units), length(unique(round(units$repair_cost[repaired], 6))),
    stats::median(units$repair_cost[repaired]),
    min(units$repair_cost[repaired]), max(units$repair_cost[repaired]),
    paste(names(table(units$repair_status)), table(units$repair_status),
          collapse = ", "))
say("| Spearman against quick_importance's share | replacement_cost %.2f, repair_cost %.2f |",
    stats::cor(units$replacement_cost, units$alone_share, method = "spearman",
               use = "complete.obs"),
    stats::cor(units$repair_cost, units$alone_share, method = "spearman",
               use = "complete.obs"))
if (!is.null(before)) {
  say("| whole plans without a unit (the method before), %d units | %.1f s, projected for all %d: %.0f s (%.1f min) |",
      length(sampled), before$seconds, length(chosen),
      before$seconds * length(chosen) / length(sampled),
      before$seconds * length(chosen) / length(sampled) / 60)
}
say("")
say("Load average after: %s", load_average())
