# The targets across the kept plans.

test_that("each kept plan's column holds the share of each feature's total it holds, and whether it meets the target", {
  app_test_packages()
  start <- app_test_start(12L)
  x <- start$x
  plans <- list(
    app_test_made(plan_multiscale(x), "Plan 1: cost a"),
    app_test_made(evaluate_plan(x, c(3L, 40L)), "Existing reserves (r.gpkg)"))
  shiny::testServer(app_kept_targets_server, args = list(
    kept = shiny::reactive(plans[1L]),
    existing = shiny::reactive(plans[[2L]])), {
    html <- output$table
    for (made in plans) {
      f <- made$plan$features
      cells <- sprintf("<td> %.1f%% %s </td>", 100 * f$held / x$features$total,
                       ifelse(f$met, "met", "short"))
      for (cell in cells) expect_match(html, cell, fixed = TRUE)
    }
    expect_match(html, "<th style='text-align: left;'> Existing reserves (r.gpkg) </th>", fixed = TRUE)
  })
  table <- app_kept_targets_table(plans)
  expect_identical(names(table), c("feature", "Plan 1",
                                   "Existing reserves (r.gpkg)"))
  expect_identical(table$feature, x$features$name)
  expect_true(any(grepl("short", table[[3L]])))
})
