# The targets and decisions panel.

test_that("targets typed in the page become the inputs' targets, and one above 100% gets the package's message", {
  app_test_packages()
  start <- app_test_start(12L)
  x <- start$x
  total <- x$features$total
  refused <- api_error(multiscale_inputs(
    x$atom_costs, x$cover_by_atom, x$feature_atom_matrix,
    c(1.2, 0.3, 0.3, 0.3), "proportion"))
  shiny::testServer(app_targets_server, args = list(
    inputs = shiny::reactive(start), solver = default_solver(),
    plan_args = list(), background = FALSE), {
    decisions <- session$returned
    session$setInputs(type = "proportion", target_1 = 120, target_2 = 30,
                      target_3 = 30, target_4 = 30)
    expect_null(decisions$x())
    # Told in the page's %, the package's message kept as a detail line.
    told <- paste0("The target of feature_1 is 120%: a target is between 0% and 100% of the feature's total.\nDetail: ",
                   conditionMessage(refused))
    expect_identical(decisions$error(), told)
    expect_match(output$target_error$html, "between 0 and 1", fixed = TRUE)
    expect_match(output$target_error$html, "feature_1 is 120%", fixed = TRUE)

    cases <- list(
      list(type = "proportion", typed = c(40, 30, 20, 10),
           targets = c(0.4, 0.3, 0.2, 0.1) * total),
      list(type = "absolute", typed = c(1, 2, 3, 4), targets = c(1, 2, 3, 4))
    )
    for (case in cases) {
      session$setInputs(type = case$type, target_1 = case$typed[1],
                        target_2 = case$typed[2], target_3 = case$typed[3],
                        target_4 = case$typed[4])
      expect_null(decisions$error())
      expect_equal(decisions$x()$targets$value, case$targets)
      # The lines a script gets set the same targets.
      env <- new.env()
      env$x <- x
      eval(parse(text = decisions$code()), envir = env)
      expect_identical(env$x$targets, decisions$x()$targets)
    }
    # The targets the inputs came with leave them as they are.
    session$setInputs(type = "absolute", target_1 = x$targets$value[1],
                      target_2 = x$targets$value[2],
                      target_3 = x$targets$value[3],
                      target_4 = x$targets$value[4])
    expect_identical(decisions$x(), x)
    expect_identical(decisions$code(), character(0))
  })
})

test_that("units are locked in, out and freed, and the budget and penalty reach the plan's arguments", {
  app_test_packages()
  shiny::testServer(app_targets_server, args = list(
    inputs = shiny::reactive(app_test_start(12L)), solver = default_solver(),
    plan_args = list(), background = FALSE), {
    decisions <- session$returned
    steps <- list(
      list(units = 5L, how = "in", locked_in = 5L, locked_out = NULL),
      list(units = 7L, how = "out", locked_in = 5L, locked_out = 7L),
      list(units = 5L, how = "out", locked_in = NULL, locked_out = c(5L, 7L)),
      list(units = 7L, how = "free", locked_in = NULL, locked_out = 5L)
    )
    for (step in steps) {
      decisions$lock(step$units, step$how)
      session$flushReact()
      expect_identical(decisions$args()$locked_in, step$locked_in)
      expect_identical(decisions$args()$locked_out, step$locked_out)
    }
    # The penalty is picked on the trade-off curve, not typed: none yet.
    session$setInputs(budget = 40, penalty = 2)
    expect_identical(decisions$args()[c("budget", "penalty")],
                     list(budget = 40, penalty = 0))
    session$setInputs(budget = NA, clear = 1)
    expect_identical(decisions$args(),
                     list(locked_in = NULL, locked_out = NULL, budget = NULL,
                          penalty = 0))
  })
})

