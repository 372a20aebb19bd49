# Decisions benchmark: how close plan_multiscale() gets to optimal in 60 s
# and in 300 s with the budget objective and with the compactness penalty,
# on a raster landscape of about 10^5 atoms with irregular planning units
# at two scales. Run from the repository root after installing the package
# (needs terra and highs):
#
#   Rscript bench/decisions.R [--side=320] [--limits=60,300] [--gap=0.01]
#                             [--seed=1] [--out=FILE]
#
# The landscape: a side x side raster of 100 m cells (102,400 atoms at the
# default side), costs a smooth random field, six habitat features made of
# hotspots, and units at two scales whose shapes are the Voronoi cells of
# random points (about 34 and 340 cells each), given as rasters of unit
# ids; targets 30% of each feature. First the least-cost plan (the
# reference, with the first limit); then, for each limit, the budget
# objective with half the reference's cost as the budget, and the penalty
# that makes a unit of boundary worth 0.3 times the reference's cost per
# unit of boundary. Each row gives the status, the gap between the plan and
# the solver's bound when the call ended, the objective, cost, boundary and
# the time of the whole call. The table is printed and, with --out, written
# as Markdown.
suppressPackageStartupMessages(library(Quorvel))

# The argument reader beside this script (run as Rscript bench/<name>.R).
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])),
                 "arguments.R"))
values <- list(side = "320", limits = "60,300", gap = "0.01", seed = "1",
               out = "")
values <- bench_arguments(values)
side <- as.integer(values$side)
limits <- as.numeric(strsplit(values$limits, ",")[[1]])
gap <- as.numeric(values$gap)
set.seed(as.integer(values$seed))

# Unit ids of the Voronoi cells of `count` random points, on the grid.
voronoi_units <- function(template, count) {
  extent <- terra::ext(template)
  points <- terra::vect(cbind(stats::runif(count, extent[1], extent[2]),
                              stats::runif(count, extent[3], extent[4])),
                        crs = terra::crs(template))
  cells <- terra::voronoi(points, bnd = terra::as.polygons(extent,
                                                           crs = terra::crs(template)))
  cells$id <- seq_len(nrow(cells))
  terra::rasterize(cells, template, field = "id")
}

# A smooth field: Gaussian bumps at random places, summed.
bumps <- function(xy, count, radius) {
  value <- numeric(nrow(xy))
  for (k in seq_len(count)) {
    centre <- stats::runif(2, 0, side * 100)
    scale <- stats::runif(1, 0.5, 1) * radius
    value <- value + stats::runif(1, 0.5, 1) *
      exp(-((xy[, 1] - centre[1])^2 + (xy[, 2] - centre[2])^2) / (2 * scale^2))
  }
  value
}

landscape <- function() {
  template <- terra::rast(nrows = side, ncols = side, xmin = 0,
                          xmax = side * 100, ymin = 0, ymax = side * 100,
                          crs = "EPSG:3857")
  xy <- terra::xyFromCell(template, seq_len(terra::ncell(template)))
  cost <- 1 + 4 * bumps(xy, 12, side * 15) / 12 * 3 +
    stats::runif(nrow(xy), 0, 0.5)
  features <- lapply(1:6, function(k) {
    value <- bumps(xy, sample(2:4, 1), side * stats::runif(1, 4, 10))
    value[value < 0.05 * max(value)] <- 0
    terra::setValues(template, round(value / max(value), 3))
  })
  features <- terra::rast(features)
  names(features) <- sprintf("habitat_%d", 1:6)
  units <- list(small = voronoi_units(template, round(side^2 / 34)),
                large = voronoi_units(template, round(side^2 / 340)))
  spatial_multiscale_inputs(terra::setValues(template, cost), features,
                            units, targets = 0.3, target_type = "proportion")
}

elapsed <- function() proc.time()[["elapsed"]]

timed_plan <- function(x, limit, ...) {
  started <- elapsed()
  plan <- plan_multiscale(x, solver_highs(gap = gap, time_limit = limit), ...)
  plan$seconds <- elapsed() - started
  plan
}

row_of <- function(what, limit, plan) {
  data.frame(
    run = what, limit = sprintf("%d s", as.integer(limit)),
    status = plan$status,
    gap = if (is.na(plan$gap)) "none" else sprintf("%.2f%%", 100 * plan$gap),
    objective = signif(plan$objective, 6), cost = signif(plan$cost, 6),
    boundary_km = signif(plan$boundary / 1000, 5),
    short = sprintf("%d of %d", sum(plan$features$shortfall > 0),
                    nrow(plan$features)),
    model = sprintf("%d x %d", plan$model_size[["rows"]],
                    plan$model_size[["columns"]]),
    seconds = round(plan$seconds, 1),
    stringsAsFactors = FALSE
  )
}

made <- elapsed()
x <- landscape()
cat(sprintf("Landscape: %d atoms, %d units (%s), made in %.1f s\n",
            length(x$atom_costs), nrow(x$units),
            paste(names(table(x$units$scale)), table(x$units$scale),
                  collapse = ", "), elapsed() - made))

reference <- timed_plan(x, limits[1])
budget <- signif(reference$cost / 2, 3)
penalty <- signif(0.3 * reference$cost / reference$boundary, 2)
cat(sprintf("Reference: %s, cost %.6g, boundary %.5g km; budget %g, penalty %g per m\n",
            reference$status, reference$cost, reference$boundary / 1000,
            budget, penalty))
rows <- list(row_of("least cost (reference)", limits[1], reference))
for (limit in limits) {
  plan <- timed_plan(x, limit, budget = budget)
  rows[[length(rows) + 1L]] <- row_of(sprintf("budget %g", budget), limit, plan)
  print(rows[[length(rows)]], row.names = FALSE)
  plan <- timed_plan(x, limit, penalty = penalty)
  rows[[length(rows) + 1L]] <- row_of(sprintf("penalty %g", penalty), limit, plan)
  print(rows[[length(rows)]], row.names = FALSE)
}
table <- do.call(rbind, rows)
print(table, row.names = FALSE)
if (nzchar(values$out)) {
  markdown <- c(paste("|", paste(names(table), collapse = " | "), "|"),
                paste("|", paste(rep("---", ncol(table)), collapse = " | "), "|"),
                apply(table, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
  writeLines(markdown, values$out)
}
