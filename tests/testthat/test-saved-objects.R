# Every object the package returns, written with saveRDS() and read back
# in a fresh R session (as a planner does the next day, or a cluster job
# does): maps, plots, plans and the app work on what is read back, with
# the figures of the objects as they were made.

# A 6 x 6 grid in metres with one cell that is no atom, a scale of two
# fields given as polygons and a scale of 2 x 2 blocks.
saved_inputs <- function() {
  values <- c(3, 1, 2, 2, 1, 3, 1, 2, 3, 1, 2, 1, 2, 3, 1, 2, 1, NA,
              1, 1, 2, 3, 2, 1, 3, 2, 1, 1, 2, 2, 1, 3, 2, 1, 1, 2)
  cost <- terra::rast(nrows = 6, ncols = 6, xmin = 0, xmax = 600, ymin = 0,
                      ymax = 600, crs = "EPSG:3857", vals = values)
  features <- c(cost > 1.5, cost < 1.5)
  names(features) <- c("upland", "lowland")
  fields <- terra::vect(c("POLYGON ((0 300, 300 300, 300 600, 0 600, 0 300))",
                          "POLYGON ((300 0, 600 0, 600 300, 300 300, 300 0))"),
                        crs = "EPSG:3857")
  suppressMessages(spatial_multiscale_inputs(
    cost, features, units = list(field = fields, block = 2), targets = 0.4,
    target_type = "proportion"))
}

# Every class the package returns, made from the inputs above and from a
# simulated landscape.
saved_objects <- function(solver) {
  x <- saved_inputs()
  plan <- plan_multiscale(x, solver)
  irregular <- simulate_irregular_landscape(12, 12, unit_sizes = c(6, 30),
                                            number_of_features = 2, seed = 2)
  withr::local_options(quorvel.progress = FALSE)
  list(
    inputs = x, plan = plan,
    evaluated = evaluate_plan(x, plan$selected_units[1], protected = 1:3),
    portfolio = alternative_plans(x, n = 2, within = 0.5, solver = solver),
    importance = replacement_costs(x, solver = solver, plan = plan),
    quick = quick_importance(plan),
    scenarios = run_scenarios(x, data.frame(name = c("plain", "compact"),
                                            penalty = c(0, 0.01)),
                              solver = solver),
    tradeoff = suppressWarnings(boundary_tradeoff(
      x, penalties = c(0, 0.01), solver = solver)),
    irregular = irregular,
    irregular_plan = plan_multiscale(irregular, solver),
    blocks_plan = plan_multiscale(simulate_multiscale_landscape(
      8, 8, seed = 1), solver)
  )
}

# What the maps, plots and plans give for the objects: the same function
# runs here and in the fresh session, so the two can be compared.
saved_figures <- function(objects, dir) {
  values <- function(r) terra::values(r, mat = FALSE)
  drawn <- function(object, name) {
    file <- file.path(dir, paste0(name, ".png"))
    plot(object, file = file)
    file.exists(file) && file.size(file) > 0
  }
  x <- objects$inputs
  plan <- objects$plan
  solver <- solver_highs(gap = 0)
  again <- plan_multiscale(x, solver)
  irregular_again <- plan_multiscale(objects$irregular, solver)
  list(
    grid = as.vector(terra::ext(atom_grid(x))),
    polygons = as.data.frame(unit_polygons(x)),
    areas = terra::expanse(unit_polygons(x), transform = FALSE),
    plan_again = list(again$selected_units, again$cost),
    protected_area = plan_multiscale(
      x, solver, protected = unit_polygons(x, 1))$decisions$protected,
    chosen = as.data.frame(map_selected_units(plan)),
    covered = values(map_covered_atoms(plan)),
    chosen_raster = values(map_selected_units(plan, as = "raster")),
    plan_drawn = drawn(plan, "plan"),
    evaluated_again = evaluate_plan(x, objects$evaluated)[
      c("cost", "features", "boundary")],
    evaluated_covered = values(map_covered_atoms(objects$evaluated)),
    evaluated_drawn = drawn(objects$evaluated, "evaluated"),
    frequency = values(map_selection_frequency(objects$portfolio)),
    frequency_units = as.data.frame(map_selection_frequency(
      objects$portfolio, as = "polygons")),
    portfolio_drawn = drawn(objects$portfolio, "portfolio"),
    replacement = values(map_replacement_costs(objects$importance)),
    replacement_units = as.data.frame(map_replacement_costs(
      objects$importance, as = "polygons")),
    importance_drawn = drawn(objects$importance, "importance"),
    quick = objects$quick,
    scenario_maps = lapply(objects$scenarios$plans, function(p) {
      values(map_covered_atoms(p))
    }),
    scenario_table = as.data.frame(objects$scenarios)$cost,
    tradeoff_table = as.data.frame(objects$tradeoff)[c("cost", "boundary")],
    tradeoff_map = values(map_covered_atoms(attr(objects$tradeoff,
                                                 "plans")[[2]])),
    tradeoff_drawn = drawn(objects$tradeoff, "tradeoff"),
    irregular_again = list(irregular_again$selected_units,
                           irregular_again$cost),
    irregular_chosen = as.data.frame(map_selected_units(
      objects$irregular_plan)),
    irregular_covered = values(map_covered_atoms(objects$irregular_plan)),
    irregular_drawn = drawn(objects$irregular_plan, "irregular"),
    blocks_covered = values(map_covered_atoms(objects$blocks_plan)),
    blocks_drawn = drawn(objects$blocks_plan, "blocks")
  )
}

