# The existing reserves, evaluated as a plan.

test_that("the existing reserves from a file are evaluate_plan()'s plan of that area, on the targets in use", {
  app_test_packages()
  start <- app_test_start(12L)
  x <- set_targets(start$x, c(0.1, 0.2, 0.3, 0.9), "proportion")
  dir <- withr::local_tempdir()
  file <- file.path(dir, "reserves.gpkg")
  suppressWarnings(terra::writeVector(unit_polygons(x, c(3L, 20L, 45L)), file))
  expected <- evaluate_plan(x, terra::vect(file))
  upload <- data.frame(name = "reserves.gpkg", size = file.size(file),
                       type = "", datapath = file, stringsAsFactors = FALSE)
  shiny::testServer(app_existing_server, args = list(
    inputs = shiny::reactive(start), decisions = app_test_decisions(x)), {
    session$setInputs(file = upload)
    made <- session$returned()
    expect_identical(made$label, "Existing reserves (reserves.gpkg)")
    expect_identical(made$plan$selected_units, expected$selected_units)
    expect_identical(made$plan$features, expected$features)
    expect_identical(plan_summary(made$plan)[c("cost", "boundary", "targets_met")],
                     plan_summary(expected)[c("cost", "boundary", "targets_met")])
    # The page shows its figures as the plan panel shows a plan's.
    expect_match(output$figures$html,
                 sprintf(">%s</td>", app_number(expected$cost)), fixed = TRUE)
    expect_match(output$figures$html,
                 sprintf(">%d of 4</td>", sum(expected$features$met)),
                 fixed = TRUE)

    # A file that is no area is told in plain words, and the last area stays.
    broken <- file.path(dir, "broken.gpkg")
    writeLines("no", broken)
    session$setInputs(file = data.frame(name = "broken.gpkg", size = 3,
                                        type = "", datapath = broken))
    expect_match(output$error$html,
                 "Existing reserves names the file \"broken.gpkg\", which terra cannot read as polygons.",
                 fixed = TRUE)
    expect_identical(session$returned()$plan$selected_units,
                     expected$selected_units)
  })
})
