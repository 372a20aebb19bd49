# From files to a map: a plan on Luxembourg's elevation raster and cantons,
# the example data shipped with terra. Needs the package terra, and highs
# or Rglpk to solve.
#
#   Rscript inst/examples/luxembourg.R [map.png]
#
# or, from the installed package:
#
#   Rscript -e 'source(system.file("examples", "luxembourg.R", package = "Quorvel"))'
#
# Atoms are the land cells of the elevation raster coarsened 3 times (464
# cells of about 2.5 km); land gets dearer with height. Two habitats,
# lowland (below 300 m) and upland (above 400 m), half of each to hold.
# Planning units come at two scales: the 12 cantons, and blocks of 4 x 4
# cells. Writes the map (PNG), the covered atoms (GeoTIFF) and the chosen
# units (GeoPackage) into the current directory (or next to the map named
# on the command line).
args <- commandArgs(trailingOnly = TRUE)
map_file <- if (length(args) >= 1L) args[[1L]] else "quorvel-luxembourg.png"
out <- function(suffix) sub("\\.png$", suffix, map_file)
grDevices::png(map_file, width = 1500, height = 600, res = 110)

# ---- from the files to the inputs, the plan and a map: 8 lines ----------
library(Quorvel)
elev <- terra::aggregate(terra::rast(system.file("ex/elev.tif", package = "terra")), 3)
cantons <- terra::vect(system.file("ex/lux.shp", package = "terra"))
habitats <- terra::rast(list(lowland = elev < 300, upland = elev > 400))
x <- spatial_multiscale_inputs(elev / 100, habitats, list(canton = cantons, block = 4), 0.5)
s <- plan_multiscale(x)
plot(s)
terra::writeRaster(map_covered_atoms(s), out("-covered.tif"), overwrite = TRUE)
# ---------------------------------------------------------------------------
# The chosen units as polygons, for a GIS.
terra::writeVector(map_selected_units(s), out("-units.gpkg"), overwrite = TRUE)

invisible(grDevices::dev.off())
print(s)
print(cbind(x$features[c("name", "target")], held = s$features$held))
cat("Units chosen per scale:\n")
print(table(scale = factor(x$units$scale[s$selected_units], unique(x$units$scale))))
cat(sprintf("Map written to %s\n", normalizePath(map_file)))
