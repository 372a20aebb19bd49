# The plan panel, and the background session plans run in.

test_that("a plan run in the page is plan_multiscale()'s, with its figures shown", {
  app_test_packages()
  start <- app_test_start(20L)
  solver <- default_solver()
  args <- list(locked_in = c(3L, 120L), locked_out = 7:9, budget = NULL,
               penalty = 0)
  expected <- do.call(plan_multiscale, c(list(start$x, solver = solver), args))
  shiny::testServer(app_plan_server, args = list(
    inputs = shiny::reactive(start),
    decisions = app_test_decisions(start$x, args), solver = solver,
    plan_args = list(), background = FALSE), {
    session$setInputs(run = 1)
    session$flushReact()
    made <- session$returned$current()
    expect_identical(made$plan$selected_units, expected$selected_units)
    expect_identical(made$plan$cost, expected$cost)
    expect_identical(made$args, args)
    expect_identical(made$label, sprintf("Plan 1: cost %s",
                                         app_number(expected$cost)))
    shown <- output$figures$html
    for (figure in c(expected$cost, expected$boundary)) {
      expect_match(shown, app_number(figure), fixed = TRUE)
    }
    expect_match(output$features, app_number(expected$features$held[1]),
                 fixed = TRUE)
  })
})

test_that("a click on the map locks the unit of the chosen scale under it", {
  app_test_packages()
  start <- app_test_start(12L)
  x <- start$x
  decisions <- app_test_decisions(x)
  large <- x$units$unit[x$units$scale == "large"][5]
  small <- x$units$unit[x$units$scale == "small"][7]
  shiny::testServer(app_plan_server, args = list(
    inputs = shiny::reactive(start), decisions = decisions,
    solver = default_solver(), plan_args = list(), background = FALSE), {
    point <- app_test_unit_point(x, large)
    session$setInputs(scale = "large", click = "out",
                      map_click = list(lat = point[["y"]], lng = point[["x"]]))
    point <- app_test_unit_point(x, small)
    session$setInputs(scale = "small", click = "in",
                      map_shape_click = list(lat = point[["y"]], lng = point[["x"]],
                                             id = "anything"))
    # Outside the atoms, nothing is locked.
    session$setInputs(map_click = list(lat = 0, lng = 0))
  })
  expect_identical(decisions$asked$locks,
                   list(list(units = large, how = "out"),
                        list(units = small, how = "in")))
})

test_that("a refused target shows its message, and the page plans again after", {
  app_test_packages()
  start <- app_test_start(12L)
  message <- "targets must be proportions between 0 and 1 when target_type is \"proportion\": the target of feature \"feature_1\" is 1.2."
  refused <- app_test_decisions(NULL, error = message)
  shiny::testServer(app_plan_server, args = list(
    inputs = shiny::reactive(start), decisions = refused,
    solver = default_solver(), plan_args = list(), background = FALSE), {
    session$setInputs(run = 1)
    expect_match(output$error$html, message, fixed = TRUE)
    expect_null(session$returned$current())
  })
  shiny::testServer(app_plan_server, args = list(
    inputs = shiny::reactive(start), decisions = app_test_decisions(start$x),
    solver = default_solver(), plan_args = list(), background = FALSE), {
    session$setInputs(run = 1)
    session$flushReact()
    expect_identical(session$returned$current()$plan$status, "optimal")
  })
})

test_that("the background session plans as this one does, and Stop ends it and its solver", {
  app_test_packages(c("terra", "highs", "ps"))
  start <- app_test_start(20L)
  solver <- default_solver()
  runner <- app_runner(background = TRUE)
  on.exit(runner$close(), add = TRUE)
  runner$start("plan_multiscale", list(x = start$x, solver = solver))
  repeat {
    answer <- runner$poll()
    if (!is.null(answer)) break
    Sys.sleep(0.05)
  }
  expected <- plan_multiscale(start$x, solver)
  expect_null(answer$error)
  expect_identical(answer$value$selected_units, expected$selected_units)
  expect_identical(answer$value$inputs, start$x)
  # An error reaches the page as the package's message.
  runner$start("plan_multiscale", list(x = start$x, solver = solver,
                                       budget = -1))
  repeat {
    answer <- runner$poll()
    if (!is.null(answer)) break
    Sys.sleep(0.05)
  }
  expect_identical(answer$error, conditionMessage(api_error(
    plan_multiscale(start$x, solver, budget = -1))))

  # A long solve: the session and the solver's worker it started end.
  big <- app_demo_inputs(60L)
  runner$start("plan_multiscale", list(x = big$x, solver = solver_highs(gap = 0),
                                       penalty = 50))
  session <- ps::ps_handle(runner$pid())
  worker <- NULL
  for (i in 1:200) {
    worker <- ps::ps_children(session, recursive = TRUE)
    if (length(worker) > 0L) break
    Sys.sleep(0.05)
  }
  expect_true(length(worker) > 0L)
  runner$stop()
  expect_null(runner$poll())
  # Ended: gone, or a zombie its parent has not collected yet.
  ended <- function(p) {
    tryCatch(!ps::ps_is_running(p) || ps::ps_status(p) == "zombie",
             error = function(e) TRUE)
  }
  expect_true(ended(session))
  for (p in worker) expect_true(ended(p))
})

test_that("units locked out by the excluded atoms they cover are drawn as locked out", {
  app_test_packages()
  start <- app_test_start(12L)
  x <- start$x
  plan <- plan_multiscale(x, default_solver(), locked_out = 5L,
                          excluded = 30L)
  by_exclusion <- plan$decisions$excluded_out
  expect_gt(length(by_exclusion), 0L)
  map <- app_lock_layer(leaflet::leaflet(), x, locked_in = 2L,
                        locked_out = 5L, excluded_out = by_exclusion)
  drawn <- Filter(function(call) call$method == "addPolygons", map$x$calls)
  labels <- unlist(lapply(drawn, function(call) call$args[[7L]]))
  expect_setequal(labels, c(
    "locked in: unit 2", "locked out: unit 5",
    sprintf("locked out: unit %d (it covers excluded atoms)", by_exclusion)))
})
