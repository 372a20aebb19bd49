# The app's start and its inputs panel.

test_that("quorvel_app() names the missing packages it needs", {
  cases <- list(
    list(missing = "leaflet",
         message = "quorvel_app() needs the package leaflet: install it with install.packages(c(\"leaflet\"))."),
    list(missing = c("shiny", "leaflet"),
         message = "quorvel_app() needs the packages shiny, leaflet: install them with install.packages(c(\"shiny\", \"leaflet\")).")
  )
  for (case in cases) {
    expect_error(need_app_packages(function(p) !p %in% case$missing),
                 case$message, class = "quorvel_missing_package",
                 fixed = TRUE)
  }
  expect_true(need_app_packages(function(p) TRUE))
})

test_that("quorvel_app() returns an app, and refuses inputs it cannot map", {
  app_test_packages()
  app <- quorvel_app()
  expect_s3_class(app, "shiny.appobj")
  # The simulators' landscapes are rasters of atoms, which the app maps.
  expect_s3_class(quorvel_app(simulate_multiscale_landscape(6, 6, seed = 1)),
                  "shiny.appobj")
  expect_s3_class(quorvel_app(simulate_irregular_landscape(
    12, 12, unit_sizes = c(4, 20), number_of_features = 2, seed = 1)),
    "shiny.appobj")
  expect_input_error(quorvel_app(multiscale_inputs(
    c(1, 2), list(1, 2), matrix(1, 2, 1), targets = 1,
    target_type = "absolute")),
    "quorvel_app() draws maps and needs inputs made by spatial_multiscale_inputs() or a simulator: x has no atom grid.")
  expect_input_error(quorvel_app(penalty = 2),
                     "quorvel_app() sets penalty from the page: give it there, not in ....")
})

test_that("files in another projection get the package's message in the page, and good files are used after", {
  app_test_packages()
  dir <- withr::local_tempdir()
  grid <- terra::rast(nrows = 6, ncols = 8, xmin = 0, xmax = 8000, ymin = 0,
                      ymax = 6000, crs = "EPSG:3857")
  cost <- terra::setValues(grid, seq_len(48) / 10)
  habitat <- terra::setValues(grid, rep(c(0, 1, 2), 16))
  terra::writeRaster(cost, file.path(dir, "cost.tif"))
  terra::writeRaster(habitat, file.path(dir, "habitat.tif"))
  terra::writeRaster(terra::project(habitat, "EPSG:4326"),
                     file.path(dir, "lonlat.tif"))
  upload <- function(name) {
    data.frame(name = name, size = 1, type = "", datapath = file.path(dir, name))
  }
  expected <- api_error(spatial_multiscale_inputs(
    cost, terra::rast(file.path(dir, "lonlat.tif")), list(block = 2), 0.3,
    "proportion"))
  expect_s3_class(expected, "quorvel_input_error")

  start <- app_test_start(12L)
  shiny::testServer(app_inputs_server, args = list(start = start), {
    session$setInputs(cost = upload("cost.tif"), features = upload("lonlat.tif"),
                      block = 2, target = 30, target_type = "proportion",
                      load = 1)
    expect_match(output$load_result$html, conditionMessage(expected),
                 fixed = TRUE)
    expect_identical(session$returned(), start)

    session$setInputs(features = upload("habitat.tif"), load = 2)
    expect_null(output$load_result)
    made <- session$returned()
    expect_identical(made$x$atom_costs,
                     terra::values(terra::rast(file.path(dir, "cost.tif")),
                                   mat = FALSE))
    expect_identical(made$x$features$name, "habitat")
    expect_equal(made$x$targets$value, 0.3 * sum(terra::values(habitat)))
    # The code kept makes the same inputs from the files, for the script.
    remade <- app_run_code(made$code, dir)$x
    expect_identical(remade$cover_by_atom, made$x$cover_by_atom)
  })
})

test_that("a unit layer with no unit in the study area gets the package's message", {
  app_test_packages()
  dir <- withr::local_tempdir()
  grid <- terra::rast(nrows = 4, ncols = 4, xmin = 0, xmax = 4000, ymin = 0,
                      ymax = 4000, crs = "EPSG:3857")
  terra::writeRaster(terra::setValues(grid, 1:16), file.path(dir, "cost.tif"))
  terra::writeRaster(terra::setValues(grid, 16:1), file.path(dir, "f.tif"))
  far <- terra::as.polygons(terra::ext(50000, 60000, 50000, 60000),
                            crs = "EPSG:3857")
  app_without_warning(terra::writeVector(far, file.path(dir, "far.gpkg")),
                      "does not support layer creation option ENCODING")
  expected <- api_error(suppressMessages(spatial_multiscale_inputs(
    terra::rast(file.path(dir, "cost.tif")), terra::rast(file.path(dir, "f.tif")),
    list(far = terra::vect(file.path(dir, "far.gpkg"))), 0.3, "proportion")))
  expect_s3_class(expected, "quorvel_input_error")
  upload <- function(name) {
    data.frame(name = name, size = 1, type = "", datapath = file.path(dir, name))
  }
  shiny::testServer(app_inputs_server, args = list(start = app_test_start(12L)), {
    session$setInputs(cost = upload("cost.tif"), features = upload("f.tif"),
                      units = upload("far.gpkg"), block = 0, target = 30,
                      target_type = "proportion", load = 1)
    expect_match(output$load_result$html, conditionMessage(expected),
                 fixed = TRUE)
  })
})

test_that("files the package refuses are told in the page's words, the package's message as a detail, no temporary path shown", {
  app_test_packages()
  dir <- withr::local_tempdir()
  grid <- terra::rast(nrows = 6, ncols = 8, xmin = 0, xmax = 8000, ymin = 0,
                      ymax = 6000, crs = "EPSG:3857")
  terra::writeRaster(terra::setValues(grid, seq_len(48)), file.path(dir, "cost.tif"))
  terra::writeRaster(terra::setValues(grid, rep(1:3, 16)), file.path(dir, "a.tif"))
  terra::writeRaster(terra::project(terra::setValues(grid, 1), "EPSG:4326"),
                     file.path(dir, "lonlat.tif"))
  writeLines("not a raster", file.path(dir, "notes.txt"))
  upload <- function(name) {
    data.frame(name = name, size = 1, type = "", datapath = file.path(dir, name))
  }
  cases <- list(
    list(features = "notes.txt",
         told = "A file could not be read as a raster: give GeoTIFF files for the cost and the features. (file \"notes.txt\")"),
    list(features = c("a.tif", "lonlat.tif"),
         told = "A raster is not on the same grid as the others: the cost, feature and unit rasters must have the same projection, extent and cells (reproject it first, e.g. with terra::project()). (file \"lonlat.tif\")"))
  shiny::testServer(app_inputs_server, args = list(start = app_test_start(12L)), {
    for (case in cases) {
      session$setInputs(cost = upload("cost.tif"), features = upload(case$features),
                        block = 2, target = 30, target_type = "proportion",
                        load = sample.int(1e6, 1))
      shown <- output$load_result$html
      expect_match(shown, paste0(case$told, "\nDetail: "), fixed = TRUE)
      for (words in c("selecting a method", "[rast]", tempdir())) {
        expect_false(grepl(words, shown, fixed = TRUE), label = words)
      }
    }
  })
})
