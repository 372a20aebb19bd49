# Where the time of replacement_costs() goes, step by step, on a subset of
# the chosen units of bench/importance.R's landscape, in one process (no
# workers: the seconds are those of one core).
#
#   Rscript bench/importance-steps.R [--side=534] [--unit-sizes=80,2500,3600]
#     [--features=9] [--gap=0.001] [--time-limit=300] [--units=40]
#     [--tighten=4] [--repair=4] [--out=file.md]
#
# It times, with the package's own internal steps wrapped by timers: the
# setup (the model merged and built once), the shared bound (the plan's
# problem proven once more), the first pass over `--units` units drawn at
# random (seed 1) split into the relaxation (solved once per group and
# again per unit), the rounding, the neighbourhoods' solves and the
# searches, then the repairs of the `--repair` highest and the tightening
# of the `--tighten` highest. Every figure is the package's own; only the
# clock is added.
suppressPackageStartupMessages(library(Quorvel))

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                               value = TRUE)[1]))
source(file.path(bench_dir, "arguments.R"))
source(file.path(bench_dir, "report.R"))
opts <- bench_arguments(list(
  `side` = "534", `unit-sizes` = "80,2500,3600", `features` = "9",
  `gap` = "0.001", `time-limit` = "300", `units` = "40", `tighten` = "4",
  `repair` = "4", `out` = ""
))
side <- as.integer(opts[["side"]])
unit_sizes <- as.numeric(strsplit(opts[["unit-sizes"]], ",")[[1]])
features <- as.integer(opts[["features"]])
gap <- as.numeric(opts[["gap"]])
time_limit <- as.numeric(opts[["time-limit"]])
scored_count <- as.integer(opts[["units"]])
tighten <- as.integer(opts[["tighten"]])
repair <- as.numeric(opts[["repair"]])
say <- bench_reporter(opts[["out"]])

ns <- asNamespace("Quorvel")
clock <- new.env()
clock$seconds <- list()
clock$calls <- list()
# Each step's function in the namespace wrapped so that its seconds and
# calls add up.
timed_step <- function(name) {
  original <- get(name, envir = ns)
  force(original)
  wrapped <- function(...) {
    started <- proc.time()[["elapsed"]]
    on.exit({
      clock$seconds[[name]] <- c(clock$seconds[[name]], 0)[1] +
        proc.time()[["elapsed"]] - started
      clock$calls[[name]] <- c(clock$calls[[name]], 0)[1] + 1
    })
    original(...)
  }
  utils::assignInNamespace(name, wrapped, ns = "Quorvel")
}
steps <- c("relaxation_solver", "local_replacement", "rounded_without",
           "neighbourhood_without", "searched_without", "repaired_without",
           "shared_plan_figures", "tightened_locally",
           "local_replacement_setup")
for (step in steps) timed_step(step)
# The figures before and after tightening, to tell what it gives.
tightening <- get("tightened_figures", envir = ns)
utils::assignInNamespace("tightened_figures", function(figures, ...) {
  clock$before_tightening <- figures
  clock$after_tightening <- tightening(figures, ...)
  clock$after_tightening
}, ns = "Quorvel")

say("# Replacement-cost steps, %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")
say("Quorvel %s, highs %s; one process; load average before: %s",
    packageVersion("Quorvel"), packageVersion("highs"), load_average())
say("")
x <- simulate_irregular_landscape(side, side, unit_sizes = unit_sizes,
                                  number_of_features = features, seed = 1)
solver <- solver_highs(gap = gap, time_limit = time_limit)
base <- timed(plan_multiscale(x, solver))
chosen <- base$value$selected_units
set.seed(1)
scored <- sort(sample(chosen, min(scored_count, length(chosen))))
future::plan(future::sequential)
importance <- timed(replacement_costs(x, solver, plan = base$value,
                                      units = scored, tighten = tighten,
                                      repair = repair))
units <- importance$value$units
seconds <- function(name) c(clock$seconds[[name]], 0)[1]
calls <- function(name) c(clock$calls[[name]], 0)[1]
say("%d of %d chosen units, tighten %d, repair %g: %.1f s in all (the plan: %.1f s)",
    nrow(units), length(chosen), tighten, repair, importance$seconds,
    base$seconds)
say("")
say("| step | calls | seconds |")
say("| --- | --- | --- |")
for (step in steps) say("| %s | %d | %.1f |", step, calls(step), seconds(step))
say("| first pass, relaxation again per unit (local_replacement less its steps) | %d | %.1f |",
    calls("local_replacement"), seconds("local_replacement") -
      seconds("rounded_without") - seconds("neighbourhood_without") -
      seconds("searched_without"))
say("")
top <- head(order(-units$replacement_high), 20L)
say("statuses: %s; shared bound %.2f, best objective %.2f (%.4f%%)",
    paste(names(table(units$status)), table(units$status), collapse = ", "),
    importance$value$bound, importance$value$best_objective,
    100 * (importance$value$best_objective - importance$value$bound) /
      importance$value$best_objective)
say("highest intervals: widths up to %.2f (%.4f%%), upper ends up to %.2f",
    max(units$replacement_high[top] - units$replacement_low[top]),
    100 * max(units$replacement_high[top] - units$replacement_low[top]) /
      base$value$objective, max(units$replacement_high[top]))
before <- clock$before_tightening
after <- clock$after_tightening
if (!is.null(before)) {
  changed <- which(before$objective != after$objective |
                     before$bound != after$bound)
  say("")
  say("| unit | objective without, before tightening | after | bound without, before | after |")
  say("| --- | --- | --- | --- | --- |")
  for (k in changed) {
    say("| %d | %.2f | %.2f | %.2f | %.2f |", scored[!scored %in% units$unit[units$status == "locked_in"]][k],
        before$objective[k], after$objective[k], before$bound[k],
        after$bound[k])
  }
}
say("")
say("Load average after: %s", load_average())
