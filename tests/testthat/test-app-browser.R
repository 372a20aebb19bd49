# The app in a real browser (headless Chromium): the page's values, not
# its pixels.

test_that("in the browser: plan the demo, change a target, lock a unit by clicking it, compare two plans, download and recount", {
  app_test_browser()
  app <- app_test_starter()("quorvel")
  on.exit(app$stop(), add = TRUE)
  x <- app_demo_inputs()$x
  solver <- default_solver()
  shown_cost <- function() app$get_text("#plan-figure-cost")
  wait_for_plan <- function(label) {
    app$wait_for_js(sprintf(
      "document.querySelector('#plan-figures strong') !== null && document.querySelector('#plan-figures strong').innerText.startsWith('%s')",
      label), timeout = 180000)
  }

  # The least-cost plan.
  app$set_inputs(panel = "Plan")
  app$click("plan-run")
  wait_for_plan("Plan 1")
  least <- plan_multiscale(x, solver)
  expect_identical(shown_cost(), paste(app_number(least$cost), "cost units"))
  app$click("plan-keep")

  # A target above 100% gets the package's message; 40% is taken.
  app$set_inputs(panel = "Targets & decisions")
  app$wait_for_js("document.getElementById('targets-target_1') !== null")
  app$set_inputs(`targets-target_1` = 150)
  # The page shows the targets in % to four digits, and takes them back so.
  typed <- signif(100 * x$targets$value / x$features$total, 4) / 100
  refused <- api_error(set_targets(x, c(1.5, typed[-1]), "proportion"))
  app$wait_for_js("document.getElementById('targets-target_error').innerText.length > 0")
  # Told in %, the package's message as a detail line.
  expect_identical(app$get_text("#targets-target_error"), paste0(
    "The target of feature_1 is 150%: a target is between 0% and 100% of the feature's total.\nDetail: ",
    conditionMessage(refused)))
  app$set_inputs(`targets-target_1` = 40)
  app$wait_for_js("document.getElementById('targets-target_error').innerText.length == 0")

  # A click on a large unit of the map locks it in.
  unit <- x$units$unit[x$units$scale == "large"][200]
  point <- app_test_unit_point(x, unit)
  app$set_inputs(panel = "Plan")
  app$set_inputs(`plan-scale` = "large", `plan-click` = "in")
  app$set_inputs(`plan-map_click` = list(lat = point[["y"]], lng = point[["x"]],
                                         .nonce = 1),
                 allow_no_input_binding_ = TRUE, priority_ = "event")
  app$set_inputs(panel = "Targets & decisions")
  app$wait_for_js(sprintf(
    "document.getElementById('targets-locks').innerText.includes('In: %d (large)')",
    unit))

  # The plan with both, kept beside the first.
  app$set_inputs(panel = "Plan")
  app$click("plan-run")
  wait_for_plan("Plan 2")
  targeted <- set_targets(x, c(0.4, typed[-1]), "proportion")
  second <- plan_multiscale(targeted, solver, locked_in = unit)
  expect_identical(shown_cost(), paste(app_number(second$cost), "cost units"))
  app$click("plan-keep")
  app$set_inputs(panel = "Compare")
  app$wait_for_js("document.querySelectorAll('#compare-table tbody tr').length == 2")
  rows <- app$get_js("Array.from(document.querySelectorAll('#compare-table tbody tr')).map(r => r.cells[0].innerText)")
  expect_identical(unlist(rows), c(sprintf("Plan 1: cost %s", app_number(least$cost)),
                                   sprintf("Plan 2: cost %s", app_number(second$cost))))
  app$wait_for_js("document.querySelectorAll('#compare-overlap tbody tr').length == 2")

  # The second plan's GeoPackage, recounted.
  app$set_inputs(panel = "Download")
  app$set_inputs(`download-which` = sprintf("Plan 2: cost %s", app_number(second$cost)),
                 wait_ = FALSE)
  file <- app$get_download("download-gpkg")
  atoms <- terra::vect(file, layer = "covered_atoms")
  expect_equal(sum(atoms$cost), second$cost)
  units <- terra::vect(file, layer = "chosen_units")
  expect_true(unit %in% units$unit)
  expect_setequal(units$unit, second$selected_units)
})

