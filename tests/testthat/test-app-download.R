# The download panel.

test_that("the GeoPackage, GeoTIFF and CSV hold the plan, and the script makes it again", {
  app_test_packages()
  start <- app_test_start(12L)
  solver <- default_solver()
  args <- list(locked_in = 9L, locked_out = NULL, budget = NULL, penalty = 0.5)
  targets <- app_targets_code(c(0.3, 0.2, 0.25, 0.3), "proportion")
  x <- set_targets(start$x, c(0.3, 0.2, 0.25, 0.3), "proportion")
  made_plan <- do.call(plan_multiscale, c(list(x, solver = solver), args))
  made <- app_test_made(made_plan, "Plan 1: a plan", args, c(start$code, targets))
  panel <- app_test_plan_panel()
  panel$show(made)
  shiny::testServer(app_download_server, args = list(
    inputs = shiny::reactive(start), plan = panel,
    kept = shiny::reactive(list(made)), solver = solver), {
    session$setInputs(which = "Plan 1: a plan")

    gpkg <- output$gpkg
    atoms <- terra::vect(gpkg, layer = "covered_atoms")
    expect_equal(sum(atoms$cost), made_plan$cost)
    expect_equal(nrow(atoms), sum(made_plan$atom_values))
    units <- terra::vect(gpkg, layer = "chosen_units")
    expect_setequal(units$unit, made_plan$selected_units)

    layers <- terra::rast(output$tif)
    expect_identical(names(layers), c("covered", "small", "large"))
    expect_equal(terra::values(layers[["covered"]], mat = FALSE),
                 terra::values(map_covered_atoms(made_plan), mat = FALSE))

    table <- utils::read.csv(output$targets)
    expect_equal(table$held, made_plan$features$held)
    expect_identical(table$met, made_plan$features$met)

    env <- new.env()
    withr::with_dir(tempdir(),
                    utils::capture.output(eval(parse(text = readLines(output$script)),
                                               envir = env)))
    expect_identical(env$plan$selected_units, made_plan$selected_units)
    expect_identical(env$plan$cost, made_plan$cost)
    expect_identical(env$x$targets, x$targets)
  })
})

test_that("a script that reads the inputs comes with them, and runs in a fresh session; the first plan before the page names one", {
  app_test_packages()
  skip_if_not_installed("callr")
  x <- simulate_irregular_landscape(10, 10, unit_sizes = c(5, 20),
                                    number_of_features = 2, seed = 3)
  given <- app_given_inputs(x)
  solver <- solver_highs(gap = 0)
  made_plan <- plan_multiscale(x, solver)
  made <- app_test_made(made_plan, "Plan 1: a plan", code = given$code)
  made$inputs <- x
  panel <- app_test_plan_panel()
  panel$show(made)
  dir <- withr::local_tempdir()
  shiny::testServer(app_download_server, args = list(
    inputs = shiny::reactive(given), plan = panel,
    kept = shiny::reactive(list()), solver = solver), {
    session$setInputs(which = "Plan 1: a plan")
    expect_match(output$inputs_item$html, "Inputs (RDS)", fixed = TRUE)
    file.copy(output$inputs, file.path(dir, "inputs.rds"))
    writeLines(readLines(output$script), file.path(dir, "plan.R"))
  })
  selected <- callr::r(function(dir) {
    setwd(dir)
    env <- new.env()
    utils::capture.output(sys.source("plan.R", envir = env))
    env$plan$selected_units
  }, args = list(dir = dir))
  expect_identical(selected, made_plan$selected_units)

  # A script that makes its inputs by code needs no file of them.
  start <- app_test_start(12L)
  made <- app_test_made(plan_multiscale(start$x, solver), "Plan 1: a plan",
                        code = start$code)
  panel$show(made)
  shiny::testServer(app_download_server, args = list(
    inputs = shiny::reactive(start), plan = panel,
    kept = shiny::reactive(list()), solver = solver), {
    # Before the page has filled in the plan's choices, `which` is NULL:
    # the download used to fail ("argument is of length zero"), and now
    # gives the first plan.
    expect_null(input$which)
    table <- utils::read.csv(output$targets)
    expect_equal(table$held, made$plan$features$held)
    session$setInputs(which = "Plan 1: a plan")
    expect_error(output$inputs_item, class = "shiny.silent.error")
  })
})
