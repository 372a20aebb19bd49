# Relaxation benchmark: a plan's relaxation alone, solved as the plan
# solves it (solve_relaxation()), by HiGHS's dual simplex (presolve off)
# or by the package's first-order method with a cap in iterations, on
# simulate_irregular_landscape() landscapes (seed 1, 20 features and units
# of about 50, 500 and 5,000 atoms unless --features and --units say
# otherwise). Each case
# and method runs in a fresh R process, in that process (no worker), and
# reports the seconds, the bound (the simplex's optimum, or the Lagrangian
# value of the multipliers it ended with; the first-order method's
# Lagrangian value), the cost of the plan rounded from the point
# (rounding_step(), as the plan does) with the gap that bound certifies,
# and the peak memory of the solve above the model (VmHWM). Run from the
# repository root after installing the package:
#
#   Rscript bench/relaxation.R [--cases=1000,2000] [--methods=simplex,first_order/1000]
#                              [--units=50,500,5000] [--features=20]
#                              [--limit=600] [--out=FILE]
#
# A case is the side of the square grid of atoms; a method "first_order/N"
# caps the first-order method at N iterations. The load average before
# and after each run is printed beside it.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])),
                 "arguments.R"))
values <- bench_arguments(list(cases = "1000,2000",
                               methods = "simplex,first_order/1000",
                               units = "50,500,5000", features = "20",
                               limit = "600",
                               out = "", one = "", method = "", result = ""))
unit_sizes <- as.numeric(strsplit(values$units, ",")[[1]])
limit <- as.numeric(values$limit)
features <- as.integer(values$features)

status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

load_average <- function() {
  as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
}

run_one <- function(side, method, result_file) {
  suppressPackageStartupMessages(library(Quorvel))
  ns <- asNamespace("Quorvel")
  x <- simulate_irregular_landscape(side, side, unit_sizes = unit_sizes,
                                    number_of_features = features, seed = 1)
  solver <- solver_highs(gap = 0.01, time_limit = limit)
  parts <- ns$prepare_plan(x, solver)
  program <- parts$program
  options(quorvel.solve_in_child = FALSE)
  invisible(gc())
  before_mb <- status_mb("VmRSS")
  writeLines("5", "/proc/self/clear_refs")
  started <- proc.time()[["elapsed"]]
  relaxation <- if (identical(method, "simplex")) {
    ns$solve_relaxation(program, solver, limit, method = "simplex")
  } else {
    ns$solve_relaxation_first_order(
      program, iteration_limit = as.numeric(sub("^first_order/", "", method))
    )
  }
  seconds <- proc.time()[["elapsed"]] - started
  peak_mb <- status_mb("VmHWM") - before_mb
  rounded <- ns$rounding_step(parts, relaxation)
  cost <- if (is.null(rounded)) NA_real_ else sum(rounded * program$obj)
  saveRDS(list(
    atoms = length(x$atom_costs), units = x$problem$number_of_planning_units,
    rows = nrow(program$A), columns = ncol(program$A),
    entries = length(program$A@x), seconds = seconds,
    iterations = if (is.null(relaxation$iterations)) NA else relaxation$iterations,
    bound = relaxation$bound, cost = cost, peak_mb = peak_mb,
    process_peak_mb = status_mb("VmHWM")
  ), result_file)
}

if (nzchar(values$one)) {
  run_one(as.integer(values$one), values$method, values$result)
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
rscript <- file.path(R.home("bin"), "Rscript")
header <- c("atoms", "features", "units", "rows x columns (entries)", "method",
             "load before/after", "time", "bound", "rounded plan", "gap",
             "solve's peak memory", "process peak")
rows <- character(0)
for (side in as.integer(strsplit(values$cases, ",")[[1]])) {
  for (method in strsplit(values$methods, ",")[[1]]) {
    result_file <- tempfile(fileext = ".rds")
    load <- load_average()
    status <- system2(rscript, c(script, paste0("--one=", side),
                                 paste0("--method=", method),
                                 paste0("--units=", values$units),
                                 paste0("--features=", features),
                                 paste0("--limit=", limit),
                                 paste0("--result=", result_file)))
    if (status != 0 || !file.exists(result_file)) {
      cat(sprintf("side %d, %s: the run failed\n", side, method))
      next
    }
    r <- readRDS(result_file)
    row <- c(format(r$atoms, big.mark = ","), features,
             format(r$units, big.mark = ","),
             sprintf("%s x %s (%s)", format(r$rows, big.mark = ","),
                     format(r$columns, big.mark = ","),
                     format(r$entries, big.mark = ",")),
             if (is.na(r$iterations)) method else
               sprintf("%s (%d iterations)", method, as.integer(r$iterations)),
             sprintf("%.1f / %.1f", load, load_average()),
             sprintf("%.1f s", r$seconds), sprintf("%.2f", r$bound),
             sprintf("%.2f", r$cost),
             sprintf("%.3f%%", 100 * (r$cost - r$bound) / r$cost),
             sprintf("%.0f MB", r$peak_mb), sprintf("%.0f MB", r$process_peak_mb))
    rows <- c(rows, paste("|", paste(row, collapse = " | "), "|"))
    cat(rows[length(rows)], "\n")
    lines <- c(paste("|", paste(header, collapse = " | "), "|"),
               paste0("|", strrep(" --- |", length(header))), rows)
    if (nzchar(values$out)) writeLines(lines, values$out)
  }
}
