# Where the gap of a penalised plan lies: how far the plan after the time
# limit is above the optimum, and how far the optimum is above the
# relaxation's bound (what a better plan cannot close, only a better
# bound).
#
#   Rscript bench/penalty-gap.R [--side=250] [--unit-sizes=80,2500,3600]
#     [--features=9] [--shares=0.3,1] [--time-limit=60] [--long=240]
#     [--out=file.md]
#
# The landscape is simulate_irregular_landscape(side, side, unit_sizes,
# number_of_features, seed = 1), the kind bench/tradeoff.R plans, small
# enough that a long solve gets close to the optimum. For each share, the
# penalty is the least-cost plan's cost per unit of boundary times the
# share (two significant digits, as bench/tradeoff.R picks them); then:
# the relaxation's value (the model's linear relaxation, solved as the
# plan solves it), the plan of solver_highs(gap = 0.01, time_limit,
# threads = 1), and a long plan from it, solver_highs(gap = 1e-4,
# time_limit = long, threads = 1), whose objective and bound bracket the
# optimum. The relaxation is read through the package's internals: no
# exported function gives it apart from the solver's bound.
suppressPackageStartupMessages(library(Quorvel))

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                               value = TRUE)[1]))
source(file.path(bench_dir, "arguments.R"))
source(file.path(bench_dir, "report.R"))
opts <- bench_arguments(list(
  `side` = "250", `unit-sizes` = "80,2500,3600", `features` = "9",
  `shares` = "0.3,1", `time-limit` = "60", `long` = "240", `out` = ""
))
side <- as.integer(opts[["side"]])
shares <- as.numeric(strsplit(opts[["shares"]], ",")[[1]])
say <- bench_reporter(opts[["out"]])
solver <- solver_highs(gap = 0.01, time_limit = as.numeric(opts[["time-limit"]]),
                       threads = 1L)
long_solver <- solver_highs(gap = 1e-4, time_limit = as.numeric(opts[["long"]]),
                            threads = 1L)

x <- simulate_irregular_landscape(
  side, side, unit_sizes = as.numeric(strsplit(opts[["unit-sizes"]], ",")[[1]]),
  number_of_features = as.integer(opts[["features"]]), seed = 1
)
say("# Penalty gap, %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")
say("%d atoms, %d units; R %s, Quorvel %s, highs %s; load average before: %s",
    length(x$atom_costs), nrow(x$units), getRversion(),
    utils::packageVersion("Quorvel"), utils::packageVersion("highs"),
    load_average())
least <- plan_multiscale(x, solver)
ratio <- least$cost / least$boundary

# The value of the penalised model's linear relaxation, solved by the
# method a plan uses.
relaxation_value <- function(penalty) {
  q <- asNamespace("Quorvel")
  prepared <- q$prepare_plan(x, list(penalty = penalty))
  q$solve_relaxation(prepared$program, long_solver, Inf,
                     method = q$relaxation_method(prepared$layout))$bound
}
percent <- function(v) sprintf("%.2f%%", 100 * v)

say("")
say("| penalty | relaxation | plan after %s s | its gap | long plan | long bound | plan above long plan | long bound above relaxation |",
    opts[["time-limit"]])
say("| --- | --- | --- | --- | --- | --- | --- | --- |")
for (share in shares) {
  penalty <- signif(ratio * share, 2)
  relaxed <- relaxation_value(penalty)
  plan <- suppressWarnings(plan_multiscale(x, solver, penalty = penalty))
  long <- suppressWarnings(plan_multiscale(x, long_solver, penalty = penalty,
                                           start = plan))
  say("| %s | %.6g | %.6g | %s | %.6g | %.6g | %s | %s |", format(penalty),
      relaxed, plan$objective, percent(plan$gap), long$objective, long$bound,
      percent(plan$objective / long$objective - 1),
      percent(long$bound / relaxed - 1))
}
say("")
say("load average after: %s", load_average())
