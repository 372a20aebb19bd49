# Plan step benchmark: the elapsed time of each step of plan_multiscale()
# (merge with the reachability check, build, relaxation, rounding, start,
# improvement, solve, removal, recount) and of the checks before them,
# with HiGHS and a time limit, and whether the whole call ended within the
# limit plus 5% plus 1 s. The steps other than the solver's (relaxation,
# improvement, solve) are what the time limit loses to the package. Run
# from the repository root after installing the package:
#
#   Rscript bench/plan-steps.R [--sides=350,1000] [--limit=60]
#     [--landscape=instance] [--gap=0.01] [--load=0] [--out=FILE]
#
# --sides      sides of the square landscapes (side² atoms each)
# --limit      the time limit of each side, in seconds (recycled)
# --landscape  "instance": the builder benchmark's landscapes
#              (bench/instance.R: units of 10 x 10 and 50 x 50 atoms, 100
#              features on 5% of the atoms each); "irregular":
#              simulate_irregular_landscape(side, side, seed = 1) (units of
#              about 50, 500 and 5,000 atoms at three scales that do not
#              nest, 20 features); "multiscale":
#              simulate_multiscale_landscape(side, side, block_sizes =
#              c(10, 50), seed = 1)
# --gap        the solver's relative gap
# --load       busy R processes started beside the plans (each keeps one
#              core busy; they are ended when the script ends), to time the
#              plans under a known load; the table gives the load average
#              of the minute before each plan ended (the plan included)
# --out        a file for the Markdown table
#
# Each plan runs in a fresh R process (package callr), as the first plan of
# a session: the solver's worker process starts within the time limit. The
# landscape is made in that process before the clock starts.
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(sub("^--file=", "", file_arg[1])) else "bench"
})

values <- list(sides = "350,1000", limit = "60", landscape = "instance",
               gap = "0.01", load = "0", out = "")
args <- commandArgs(TRUE)
if (any(args %in% c("--help", "-h"))) {
  header <- readLines(file.path(bench_dir, "plan-steps.R"))
  cat(sub("^# ?", "", header[seq_len(which(!startsWith(header, "#"))[1] - 1L)]),
      sep = "\n")
  quit(status = 0)
}
for (arg in args) {
  key <- sub("^--([a-z]+)=.*$", "\\1", arg)
  if (!grepl("^--[a-z]+=", arg) || !key %in% names(values)) {
    stop("unknown argument: ", arg)
  }
  values[[key]] <- sub("^--[a-z]+=", "", arg)
}
sides <- as.integer(strsplit(values$sides, ",")[[1]])
limits <- rep_len(as.numeric(strsplit(values$limit, ",")[[1]]),
                  length(sides))
stopifnot(values$landscape %in% c("instance", "irregular", "multiscale"))
suppressPackageStartupMessages(library(Quorvel))

# Busy processes for the load, ended (by their own handles) on the way out.
busy <- lapply(seq_len(as.integer(values$load)), function(i) {
  processx::process$new(file.path(R.home("bin"), "Rscript"),
                        c("-e", "repeat NULL"))
})
on.exit(for (p in busy) p$kill(), add = TRUE)

# One plan in a fresh R process: the landscape, then the timed call.
plan_once <- function(side, limit, landscape, gap, bench_dir) {
  suppressPackageStartupMessages(library(Quorvel))
  x <- switch(
    landscape,
    instance = {
      source(file.path(bench_dir, "instance.R"), local = TRUE)
      make_instance(side = side)
    },
    irregular = simulate_irregular_landscape(side, side, seed = 1),
    multiscale = simulate_multiscale_landscape(side, side,
                                               block_sizes = c(10, 50),
                                               seed = 1)
  )
  gc()
  started <- proc.time()[["elapsed"]]
  plan <- plan_multiscale(x, solver_highs(time_limit = limit, gap = gap))
  total <- proc.time()[["elapsed"]] - started
  # The load average of the last minute, which the plan itself is part of.
  load <- as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
  list(total = total, load = load, steps = plan$steps,
       skipped = plan$skipped, merged_atoms = plan$model_size[["atoms"]],
       status = plan$status, gap = plan$gap)
}

rows <- list()
for (k in seq_along(sides)) {
  side <- sides[k]
  limit <- limits[k]
  run <- callr::r(plan_once, list(side, limit, values$landscape,
                                  as.numeric(values$gap), bench_dir))
  steps <- run$steps
  # The relaxation and the neighbourhoods re-solved are the solver's work
  # too, done before its search.
  outside_solver <- run$total -
    sum(steps[intersect(c("relaxation", "improvement", "solve"), names(steps))])
  target <- 1.05 * limit + 1
  rows[[k]] <- data.frame(
    atoms = side * side, merged_atoms = run$merged_atoms, load = run$load,
    limit = limit, checks = run$total - sum(steps), t(steps),
    total = run$total, target = target,
    within = if (run$total <= target) "yes" else "no",
    outside_solver = outside_solver,
    skipped = if (length(run$skipped)) paste(run$skipped, collapse = " ") else "-",
    status = run$status,
    gap = if (is.na(run$gap)) "-" else sprintf("%.3f%%", 100 * run$gap)
  )
  print(rows[[k]], digits = 3, row.names = FALSE)
}
table <- do.call(rbind, rows)
if (nzchar(values$out)) {
  numbers <- vapply(table, is.numeric, logical(1))
  table[numbers] <- lapply(table[numbers], function(v) format(round(v, 2)))
  lines <- c(paste0("| ", paste(names(table), collapse = " | "), " |"),
             paste0("|", strrep(" --- |", ncol(table))),
             apply(table, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
  writeLines(lines, values$out)
}
