# Writes the small landscape shipped in inst/extdata, which the getting
# started vignette and the README plan from files:
#   costs.tif     one layer, the cost of each 250 m cell;
#   habitats.tif  three layers, the amount of each habitat on each cell;
#   parcels.gpkg  irregular parcels (polygons), one planning-unit scale.
# The landscape is simulate_irregular_landscape()'s, placed on a 40 x 40
# grid of 250 m cells in ETRS89-LAEA (EPSG:3035).
#   Rscript tools/make-extdata.R [directory]   (default inst/extdata)
out <- commandArgs(TRUE)[1]
if (is.na(out)) out <- "inst/extdata"
library(Quorvel)
side <- 40
x <- simulate_irregular_landscape(nrow = side, ncol = side,
                                  unit_sizes = c(40, 400),
                                  number_of_features = 3, seed = 7)
cell <- 250
x0 <- 4321000
y0 <- 3210000
grid <- terra::rast(nrows = side, ncols = side, xmin = x0,
                    xmax = x0 + side * cell, ymin = y0,
                    ymax = y0 + side * cell, crs = "EPSG:3035")
# Atom a is the grid's cell x$atom_cells[a].
by_cell <- function(v) {
  values <- numeric(side * side)
  values[x$atom_cells] <- v
  values
}
costs <- terra::setValues(grid, round(by_cell(x$atom_costs), 2))
names(costs) <- "cost"
amounts <- as.matrix(x$feature_atom_matrix)
habitats <- terra::rast(lapply(seq_len(ncol(amounts)), function(f) {
  terra::setValues(grid, round(by_cell(amounts[, f]), 3))
}))
names(habitats) <- c("wetland", "woodland", "meadow")
# The parcels: the units of the first scale, moved onto the grid.
parcels <- unit_polygons(x, which(x$units$scale == x$units$scale[1]))
parcels <- terra::shift(terra::rescale(parcels, fx = cell, fy = cell,
                                       x0 = 0, y0 = 0), x0, y0)
terra::crs(parcels) <- "EPSG:3035"
parcels <- parcels[, 0]
parcels$parcel <- sprintf("P%03d", seq_len(nrow(parcels)))
dir.create(out, showWarnings = FALSE, recursive = TRUE)
terra::writeRaster(costs, file.path(out, "costs.tif"), overwrite = TRUE,
                   gdal = c("COMPRESS=DEFLATE"))
terra::writeRaster(habitats, file.path(out, "habitats.tif"), overwrite = TRUE,
                   gdal = c("COMPRESS=DEFLATE"))
unlink(file.path(out, "parcels.gpkg"))
terra::writeVector(parcels, file.path(out, "parcels.gpkg"))