# The places in `x` that hold an external pointer, a terra object (which
# holds one) or an environment, none of which saveRDS() keeps whole.
pointer_paths <- function(x, path = "x") {
  if (typeof(x) == "externalptr" || is.environment(x)) return(path)
  found <- character(0)
  if (isS4(x)) {
    for (slot in methods::slotNames(x)) {
      found <- c(found, pointer_paths(methods::slot(x, slot),
                                      paste0(path, "@", slot)))
    }
    return(found)
  }
  if (is.list(x)) {
    for (k in seq_along(x)) {
      found <- c(found, pointer_paths(x[[k]], paste0(path, "[[", k, "]]")))
    }
  }
  # Results may carry objects in attributes (the trade-off's plans).
  held <- setdiff(names(attributes(x)),
                  c("names", "class", "row.names", "dim", "dimnames"))
  for (name in held) {
    found <- c(found, pointer_paths(attr(x, name),
                                    paste0("attr(", path, ", \"", name,
                                           "\")")))
  }
  found
}

test_that("no object the package returns holds a pointer", {
  skip_if_not_installed("terra")
  skip_if_not_installed("highs")
  objects <- saved_objects(solver_highs(gap = 0))
  for (name in names(objects)) {
    expect_identical(pointer_paths(objects[[name]]), character(0),
                     label = name)
  }
})

test_that("saved objects map, plot and plan alike in a fresh R session", {
  skip_if_not_installed("terra")
  skip_if_not_installed("highs")
  skip_if_not_installed("callr")
  objects <- saved_objects(solver_highs(gap = 0))
  file <- withr::local_tempfile(fileext = ".rds")
  saveRDS(objects, file)
  here <- saved_figures(objects, withr::local_tempdir())
  there <- callr::r(function(file, dir, figures) {
    library(Quorvel)
    figures(readRDS(file), dir)
  }, args = list(file = file, dir = withr::local_tempdir(),
                 figures = saved_figures))
  expect_identical(names(there), names(here))
  for (name in names(here)) {
    expect_identical(there[[name]], here[[name]], label = name)
  }
  expect_true(all(unlist(here[grepl("_drawn$", names(here))])))
  # The plan made again is the plan made before saving.
  expect_identical(here$plan_again,
                   list(objects$plan$selected_units, objects$plan$cost))
})

test_that("the app plans and maps inputs read back in a fresh R session", {
  app_test_packages()
  skip_if_not_installed("callr")
  file <- withr::local_tempfile(fileext = ".rds")
  saveRDS(list(spatial = saved_inputs(),
               irregular = simulate_irregular_landscape(
                 12, 12, unit_sizes = c(6, 30), number_of_features = 2,
                 seed = 2)), file)
  shown <- callr::r(function(file) {
    library(Quorvel)
    solver <- solver_highs(gap = 0)
    lapply(readRDS(file), function(x) {
      app <- quorvel_app(x, solver = solver)
      start <- Quorvel:::app_given_inputs(x)
      decisions <- list(
        x = shiny::reactive(x), error = shiny::reactive(NULL),
        code = shiny::reactive(character(0)),
        args = shiny::reactive(list(penalty = 0)),
        lock = function(units, how) NULL)
      out <- new.env()
      shiny::testServer(Quorvel:::app_plan_server, args = list(
        inputs = shiny::reactive(start), decisions = decisions,
        solver = solver, plan_args = list(), background = FALSE), {
        session$setInputs(run = 1)
        session$flushReact()
        out$selected <- session$returned$current()$plan$selected_units
        out$map <- output$map
      })
      list(app = class(app), selected = out$selected, map = out$map)
    })
  }, args = list(file = file))
  objects <- readRDS(file)
  for (name in names(objects)) {
    expected <- plan_multiscale(objects[[name]], solver_highs(gap = 0))
    expect_identical(shown[[name]]$app, "shiny.appobj", label = name)
    expect_identical(shown[[name]]$selected, expected$selected_units,
                     label = name)
    # The map has the plan's layers: the atoms it covers and its units.
    expect_match(shown[[name]]$map, "covered atoms", fixed = TRUE,
                 label = name)
    expect_match(shown[[name]]$map, sprintf(" units-%d\"",
                                            expected$selected_units[1L]),
                 fixed = TRUE, label = name)
  }
})
