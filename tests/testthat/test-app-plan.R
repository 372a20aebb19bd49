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
    # Each figure in words and units, recounted from plan_summary(): the
    # demo's grid is in metres, costs have no unit of their own.
    f <- plan_summary(expected)
    shown_figure <- function(key) {
      sub(".*>", "", regmatches(output$figures$html, regexpr(
        sprintf("figure-%s\"[^>]*>[^<]*", key), output$figures$html)))
    }
    boundary <- if (f$boundary >= 1e4) {
      paste(app_number(f$boundary / 1000), "km")
    } else {
      paste(app_number(f$boundary), "m")
    }
    cases <- list(
      status = f$status,
      cost = paste(app_number(f$cost), "cost units"),
      boundary = boundary,
      gap = sprintf("proven within %.2f%%", 100 * f$gap),
      chosen_units = format(length(expected$selected_units)),
      targets_met = sprintf("%d of %d", sum(expected$features$met),
                            nrow(expected$features)),
      relative_shortfall = sprintf("%.1f%% of the targets, summed over features",
                                   100 * f$relative_shortfall))
    for (key in names(cases)) {
      expect_identical(shown_figure(key), cases[[key]], label = key)
    }
    # The gap is explained on hover.
    expect_match(output$figures$html, app_gap_explained, fixed = TRUE)
    # Targets, held amounts and shortfalls in % of each feature's total.
    total <- start$x$features$total
    for (column in c("target", "held", "shortfall")) {
      percent <- sprintf("%.1f%%", 100 * expected$features[[column]] / total)
      expect_true(all(vapply(percent, grepl, logical(1), fixed = TRUE,
                             x = output$features)), label = column)
    }
    expect_match(output$features, "held (% of total)", fixed = TRUE)
  })
})

test_that("the plan shown is marked out of date after any change of targets, decisions or inputs", {
  app_test_packages()
  start <- app_test_start(12L)
  other <- app_test_start(10L)
  x <- start$x
  retargeted <- set_targets(x, 0.2 * x$features$total, "absolute")
  inputs <- shiny::reactiveVal(start)
  shown_x <- shiny::reactiveVal(x)
  args <- shiny::reactiveVal(list(penalty = 0))
  decisions <- app_test_decisions(x)
  decisions$x <- shown_x
  decisions$args <- args
  shiny::testServer(app_plan_server, args = list(
    inputs = inputs, decisions = decisions, solver = default_solver(),
    plan_args = list(), background = FALSE), {
    session$setInputs(run = 1)
    session$flushReact()
    expect_false(grepl("out of date", output$figures$html, fixed = TRUE))
    changes <- list(
      list(change = function() args(list(locked_in = 4L, penalty = 0)),
           undo = function() args(list(penalty = 0))),
      list(change = function() args(list(budget = 30, penalty = 0)),
           undo = function() args(list(penalty = 0))),
      list(change = function() shown_x(retargeted),
           undo = function() shown_x(x)))
    for (case in changes) {
      case$change()
      session$flushReact()
      expect_match(output$figures$html, ">out of date<", fixed = TRUE)
      case$undo()
      session$flushReact()
      expect_false(grepl("out of date", output$figures$html, fixed = TRUE))
    }
    # Other inputs drop the plan itself.
    inputs(other)
    session$flushReact()
    expect_null(session$returned$current())
  })
})

test_that("Stop says no plan was made, and whose figures are shown", {
  app_test_packages()
  start <- app_test_start(12L)
  shiny::testServer(app_plan_server, args = list(
    inputs = shiny::reactive(start), decisions = app_test_decisions(start$x),
    solver = default_solver(), plan_args = list(), background = FALSE), {
    session$setInputs(run = 1)
    session$flushReact()
    session$setInputs(run = 2, stop = 1)
    session$flushReact()
    expect_match(output$error$html,
                 "Stopped: no plan was made. The figures shown are those of Plan 1, made before.",
                 fixed = TRUE)
    expect_match(session$returned$current()$label, "^Plan 1:")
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

test_that("the background session keeps the inputs it was sent, and plans the inputs of each call", {
  app_test_packages(c("terra", "highs"))
  solver <- default_solver()
  x <- app_test_start(14L)$x
  targeted <- set_targets(x, rep(0.3, nrow(x$features)), "proportion")
  pool <- app_session_pool(solver)
  on.exit(pool$close(), add = TRUE)
  runner <- app_runner(background = TRUE, pool = pool)
  on.exit(runner$close(), add = TRUE)
  held <- function() {
    entry <- pool$spares()[[1L]]
    entry$session$run(function() Quorvel:::app_background_inputs$x)
  }
  for (inputs in list(x, x, targeted, x)) {
    runner$start("plan_multiscale", list(x = inputs, solver = solver))
    answer <- app_test_answer(runner)
    expect_null(answer$error)
    expect_identical(answer$value$selected_units,
                     plan_multiscale(inputs, solver)$selected_units)
    expect_identical(answer$value$inputs, inputs)
    expect_identical(held()$targets, inputs$targets)
  }
})

test_that("the progress of a long call is relayed from the background session", {
  app_test_packages(c("terra", "highs", "progressr"))
  x <- app_test_start(12L)$x
  runner <- app_runner(background = TRUE)
  on.exit(runner$close(), add = TRUE)
  runner$start("boundary_tradeoff", list(x = x, solver = default_solver()))
  answer <- app_test_answer(runner)
  expect_null(answer$error)
  # The last report: every plan of the curve made, the last penalty's.
  last <- runner$progress()
  expect_identical(c(last$step, last$steps), c(5L, 5L))
  expect_identical(last$message,
                   sprintf("penalty %s", format(answer$value$penalty[5L])))
  expect_identical(app_progress_words(last), sprintf(
    "5 of 5 done (penalty %s)", format(answer$value$penalty[5L])))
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
