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
# The raster comes in longitude/latitude; it is projected to Luxembourg's
# own grid (LUREF, EPSG:2169) in cells of 2.5 km, so that every cell has
# the same area, and the cantons with it. Atoms are the 409 land cells;
# land gets dearer with height. Two habitats, lowland (below 300 m) and
# upland (above 400 m), half of each to hold. Planning units come at two
# scales: the 12 cantons, and blocks of 4 x 4 cells. Writes the map (PNG),
# the covered atoms (GeoTIFF) and the chosen units (GeoPackage) into the
# current directory (or next to the map named on the command line); then
# plans a more compact network (a penalty of 2 per km of boundary), maps
# it beside the first (-compact.png) and prints the cost and boundary of
# each.
args <- commandArgs(trailingOnly = TRUE)
map_file <- if (length(args) >= 1L) args[[1L]] else "quorvel-luxembourg.png"
out <- function(suffix) sub("\\.png$", suffix, map_file)

# ---- from the files to the inputs, the plan and a map: 8 lines ----------
library(Quorvel)
elev <- terra::project(terra::rast(system.file("ex/elev.tif", package = "terra")), "EPSG:2169", res = 2500)
cantons <- terra::project(terra::vect(system.file("ex/lux.shp", package = "terra")), "EPSG:2169")
habitats <- terra::rast(list(lowland = elev < 300, upland = elev > 400))
x <- spatial_multiscale_inputs(elev / 100, habitats, list(canton = cantons, block = 4), 0.5, "proportion")
s <- plan_multiscale(x)
plot(s, file = map_file)
terra::writeRaster(map_covered_atoms(s), out("-covered.tif"), overwrite = TRUE)
# ---------------------------------------------------------------------------
# The chosen units as polygons, for a GIS.
terra::writeVector(map_selected_units(s), out("-units.gpkg"), overwrite = TRUE)

print(s)
print(cbind(x$features[c("name", "target")], held = s$features$held))
cat(sprintf("Map written to %s\n", normalizePath(map_file)))

# ---- a more compact plan: each km of boundary costs 2 ---------------------
# x$boundary holds the edges between atoms, in metres on this grid.
compact <- plan_multiscale(x, penalty = 2 / 1000)
plot(compact, file = out("-compact.png"))
print(data.frame(plan = c("least cost", "compact (2 per km)"),
                 cost = c(s$cost, compact$cost),
                 boundary_km = c(s$boundary, compact$boundary) / 1000,
                 units = c(length(s$selected_units),
                           length(compact$selected_units))),
      row.names = FALSE)
cat(sprintf("Compact map written to %s\n", normalizePath(out("-compact.png"))))
