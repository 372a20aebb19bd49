# Areas brought as files, one per decision.

# A file as fileInput gives it to the server.
app_test_upload <- function(paths) {
  data.frame(name = basename(paths), size = file.size(paths), type = "",
             datapath = paths, stringsAsFactors = FALSE)
}

test_that("an area uploaded for each decision is what plan_multiscale() makes of the same file, and the plan gets it with the clicked locks", {
  app_test_packages()
  start <- app_test_start(12L)
  x <- start$x
  dir <- withr::local_tempdir()
  # Parcels over a few units, as a GeoPackage; a zipped shapefile of them;
  # a raster on the atom grid.
  parcels <- file.path(dir, "parcels.gpkg")
  suppressWarnings(terra::writeVector(unit_polygons(x, c(1L, 2L, 30L)), parcels))
  shp <- file.path(dir, "reserves.shp")
  terra::writeVector(unit_polygons(x, 45L), shp)
  zip <- file.path(dir, "reserves.zip")
  withr::with_dir(dir, utils::zip(zip, list.files(dir, "^reserves\\."),
                                  flags = "-q"))
  tif <- file.path(dir, "roads.tif")
  grid <- atom_grid(x)
  terra::writeRaster(terra::setValues(grid, c(1, 1, 1, rep(0, terra::ncell(grid) - 3))),
                     tif)
  cases <- list(
    list(name = "locked_in", files = parcels, file = "parcels.gpkg"),
    list(name = "locked_out", files = list.files(dir, "^reserves\\.(shp|shx|dbf|prj)$",
                                                full.names = TRUE),
         file = "reserves.shp"),
    list(name = "protected", files = zip, file = "reserves.shp"),
    list(name = "excluded", files = tif, file = "roads.tif")
  )
  planned <- function(name, file) {
    plan <- do.call(plan_multiscale, c(list(x, default_solver()),
                                       stats::setNames(list(file), name)))
    as.integer(plan$decisions[[name]])
  }
  expected <- list(locked_in = planned("locked_in", parcels),
                   locked_out = planned("locked_out", shp),
                   protected = planned("protected", shp),
                   excluded = planned("excluded", tif))

  shiny::testServer(app_areas_server, args = list(
    inputs = shiny::reactive(start), plan_args = list()), {
    for (case in cases) {
      do.call(session$setInputs,
              stats::setNames(list(app_test_upload(case$files)), case$name))
      area <- session$returned()[[case$name]]
      expect_identical(area$file, case$file)
      expect_identical(area$values, expected[[case$name]])
    }
    expect_match(output$areas$html,
                 sprintf("parcels.gpkg: %d units locked in",
                         length(expected$locked_in)), fixed = TRUE)

    # The plan's arguments hold the areas beside the locks clicked.
    clicked <- app_test_decisions(x, list(locked_in = 5L, locked_out = NULL,
                                          penalty = 0))
    args <- app_with_areas(clicked, session$returned)$args()
    expect_identical(args$locked_in,
                     sort(unique(c(5L, expected$locked_in))))
    expect_identical(args$excluded, expected$excluded)
  })
})

test_that("a file that is not an area of the inputs is refused in plain words", {
  app_test_packages()
  start <- app_test_start(12L)
  dir <- withr::local_tempdir()
  broken <- file.path(dir, "broken.gpkg")
  writeLines("not a GeoPackage", broken)
  notes <- file.path(dir, "notes.txt")
  writeLines("a note", notes)
  small <- file.path(dir, "small.tif")
  terra::writeRaster(terra::rast(nrows = 3, ncols = 3, vals = 1), small)
  cases <- list(
    list(name = "locked_in", files = broken,
         message = "locked_in names the file \"broken.gpkg\", which terra cannot read as polygons."),
    list(name = "protected", files = broken,
         message = "protected is given to quorvel_app(): it is not taken from a file as well."),
    list(name = "locked_out", files = notes,
         message = "Give one layer: a GeoPackage, GeoJSON, shapefile (with its .shx, .dbf and .prj, or all in one .zip) or GeoTIFF."),
    list(name = "excluded", files = small,
         message = "excluded must have the same coordinate reference system as the atom grid: project it onto the atom grid, e.g. with terra::project().")
  )
  shiny::testServer(app_areas_server, args = list(
    inputs = shiny::reactive(start), plan_args = list(protected = 1:3)), {
    for (case in cases) {
      do.call(session$setInputs,
              stats::setNames(list(app_test_upload(case$files)), case$name))
      expect_match(output$areas$html, case$message, fixed = TRUE)
      expect_identical(session$returned(), list())
    }
  })
})
