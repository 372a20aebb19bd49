# Compactness benchmark: how long plans with the boundary penalty take, and
# the trade-off curve of boundary_tradeoff(), on a landscape the size of a
# 30 m land-cover raster with 300 m units.
#
#   Rscript bench/tradeoff.R [--side=534] [--unit-sizes=80,2500,3600]
#     [--features=9] [--gap=0.01] [--time-limit=120] [--total=600]
#     [--skip-plans=0] [--out=file.md]
#
# The landscape is simulate_irregular_landscape(side, side, unit_sizes,
# number_of_features, seed = 1) with its boundary (534 x 534 is 285,156
# atoms). First the least-cost plan; then one plan for each of a spread
# of penalties over the curve's range (that plan's cost per unit of
# boundary times 0.03, 0.1, 0.3 and 1, two significant digits), each with
# its step times; then boundary_tradeoff(x) itself, with no penalties
# given, its total time bounded by `--total` seconds (with
# `--skip-plans=1`, the trade-off alone). Every solve has
# solver_highs(gap, time_limit, threads = 1).
suppressPackageStartupMessages(library(Quorvel))

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                               value = TRUE)[1]))
source(file.path(bench_dir, "arguments.R"))
source(file.path(bench_dir, "report.R"))
opts <- bench_arguments(list(
  `side` = "534", `unit-sizes` = "80,2500,3600", `features` = "9",
  `gap` = "0.01", `time-limit` = "120", `total` = "600", `out` = "",
  `skip-plans` = "0"
))
side <- as.integer(opts[["side"]])
unit_sizes <- as.numeric(strsplit(opts[["unit-sizes"]], ",")[[1]])
solver <- solver_highs(gap = as.numeric(opts[["gap"]]),
                       time_limit = as.numeric(opts[["time-limit"]]),
                       threads = 1L)
say <- bench_reporter(opts[["out"]])

say("# Compactness benchmark, %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")
say("R %s, Quorvel %s, highs %s; load average before: %s",
    getRversion(), utils::packageVersion("Quorvel"),
    utils::packageVersion("highs"), load_average())
made <- timed(simulate_irregular_landscape(
  side, side, unit_sizes = unit_sizes,
  number_of_features = as.integer(opts[["features"]]), seed = 1
))
x <- made$value
say("Landscape: %d atoms, %d units, made in %.1f s", length(x$atom_costs),
    nrow(x$units), made$seconds)

step_line <- function(plan) {
  steps <- plan$steps[plan$steps >= 0.05]
  paste(sprintf("%s %.1f", names(steps), steps), collapse = ", ")
}
plan_row <- function(penalty, plan, seconds) {
  say("| %s | %s | %s | %.6g | %.6g | %.6g | %d x %d | %.1f | %s |",
      format(penalty), plan$status,
      if (is.na(plan$gap)) "none" else sprintf("%.2f%%", 100 * plan$gap),
      plan$objective, plan$cost, plan$boundary,
      plan$model_size[["rows"]], plan$model_size[["columns"]], seconds,
      step_line(plan))
}

say("")
say("| penalty | status | gap | objective | cost | boundary | model | seconds | steps |")
say("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
least <- timed(plan_multiscale(x, solver))
plan_row(0, least$value, least$seconds)
ratio <- least$value$cost / least$value$boundary
penalties <- signif(ratio * c(0.03, 0.1, 0.3, 1), 2)
if (opts[["skip-plans"]] != "1") {
  for (penalty in penalties) {
    planned <- timed(suppressWarnings(plan_multiscale(x, solver,
                                                      penalty = penalty)))
    plan_row(penalty, planned$value, planned$seconds)
  }
}
say("load average: %s", load_average())

say("")
say("boundary_tradeoff(x), total_time_limit %s s:", opts[["total"]])
say("")
curve <- timed(suppressWarnings(boundary_tradeoff(
  x, solver = solver, total_time_limit = as.numeric(opts[["total"]])
)))
table <- as.data.frame(unclass(curve$value))[, c("penalty", "cost", "boundary",
                                                 "status", "gap", "proven",
                                                 "found_with", "seconds")]
say("| %s |", paste(names(table), collapse = " | "))
say("| %s |", paste(rep("---", ncol(table)), collapse = " | "))
for (k in seq_len(nrow(table))) {
  say("| %s |", paste(vapply(table[k, ], function(v) {
    if (is.numeric(v)) format(signif(v, 6)) else as.character(v)
  }, character(1)), collapse = " | "))
}
say("")
say("whole call %.1f s; all proven: %s; cost non-decreasing: %s; boundary non-increasing: %s",
    curve$seconds, all(table$proven), !is.unsorted(table$cost),
    !is.unsorted(rev(table$boundary)))
say("load average after: %s", load_average())
