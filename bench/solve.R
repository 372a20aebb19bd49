# Solve benchmark: how long it takes to get a plan within 1% and within
# 0.1% of optimal, side by side in one run, for
#   glpk_as_built  - GLPK on the model as built (what a user had before),
#   highs_as_built - HiGHS on the model as built,
#   plan           - plan_multiscale(): atoms merged, greedy start, HiGHS.
# Run from the repository root after installing the package (`make
# bench-solve` does both):
#
#   Rscript bench/solve.R [--sides=24,48,96,320,1000] [--limit=300]
#                         [--glpk-limit=300] [--glpk-max-atoms=200000]
#                         [--real=yes] [--out=FILE]
#
# Sides below 1000 are simulate_multiscale_landscape() grids with units of
# 2 x 2 and 3 x 3 atoms and 4 features; side 1000 is the builder benchmark's
# landscape (bench/instance.R: units of 10 x 10 and 50 x 50 atoms, 100
# features on 5% of the atoms each). --real adds terra's Luxembourg example
# (when terra and the spatial functions are there). Each contender is run
# once with gap 1% and once with gap 0.1% (GLPK cannot stop at a gap: it is
# run once, and its time counts for both gaps if it proves the optimum),
# one solve at a time. A time is only given when the run ended optimal
# within its gap before the limit; otherwise the table says what it
# reached. GLPK does not honour its time limit in its first relaxation
# (at 320 x 320 it ran 897 s with a limit of 300 s), so it is not run on
# models with more than --glpk-max-atoms atoms. The table is printed and,
# with --out, written as Markdown, a row as soon as its landscape is done.
suppressPackageStartupMessages(library(Quorvel))

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(sub("^--file=", "", file_arg[1])) else "bench"
})
source(file.path(bench_dir, "instance.R"))

arguments <- function(args) {
  values <- list(sides = "24,48,96,320,1000", limit = "300",
                 glpk_limit = "300", glpk_max_atoms = "200000", real = "yes",
                 out = "")
  for (arg in args) {
    key <- gsub("-", "_", sub("^--([a-z-]+)=.*$", "\\1", arg))
    if (!grepl("^--[a-z-]+=", arg) || !key %in% names(values)) {
      stop("unknown argument: ", arg)
    }
    values[[key]] <- sub("^--[a-z-]+=", "", arg)
  }
  list(sides = as.integer(strsplit(values$sides, ",")[[1]]),
       limit = as.numeric(values$limit),
       glpk_limit = as.numeric(values$glpk_limit),
       glpk_max_atoms = as.numeric(values$glpk_max_atoms),
       real = values$real == "yes", out = values$out)
}

landscape <- function(side) {
  if (side >= 1000L) {
    x <- make_instance(side = side)
    x$label <- sprintf("%d x %d, 100 features", side, side)
  } else {
    x <- simulate_multiscale_landscape(side, side, number_of_features = 4,
                                       seed = 1)
    x$label <- sprintf("%d x %d, 4 features", side, side)
  }
  x
}

# terra's Luxembourg example at full resolution: atoms are the land cells
# of the elevation raster, units the 3 districts, the 12 cantons and blocks
# of 3 x 3 cells; lowland and upland habitats, half of each to hold.
real_landscape <- function() {
  if (!requireNamespace("terra", quietly = TRUE)) return(NULL)
  elev <- terra::rast(system.file("ex/elev.tif", package = "terra"))
  cantons <- terra::vect(system.file("ex/lux.shp", package = "terra"))
  districts <- terra::aggregate(cantons, by = "NAME_1")
  habitats <- terra::rast(list(lowland = elev < 300, upland = elev > 400))
  x <- spatial_multiscale_inputs(
    elev / 100, habitats,
    list(district = districts, canton = cantons, block = 3), 0.5,
    target_type = "proportion"
  )
  x$label <- "Luxembourg (terra example)"
  x
}

elapsed <- function() proc.time()[["elapsed"]]

# One run: the status, the gap reached and the time of the whole call.
timed <- function(f) {
  started <- elapsed()
  s <- f()
  list(status = s$status, gap = s$gap, seconds = elapsed() - started,
       objective = s$objective)
}