test_that("the trade-off curve is boundary_tradeoff()'s, and a click on a point takes its penalty", {
  app_test_packages()
  start <- app_test_start(20L)
  solver <- default_solver()
  expected <- boundary_tradeoff(start$x, solver = solver_highs(time_limit = 30))
  shiny::testServer(app_targets_server, args = list(
    inputs = shiny::reactive(start), solver = solver, plan_args = list(),
    background = FALSE), {
    session$setInputs(type = "absolute", penalty = 0, seconds = 30, tradeoff = 1)
    session$flushReact()
    curve <- session$returned$tradeoff()
    attr(expected, "plans") <- NULL
    attr(curve, "plans") <- NULL
    # The seconds each solve took are the machine's, not the curve's.
    expect_equal(curve[names(curve) != "seconds"],
                 expected[names(expected) != "seconds"])
    # A click as the browser sends it, on the last point that no other
    # shares, of a plot whose pixels are its data units.
    figures <- curve[c("boundary", "cost")]
    alone <- !duplicated(figures) & !duplicated(figures, fromLast = TRUE)
    point <- curve[max(which(alone)), ]
    session$setInputs(curve_click = list(
      x = point$boundary, y = point$cost,
      coords_css = list(x = point$boundary, y = point$cost),
      coords_img = list(x = point$boundary, y = point$cost),
      img_css_ratio = list(x = 1, y = 1),
      mapping = list(x = NULL, y = NULL),
      domain = list(left = 0, right = 1e6, bottom = 0, top = 1e6),
      range = list(left = 0, right = 1e6, bottom = 0, top = 1e6),
      log = list(x = NULL, y = NULL)))
    expect_identical(session$returned$picked(), point$penalty)
    expect_identical(session$returned$args()$penalty, point$penalty)
    # The slider under the curve picks a point's penalty as well.
    session$setInputs(point = 1L)
    expect_identical(session$returned$args()$penalty, curve$penalty[1])
  })
})

test_that("a negative budget is refused where it is typed, and holds the plans back", {
  app_test_packages()
  start <- app_test_start(12L)
  told <- "The budget must be a cost of 0 or more (empty for the least cost that meets every target): -5 is below 0."
  shiny::testServer(app_targets_server, args = list(
    inputs = shiny::reactive(start), solver = default_solver(),
    plan_args = list(), background = FALSE), {
    decisions <- session$returned
    cases <- list(list(budget = -5, error = told, x = NULL),
                  list(budget = 0, error = NULL, x = start$x),
                  list(budget = NA, error = NULL, x = start$x))
    for (case in cases) {
      session$setInputs(budget = case$budget)
      expect_identical(decisions$error(), case$error)
      expect_identical(decisions$x(), case$x)
      if (is.null(case$error)) {
        expect_null(output$budget_error)
      } else {
        expect_match(output$budget_error$html, told, fixed = TRUE)
      }
    }
    # The curve is refused with the same words, in this panel.
    session$setInputs(budget = -5, tradeoff = 1)
    expect_match(output$tradeoff_error$html, told, fixed = TRUE)
  })
})

test_that("Stop on the trade-off curve says that it stopped, and leaves no curve", {
  app_test_packages()
  shiny::testServer(app_targets_server, args = list(
    inputs = shiny::reactive(app_test_start(12L)), solver = default_solver(),
    plan_args = list(), background = FALSE), {
    session$setInputs(seconds = 30, tradeoff = 1, stop = 1)
    session$flushReact()
    expect_match(output$tradeoff_error$html,
                 "Stopped: the trade-off curve was not drawn.", fixed = TRUE)
    expect_null(session$returned$tradeoff())
  })
})

test_that("the trade-off curve's plans take the areas from files, as the plans do", {
  app_test_packages()
  start <- app_test_start(12L)
  x <- start$x
  solver <- solver_highs(time_limit = 30)
  # Atoms excluded away from the units locked in.
  locked <- vapply(x$cover_by_atom, function(u) any(u %in% c(3L, 40L)),
                   logical(1))
  excluded <- utils::tail(which(!locked), 6L)
  areas <- shiny::reactiveVal(list(
    locked_in = list(file = "parcels.gpkg", values = c(3L, 40L)),
    excluded = list(file = "roads.gpkg", values = excluded)))
  expected <- boundary_tradeoff(x, solver = solver, locked_in = c(3L, 40L),
                                excluded = excluded)
  shiny::testServer(app_targets_server, args = list(
    inputs = shiny::reactive(start), solver = default_solver(),
    plan_args = list(), background = FALSE, areas = areas), {
    session$setInputs(seconds = 30, tradeoff = 1)
    session$flushReact()
    curve <- session$returned$tradeoff()
    expect_identical(curve$cost, expected$cost)
    expect_identical(curve$boundary, expected$boundary)
    for (plan in attr(curve, "plans")) {
      expect_true(all(c(3L, 40L) %in% plan$selected_units))
      expect_true(all(plan$atom_values[excluded] == 0))
    }
  })
})
