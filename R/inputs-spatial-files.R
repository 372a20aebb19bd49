# Planning units and decision areas given as the paths of their files
# (GeoPackage, shapefile, GeoJSON, GeoTIFF), read into terra objects.
# Rasters of cost and features are read by raster_argument().

# Extensions of the files read as polygons, and as rasters.
vector_file_extensions <- c("gpkg", "shp", "geojson", "json", "fgb", "kml",
                            "gml", "sqlite")
raster_file_extensions <- c("tif", "tiff", "vrt", "img", "asc", "nc")

# Whether `value` is meant as the path of a spatial file: a single string
# ending in an extension of one. A unit's name ("north") never is.
is_spatial_path <- function(value) {
  is.character(value) && length(value) == 1L && !is.na(value) &&
    tolower(tools::file_ext(value)) %in%
      c(vector_file_extensions, raster_file_extensions)
}

# The polygons or raster in the file at `value`, read with terra; any
# other value as it is. `name` is the argument, for messages, which name
# the file by its own name: the whole path is often a temporary one the
# planner never saw.
spatial_file_argument <- function(value, name) {
  if (!is_spatial_path(value)) {
    return(value)
  }
  need_package("terra", paste0(name, " as a file"))
  if (!file.exists(value)) {
    input_error(name, " names the file \"", basename(value), "\", which ",
                "does not exist.")
  }
  raster <- tolower(tools::file_ext(value)) %in% raster_file_extensions
  read <- function() {
    if (raster) terra::rast(value) else terra::vect(value)
  }
  tryCatch(suppressWarnings(read()), error = function(e) {
    input_error(name, " names the file \"", basename(value), "\", which ",
                "terra cannot read as ", if (raster) "a raster" else
                  "polygons", ".")
  })
}