outcome <- function(run, gap, limit) {
  if (is.null(run)) return("not run")
  if (run$status == "optimal" && (is.na(run$gap) || run$gap <= gap + 1e-12)) {
    return(sprintf("%.1f s", run$seconds))
  }
  if (run$status == "feasible" && !is.na(run$gap) && run$gap <= gap) {
    return(sprintf("%.1f s", run$seconds))
  }
  reached <- if (!is.na(run$gap)) sprintf("%.2f%% gap", 100 * run$gap) else
    if (run$status == "feasible") "a plan, no bound" else run$status
  overran <- if (run$seconds > 1.05 * limit) {
    sprintf(", stopped after %.0f s", run$seconds)
  } else ""
  sprintf("not in %d s (%s%s)", as.integer(limit), reached, overran)
}

table_header <- c("landscape", "atoms", "units",
                  "model as built (rows x columns)", "merged model", "build",
                  "GLPK as built, 1%", "HiGHS as built, 1%", "plan, 1%",
                  "GLPK as built, 0.1%", "HiGHS as built, 0.1%", "plan, 0.1%")

markdown_row <- function(cells) paste("|", paste(cells, collapse = " | "), "|")

describe_run <- function(label, run) {
  cat(sprintf("%s: %s, gap %s, %.1f s\n", label, run$status,
              if (is.na(run$gap)) "unknown" else sprintf("%.3g%%", 100 * run$gap),
              run$seconds))
}

main <- function(options) {
  rows <- character(0)
  emit <- function(lines) {
    rows <<- c(rows, lines)
    if (nzchar(options$out)) writeLines(rows, options$out)
  }
  emit(c(markdown_row(table_header),
         markdown_row(rep("---", length(table_header)))))
  cases <- lapply(options$sides, function(side) function() landscape(side))
  if (options$real) cases <- c(cases, list(real_landscape))
  for (make_case in cases) {
    x <- make_case()
    if (is.null(x)) next
    cat(sprintf("\n== %s ==\n", x$label))
    built <- elapsed()
    model <- multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
                                           x$cover_by_atom,
                                           x$feature_atom_matrix)
    build_seconds <- elapsed() - built
    glpk <- NULL
    if (length(x$atom_costs) <= options$glpk_max_atoms) {
      glpk <- timed(function() {
        solve_multiscale_model(model,
                               solver_glpk(time_limit = options$glpk_limit))
      })
      describe_run("GLPK as built", glpk)
    }
    runs <- list()
    plan <- NULL
    for (gap in c(0.01, 0.001)) {
      key <- format(gap)
      runs[[key]]$highs <- timed(function() {
        solve_multiscale_model(model, solver_highs(gap = gap,
                                                   time_limit = options$limit))
      })
      describe_run(sprintf("HiGHS as built, gap %s", key), runs[[key]]$highs)
      runs[[key]]$plan <- timed(function() {
        plan <<- plan_multiscale(x, solver_highs(gap = gap,
                                                 time_limit = options$limit))
        plan
      })
      describe_run(sprintf("plan, gap %s", key), runs[[key]]$plan)
    }
    glpk_outcome <- function(gap) {
      if (is.null(glpk)) {
        return(sprintf("not run (over %s atoms)",
                       format(options$glpk_max_atoms, big.mark = ",", scientific = FALSE)))
      }
      outcome(glpk, gap, options$glpk_limit)
    }
    emit(markdown_row(c(
      x$label, format(length(x$atom_costs), big.mark = ","),
      format(x$problem$number_of_planning_units, big.mark = ","),
      sprintf("%d x %d", length(model$rhs), length(model$obj)),
      sprintf("%d atoms, %d x %d", plan$model_size[["atoms"]],
              plan$model_size[["rows"]], plan$model_size[["columns"]]),
      sprintf("%.2f s", build_seconds),
      glpk_outcome(0.01),
      outcome(runs[["0.01"]]$highs, 0.01, options$limit),
      outcome(runs[["0.01"]]$plan, 0.01, options$limit),
      glpk_outcome(0.001),
      outcome(runs[["0.001"]]$highs, 0.001, options$limit),
      outcome(runs[["0.001"]]$plan, 0.001, options$limit)
    )))
    rm(model)
    gc()
  }
  cat("\n", rows, sep = "\n")
  invisible(rows)
}

main(arguments(commandArgs(trailingOnly = TRUE)))
