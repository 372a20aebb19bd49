# Irregular landscape benchmark: plan_multiscale() on
# simulate_irregular_landscape() landscapes (three scales of nearest-seed
# units of about 50, 500 and 5,000 atoms, smooth costs, features each
# absent from 60% of the atoms or, with dense amounts, above 0 on every
# atom; targets 30%), one thread. For each landscape and each gap, one
# plan in a fresh R process, which reports the status, the gap reached at
# the time limit (or the time to the gap), the plan's cost and the bound,
# the time of each step of the plan, the process's peak memory (VmHWM)
# and the peak of the plan alone (from the inputs made to the plan). Run
# from the repository root after installing the package (`make
# bench-irregular` and `make bench-hard` do both):
#
#   Rscript bench/irregular.R [--cases=100x20,100x100,400x20,400x100,1000x20,1000x50]
#                             [--gaps=0.01,0.001] [--limit=300] [--seed=1]
#                             [--units=50,500,5000] [--out=FILE]
#
# A case SIDExFEATURES is a SIDE x SIDE grid of atoms with FEATURES
# features; a "d" after it (1000x200d) makes the amounts dense, and
# "/GAP" and "/GAP/LIMIT" after it (100x20/0.005/60) give that case its
# own gap and time limit in place of --gaps and --limit. Every bound a run
# reports must be at most the cost of the best plan any run of the same
# landscape found (the table says so in its last column), and the cost a
# run reports must be the cost of the atoms its plan covers (recounted
# here). `--units` gives the mean sizes of the units of the three scales
# (simulate_irregular_landscape()'s unit_sizes). The load average of the machine before each run is printed
# beside it, since other work on a shared machine slows a run down.
# The argument reader beside this script (run as Rscript bench/<name>.R).
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])),
                 "arguments.R"))
values <- list(cases = "100x20,100x100,400x20,400x100,1000x20,1000x50",
               gaps = "0.01,0.001", limit = "300", seed = "1", out = "",
               units = "50,500,5000", one = "", gap = "", result = "")
values <- bench_arguments(values)
limit <- as.numeric(values$limit)
seed <- as.integer(values$seed)

peak_memory_mb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# The high-water mark of the resident memory set back to what the process
# holds now, so that a later peak_memory_mb() is the peak since.
reset_peak_memory <- function() {
  if (file.exists("/proc/self/clear_refs")) {
    try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
  }
}

resident_memory_mb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# A case's landscape (side, features, dense or not) and its own gap and
# limit (NA when it has none).
parse_case <- function(case) {
  parts <- strsplit(case, "/", fixed = TRUE)[[1]]
  sizes <- regmatches(parts[1], regexec("^([0-9]+)x([0-9]+)(d?)$", parts[1]))[[1]]
  if (length(sizes) == 0L) stop("a case is SIDExFEATURES[d][/GAP[/LIMIT]]: ", case)
  list(side = as.integer(sizes[2]), features = as.integer(sizes[3]),
       dense = sizes[4] == "d", landscape = parts[1],
       gap = as.numeric(parts[2]), limit = as.numeric(parts[3]))
}

load_average <- function() {
  if (!file.exists("/proc/loadavg")) return(NA_real_)
  as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
}

# One run, in this process: the landscape, then one plan.
run_one <- function(case, gap, limit, result_file) {
  suppressPackageStartupMessages(library(Quorvel))
  case <- parse_case(case)
  made <- proc.time()[["elapsed"]]
  x <- simulate_irregular_landscape(
    case$side, case$side, number_of_features = case$features, seed = seed,
    unit_sizes = as.numeric(strsplit(values$units, ",")[[1]]),
    amounts = if (case$dense) "dense" else "patchy"
  )
  made <- proc.time()[["elapsed"]] - made
  amounts_mb <- as.numeric(object.size(x$feature_atom_matrix)) / 2^20
  invisible(gc())
  before_plan_mb <- resident_memory_mb()
  reset_peak_memory()
  started <- proc.time()[["elapsed"]]
  plan <- plan_multiscale(x, solver_highs(gap = gap, time_limit = limit))
  seconds <- proc.time()[["elapsed"]] - started
  plan_peak_mb <- peak_memory_mb() - before_plan_mb
  recounted <- sum(x$atom_costs * plan$atom_values)
  saveRDS(list(
    atoms = length(x$atom_costs), units = x$problem$number_of_planning_units,
    merged = plan$model_size[["atoms"]], status = plan$status,
    objective = plan$objective, bound = plan$bound, gap = plan$gap,
    start = plan$start_objective, seconds = seconds, steps = plan$steps,
    generated = made, peak_mb = peak_memory_mb(),
    plan_peak_mb = plan_peak_mb, amounts_mb = amounts_mb,
    recounted = isTRUE(all.equal(recounted, plan$objective,
                                 tolerance = 1e-9)),
    met = all(plan$features$met)
  ), result_file)
}