test_that("in the browser: Stop on each long call says so, and a negative budget is refused where it is typed", {
  app_test_browser()
  app <- app_test_starter()("quorvel-stop")
  on.exit(app$stop(), add = TRUE)
  shown <- function(id, text) {
    app$wait_for_js(sprintf(
      "document.getElementById('%s') !== null && document.getElementById('%s').innerText.includes('%s')",
      id, id, text), timeout = 120000)
    expect_match(app$get_text(paste0("#", id)), text, fixed = TRUE)
  }
  # A plan to score first, then every long call stopped as soon as it
  # starts (the background session alone takes longer to start).
  app$set_inputs(panel = "Plan")
  app$click("plan-run")
  app$wait_for_js("document.querySelector('#plan-figures strong') !== null",
                  timeout = 180000)
  calls <- list(
    list(panel = "Plan", start = "plan-run", stop = "plan-stop",
         id = "plan-error", text = "Stopped: no plan was made."),
    list(panel = "Targets & decisions", start = "targets-tradeoff",
         stop = "targets-stop", id = "targets-tradeoff_error",
         text = "Stopped: the trade-off curve was not drawn."),
    list(panel = "Alternatives", start = "alternatives-alternatives",
         stop = "alternatives-stop_alternatives",
         id = "alternatives-alternatives_error",
         text = "Stopped: no alternatives were made."),
    list(panel = "Alternatives", start = "alternatives-importance",
         stop = "alternatives-stop_importance",
         id = "alternatives-importance_error",
         text = "Stopped: no replacement costs were scored."))
  for (call in calls) {
    app$set_inputs(panel = call$panel, wait_ = FALSE)
    app$click(call$start, wait_ = FALSE)
    app$click(call$stop, wait_ = FALSE)
    shown(call$id, call$text)
  }

  refused <- "The budget must be a cost of 0 or more (empty for the least cost that meets every target): -5 is below 0."
  app$set_inputs(panel = "Targets & decisions")
  app$set_inputs(`targets-budget` = -5)
  shown("targets-budget_error", refused)
  app$set_inputs(panel = "Plan")
  app$click("plan-run")
  shown("plan-error", refused)
})

test_that("in the browser: a lock layer uploaded, a plan kept, its report downloaded, the session saved and opened in a new page", {
  app_test_browser()
  start_app <- app_test_starter()
  app <- start_app("quorvel-workshop")
  on.exit(app$stop(), add = TRUE)
  x <- app_demo_inputs()$x
  solver <- default_solver()
  files <- withr::local_tempdir()
  layer <- file.path(files, "parcels.gpkg")
  suppressWarnings(terra::writeVector(unit_polygons(x, c(10L, 300L)), layer))

  app$set_inputs(panel = "Targets & decisions")
  app$upload_file(`areas-locked_in` = layer)
  app$wait_for_js("document.getElementById('areas-areas').innerText.includes('parcels.gpkg')")
  app$set_inputs(panel = "Plan")
  app$click("plan-run")
  app$wait_for_js("document.querySelector('#plan-figures strong') !== null",
                  timeout = 180000)
  expected <- plan_multiscale(x, solver, locked_in = layer)
  expect_identical(app$get_text("#plan-figure-cost"),
                   paste(app_number(expected$cost), "cost units"))
  app$click("plan-keep")

  # The report's figures are the plan's.
  app$set_inputs(panel = "Download")
  html <- paste(readLines(app$get_download("download-report"),
                          encoding = "UTF-8"), collapse = "")
  shown <- function(figure) {
    sub(".*?</td>\\s*<td>", "",
        regmatches(html, regexpr(sprintf("<td>%s</td>\\s*<td>[^<]*", figure),
                                 html)), perl = TRUE)
  }
  summary <- plan_summary(expected)
  expect_identical(shown("cost"), paste(app_number(summary$cost), "cost units"))
  expect_identical(shown("chosen units"), format(summary$units))
  expect_identical(shown("targets met"),
                   sprintf("%d of %d", summary$targets_met, summary$targets))

  # The session, opened in a new page, gives back the kept plan and the
  # layer's locks.
  app$set_inputs(panel = "Inputs")
  saved <- app$get_download("session-save")
  state <- readRDS(saved)
  expect_identical(state$kept[[1L]]$plan$selected_units,
                   expected$selected_units)
  again <- start_app("quorvel-workshop-again")
  on.exit(again$stop(), add = TRUE)
  again$upload_file(`session-open` = saved)
  again$wait_for_js("document.getElementById('session-result').innerText.includes('1 kept plan.')")
  again$set_inputs(panel = "Compare")
  again$wait_for_js("document.querySelectorAll('#compare-table tbody tr').length == 1")
  rows <- again$get_js("Array.from(document.querySelectorAll('#compare-table tbody tr')).map(r => r.cells[0].innerText)")
  expect_identical(unlist(rows), state$kept[[1L]]$label)
  again$set_inputs(panel = "Targets & decisions")
  again$wait_for_js("document.getElementById('areas-areas').innerText.includes('parcels.gpkg')")
  again$set_inputs(panel = "Plan")
  again$click("plan-run")
  again$wait_for_js("document.querySelector('#plan-figures strong') !== null",
                    timeout = 180000)
  expect_identical(again$get_text("#plan-figure-cost"),
                   paste(app_number(expected$cost), "cost units"))
})

