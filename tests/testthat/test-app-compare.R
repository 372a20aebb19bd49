# The compare panel.

test_that("kept plans are compared with their own figures and the atoms they share", {
  app_test_packages()
  x <- app_test_start(12L)$x
  solver <- default_solver()
  plans <- list(plan_multiscale(x, solver), plan_multiscale(x, solver, penalty = 2),
                plan_multiscale(x, solver, locked_out = 1:20))
  made <- Map(app_test_made, plans, sprintf("Plan %d: a plan", 1:3))
  panel <- app_test_plan_panel()
  shiny::testServer(app_compare_server, args = list(plan = panel), {
    session$flushReact()
    panel$press()
    session$flushReact()
    expect_match(output$message$html, "No plan to keep yet: run a plan first.",
                 fixed = TRUE)
    for (m in made) {
      panel$show(m)
      panel$press()
      session$flushReact()
    }
    kept <- session$returned()
    expect_identical(lapply(kept, `[[`, "plan"), plans)
    table <- app_compare_table(kept)
    expect_identical(table$cost, vapply(plans, `[[`, numeric(1), "cost"))
    expect_identical(table$boundary, vapply(plans, `[[`, numeric(1), "boundary"))
    # The share of atoms in common, recounted from the plans.
    covered <- lapply(plans, function(p) p$atom_values > 0.5)
    share <- function(a, b) sum(a & b) / sum(a | b)
    overlap <- app_overlap_table(kept)
    expect_equal(unname(overlap[1, 2]), share(covered[[1]], covered[[2]]))
    expect_equal(unname(overlap[3, 1]), share(covered[[3]], covered[[1]]))
    expect_identical(rownames(overlap), c("Plan 1", "Plan 2", "Plan 3"))

    panel$press()
    session$flushReact()
    expect_match(output$message$html, "Plan 3: a plan is kept already.",
                 fixed = TRUE)
    panel$show(app_test_made(plans[[1]], "Plan 4: a plan"))
    panel$press()
    session$flushReact()
    panel$show(app_test_made(plans[[2]], "Plan 5: a plan"))
    panel$press()
    session$flushReact()
    expect_length(session$returned(), 4L)
    expect_match(output$message$html,
                 "Four plans are kept: drop one to keep another.", fixed = TRUE)
    session$setInputs(drop = "Plan 2: a plan", remove = 1)
    expect_identical(vapply(session$returned(), `[[`, character(1), "label"),
                     c("Plan 1: a plan", "Plan 3: a plan", "Plan 4: a plan"))
  })
})

test_that("Keep is confirmed on the plan panel, and kept plans go with a warning when the inputs change", {
  app_test_packages()
  start <- app_test_start(12L)
  plan <- plan_multiscale(start$x, default_solver())
  panel <- app_test_plan_panel()
  inputs <- shiny::reactiveVal(start)
  notice <- shiny::reactiveVal(NULL)
  shiny::testServer(app_compare_server, args = list(
    plan = panel, inputs = inputs, notice = notice), {
    session$flushReact()
    steps <- list(
      list(label = "Plan 1: a plan", ok = TRUE,
           text = "Kept Plan 1 for comparing (1 of 4): see the Compare panel."),
      list(label = "Plan 1: a plan", ok = FALSE,
           text = "Plan 1: a plan is kept already."),
      list(label = "Plan 2: a plan", ok = TRUE,
           text = "Kept Plan 2 for comparing (2 of 4): see the Compare panel."))
    for (step in steps) {
      panel$show(app_test_made(plan, step$label))
      panel$press()
      session$flushReact()
      expect_identical(notice(), list(text = step$text, ok = step$ok))
    }
    expect_length(session$returned(), 2L)
    inputs(app_test_start(10L))
    session$flushReact()
    dropped <- "The kept plans were dropped: the inputs changed, and plans of other inputs cannot be compared with these."
    expect_identical(session$returned(), list())
    expect_identical(notice(), list(text = dropped, ok = FALSE))
    expect_match(output$message$html, dropped, fixed = TRUE)
  })
})

test_that("the compare map keeps the atoms in less than half its width, clear of its two legends", {
  app_test_packages()
  x <- app_test_start(12L)$x
  solver <- default_solver()
  plans <- list(plan_multiscale(x, solver), plan_multiscale(x, solver, penalty = 2))
  panel <- app_test_plan_panel()
  grid <- terra::ext(terra::project(terra::as.polygons(
    terra::ext(atom_grid(x)), crs = terra::crs(atom_grid(x))), "EPSG:4326"))
  atoms_width <- grid$xmax - grid$xmin
  shiny::testServer(app_compare_server, args = list(plan = panel), {
    for (k in 1:2) {
      panel$show(app_test_made(plans[[k]], sprintf("Plan %d: a plan", k)))
      panel$press()
      session$flushReact()
    }
    # At 1280 x 720 the map is some 500 px wide and its legends of the
    # plans covering each atom and of the cost some 240 px.
    for (shown in c("How many kept plans cover each atom", "Plan 1: a plan")) {
      session$setInputs(shown = shown)
      fit <- regmatches(output$map, regexpr('"fitBounds":\\[[^]]*', output$map))
      # lat1, lng1, lat2, lng2, then the options.
      bounds <- as.numeric(strsplit(sub('"fitBounds":\\[', "", fit), ",")[[1L]][1:4])
      share <- atoms_width / (bounds[4L] - bounds[2L])
      expect_lt(unname(share), 0.45)
    }
  })
})
