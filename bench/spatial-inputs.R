# The spatial path at scale: spatial_multiscale_inputs() on a raster of
# SIDE x SIDE cells (costs and FEATURES feature layers) with the planning
# units of simulate_irregular_landscape(SIDE, SIDE, FEATURES, seed = 1)
# given as polygons, one SpatVector per scale (nearest-seed units of about
# 50, 500 and 5,000 cells). The rasters and polygons are made first (the
# polygons by terra::as.polygons() of each scale's unit raster) and are
# not timed; in the same fresh R process, the call is timed and its peak
# memory measured from the resident size just before it (VmHWM after it
# minus VmRSS before it). Run from the repository root once Quorvel is
# installed:
#
#   Rscript bench/spatial-inputs.R [--side=3163] [--features=20]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])),
                 "arguments.R"))
values <- bench_arguments(list(side = "3163", features = "20"))
side <- as.integer(values$side)
features <- as.integer(values$features)
suppressPackageStartupMessages(library(Quorvel))

memory_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
elapsed <- function() proc.time()[["elapsed"]]

made <- elapsed()
x <- simulate_irregular_landscape(side, side, number_of_features = features,
                                  seed = 1)
# Atom a lies in row (a - 1) %% side + 1 and column (a - 1) %/% side + 1,
# column by column; a raster's cells go row by row.
by_row <- function(v) as.vector(t(matrix(v, side)))
template <- terra::rast(nrows = side, ncols = side, xmin = 0, xmax = side,
                        ymin = 0, ymax = side, crs = "local")
cost <- terra::setValues(template, by_row(x$atom_costs))
amounts <- x$feature_atom_matrix
layers <- terra::rast(template, nlyrs = features)
terra::values(layers) <- vapply(seq_len(features), function(k) {
  by_row(as.numeric(amounts[, k]))
}, numeric(side * side))
names(layers) <- colnames(amounts)
cover <- do.call(rbind, x$cover_by_atom)
units <- lapply(seq_len(ncol(cover)), function(s) {
  terra::as.polygons(terra::setValues(template, by_row(cover[, s])))
})
rm(x, amounts, cover)
invisible(gc())
made <- elapsed() - made
cat(sprintf("%d x %d cells, %d features, %s polygons made in %.0f s\n",
            side, side, features,
            format(sum(vapply(units, nrow, 1)), big.mark = ","), made))

before <- memory_mb("VmRSS")
writeLines("5", "/proc/self/clear_refs")
started <- elapsed()
inputs <- spatial_multiscale_inputs(cost, layers, units, 0.3,
                                    target_type = "proportion")
seconds <- elapsed() - started
peak <- memory_mb("VmHWM") - before
cat(sprintf("spatial_multiscale_inputs(): %.1f s, peak %.0f MB above the %.0f MB held before (atoms %s, units %s, load %s)\n",
            seconds, peak, before,
            format(length(inputs$atom_costs), big.mark = ","),
            format(inputs$problem$number_of_planning_units, big.mark = ","),
            strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