test_that("in the browser: a long call's estimate before, its progress while it runs, and Stop ending it with its message", {
  app_test_browser()
  app <- app_test_starter()("quorvel-progress")
  on.exit(app$stop(), add = TRUE)
  text_of <- function(selector) {
    app$get_js(sprintf(
      "(function() { var e = document.querySelector('%s'); return e === null ? '' : e.innerText; })()",
      selector))
  }
  app$set_inputs(panel = "Targets & decisions")
  app$wait_for_js("document.getElementById('targets-tradeoff_estimate').innerText.length > 0")
  expect_identical(text_of("#targets-tradeoff_estimate"),
                   "5 plans: run a plan first for an estimate of the time.")
  app$set_inputs(panel = "Plan")
  app$click("plan-run")
  app$wait_for_js("document.querySelector('#plan-figures strong') !== null",
                  timeout = 180000)
  app$set_inputs(panel = "Targets & decisions")
  app$wait_for_js("document.getElementById('targets-tradeoff_estimate').innerText.startsWith('about ')")
  expect_match(text_of("#targets-tradeoff_estimate"),
               "^about [0-9,]+ s, at most [0-9,]+ s \\(5 plans, each as long as the last plan\\)$")

  # The curve's first plan (without a penalty) is quick; the bar and the
  # line under the button then say how many of the five are done.
  app$click("targets-tradeoff")
  app$wait_for_js("document.getElementById('targets-progress').innerText.includes(' of 5 done')",
                  timeout = 120000)
  expect_match(text_of("#targets-progress"),
               "^Planning with each penalty: [0-9]+ s, [1-4] of 5 done \\(penalty [0-9.e-]+\\)$")
  app$wait_for_js("document.querySelector('.shiny-notification .progress-detail') !== null && document.querySelector('.shiny-notification .progress-detail').innerText.includes(' of 5 done')")
  expect_identical(text_of(".shiny-notification .progress-message"),
                   "Planning with each penalty")
  app$click("targets-stop")
  app$wait_for_js("document.getElementById('targets-tradeoff_error').innerText.includes('Stopped')")
  expect_identical(text_of("#targets-tradeoff_error"),
                   "Stopped: the trade-off curve was not drawn.")
  app$wait_for_js("document.querySelector('.shiny-notification') === null && document.getElementById('targets-progress').innerText.length == 0")

  # The session Stop ended is replaced: the next plan is made.
  app$set_inputs(panel = "Plan")
  app$click("plan-run")
  app$wait_for_js("document.querySelector('#plan-figures strong') !== null && document.querySelector('#plan-figures strong').innerText.startsWith('Plan 2')",
                  timeout = 180000)
  expect_match(text_of("#plan-breakdown summary"), "Time breakdown", fixed = TRUE)
})