if (nzchar(values$one)) {
  run_one(values$one, as.numeric(values$gap), limit, values$result)
  quit(save = "no")
}

script <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) sub("^--file=", "", file_arg[1]) else "bench/irregular.R"
})
rscript <- file.path(R.home("bin"), "Rscript")
cases <- strsplit(values$cases, ",")[[1]]
gaps <- as.numeric(strsplit(values$gaps, ",")[[1]])

percent <- function(x, digits = 3) {
  if (is.null(x) || is.na(x)) "-" else sprintf("%.*f%%", digits, 100 * x)
}

header <- c("landscape", "atoms", "units", "merged atoms", "gap asked",
            "limit", "load", "status", "time", "gap reached", "cost", "bound",
            "start", "steps (s)", "peak memory", "plan's peak / amounts",
            "bound valid", "cost recounted, targets met")
rows <- list()
emit <- function() {
  lines <- c(paste("|", paste(header, collapse = " | "), "|"),
             paste0("|", strrep(" --- |", length(header))),
             vapply(rows, function(r) paste("|", paste(r, collapse = " | "), "|"),
                    character(1)))
  if (nzchar(values$out)) writeLines(lines, values$out)
  lines
}

for (case in cases) {
  runs <- list()
  parsed <- parse_case(case)
  case_limit <- if (is.na(parsed$limit)) limit else parsed$limit
  for (gap in if (is.na(parsed$gap)) gaps else parsed$gap) {
    result_file <- tempfile(fileext = ".rds")
    load <- load_average()
    status <- system2(rscript, c(script, paste0("--one=", case),
                                 paste0("--gap=", gap),
                                 paste0("--limit=", case_limit),
                                 paste0("--seed=", seed),
                                 paste0("--units=", values$units),
                                 paste0("--result=", result_file)))
    if (status != 0 || !file.exists(result_file)) {
      cat(sprintf("%s, gap %s: the run failed\n", case, gap))
      next
    }
    run <- readRDS(result_file)
    run$gap_asked <- gap
    run$limit <- case_limit
    run$load <- load
    runs[[length(runs) + 1L]] <- run
    cat(sprintf("%s, gap %s: %s, gap %s after %.1f s (cost %.6g, bound %.6g, start %.6g), peak %.0f MB (plan %.0f MB, amounts %.0f MB), load %.1f\n",
                case, format(gap), run$status, percent(run$gap), run$seconds,
                run$objective, run$bound, run$start, run$peak_mb,
                run$plan_peak_mb, run$amounts_mb, load))
    print(round(run$steps, 2))
  }
  if (length(runs) == 0L) next
  best <- min(vapply(runs, function(r) r$objective, numeric(1)), na.rm = TRUE)
  for (run in runs) {
    reached <- run$status == "optimal"
    rows[[length(rows) + 1L]] <- c(
      sprintf("%d x %d, %d features%s", parsed$side, parsed$side,
              parsed$features, if (parsed$dense) " (dense)" else ""),
      format(run$atoms, big.mark = ","), format(run$units, big.mark = ","),
      format(run$merged, big.mark = ","), percent(run$gap_asked, 1),
      sprintf("%.0f s", run$limit), sprintf("%.1f", run$load), run$status,
      if (reached) sprintf("%.1f s", run$seconds) else
        sprintf("limit (%.0f s)", run$seconds),
      percent(run$gap), format(round(run$objective, 1), nsmall = 1),
      if (is.na(run$bound)) "-" else format(round(run$bound, 1), nsmall = 1),
      if (is.na(run$start)) "-" else format(round(run$start, 1), nsmall = 1),
      paste(sprintf("%s %.1f", names(run$steps), run$steps), collapse = ", "),
      sprintf("%.0f MB", run$peak_mb),
      sprintf("%.0f MB / %.0f MB = %.2f", run$plan_peak_mb, run$amounts_mb,
              run$plan_peak_mb / run$amounts_mb),
      if (is.na(run$bound)) "-" else
        if (run$bound <= best + 1e-6 * abs(best)) "yes" else "NO",
      if (run$recounted && run$met) "yes" else "NO"
    )
    emit()
  }
}
cat("", emit(), sep = "\n")
