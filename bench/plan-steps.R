# Plan step benchmark: the elapsed time of each step of plan_multiscale()
# (merge with the reachability check, build, relaxation, rounding, start,
# improvement, solve, removal, recount) and of the checks before them,
# with HiGHS and a time limit, at 10^5 and 10^6 atoms. The steps other than
# the solver's (relaxation, improvement, solve) are what the time
# limit loses to the package: at 10^6 atoms they should stay within 10% of
# a 60 s limit. Run from the repository root after installing the package:
#
#   Rscript bench/plan-steps.R [--sides=350,1000] [--limit=60] [--out=FILE]
#
# The landscapes are the builder benchmark's (bench/instance.R: units of
# 10 x 10 and 50 x 50 atoms, 100 features on 5% of the atoms each).
suppressPackageStartupMessages(library(Quorvel))

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(sub("^--file=", "", file_arg[1])) else "bench"
})
source(file.path(bench_dir, "instance.R"))

values <- list(sides = "350,1000", limit = "60", out = "")
for (arg in commandArgs(TRUE)) {
  key <- sub("^--([a-z]+)=.*$", "\\1", arg)
  if (!grepl("^--[a-z]+=", arg) || !key %in% names(values)) {
    stop("unknown argument: ", arg)
  }
  values[[key]] <- sub("^--[a-z]+=", "", arg)
}
sides <- as.integer(strsplit(values$sides, ",")[[1]])
limit <- as.numeric(values$limit)

rows <- list()
for (side in sides) {
  x <- make_instance(side = side)
  started <- proc.time()[["elapsed"]]
  plan <- plan_multiscale(x, solver_highs(time_limit = limit, gap = 0.01))
  total <- proc.time()[["elapsed"]] - started
  steps <- plan$steps
  checks <- total - sum(steps)
  # The relaxation and the neighbourhoods re-solved are the solver's work
  # too, done before its search.
  outside_solver <- total -
    sum(steps[intersect(c("relaxation", "improvement", "solve"), names(steps))])
  rows[[length(rows) + 1L]] <- data.frame(
    atoms = side * side, merged_atoms = plan$model_size[["atoms"]],
    checks = checks, t(steps), total = total,
    outside_solver = outside_solver,
    share_of_limit = sprintf("%.1f%%", 100 * outside_solver / limit),
    status = plan$status, gap = sprintf("%.3f%%", 100 * plan$gap)
  )
  print(rows[[length(rows)]], digits = 3, row.names = FALSE)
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
