# A plan's report as one HTML page.

# The text of each cell of the table of id `id`, one row per element.
app_test_report_rows <- function(html, id) {
  table <- regmatches(html, regexpr(sprintf("<table id=\"%s\">.*?</table>", id),
                                    html))
  body <- sub(".*<tbody>", "", table)
  rows <- regmatches(body, gregexpr("<tr>.*?</tr>", body))[[1L]]
  lapply(rows, function(row) {
    cells <- regmatches(row, gregexpr("<td>.*?</td>", row))[[1L]]
    gsub("</?td>", "", cells)
  })
}

# The number a cell shows, in the plan's own units: "147.2 cost units" is
# 147.2, "6,400 m" 6400, "12.5 km" 12500, "30.0%" 30.
app_test_shown_number <- function(text) {
  number <- as.numeric(gsub(",", "", sub("^(-?[0-9.,]+).*$", "\\1", text)))
  ifelse(grepl(" km$", text), 1000 * number, number)
}

test_that("the report holds the plan's map, figures, targets, decisions and script, and nothing outside it", {
  app_test_packages()
  start <- app_test_start(12L)
  solver <- default_solver()
  args <- list(locked_in = 9L, locked_out = 2L, budget = NULL, penalty = 0.5)
  made_plan <- do.call(plan_multiscale, c(list(start$x, solver = solver), args))
  made <- app_test_made(made_plan, "Plan 1: a plan", args, start$code)
  panel <- app_test_plan_panel()
  panel$show(made)
  report <- withr::local_tempfile(fileext = ".html")
  shiny::testServer(app_download_server, args = list(
    inputs = shiny::reactive(start), plan = panel,
    kept = shiny::reactive(list()), solver = solver), {
    session$setInputs(which = "Plan 1: a plan")
    file.copy(output$report, report)
  })
  html <- paste(readLines(report, encoding = "UTF-8"), collapse = "")

  # The figures are plan_summary()'s.
  figures <- app_test_report_rows(html, "figures")
  shown <- setNames(vapply(figures, `[`, "", 2L), vapply(figures, `[`, "", 1L))
  summary <- plan_summary(made_plan)
  expect_identical(shown[["status"]], summary$status)
  for (figure in c("cost", "boundary", "objective")) {
    # Shown rounded: to the cent, the metre, or a tenth of a km.
    expect_equal(app_test_shown_number(shown[[figure]]), summary[[figure]],
                 tolerance = 0.005)
  }
  expect_identical(shown[["chosen units"]], format(summary$units))
  expect_identical(shown[["targets met"]],
                   sprintf("%d of %d", summary$targets_met, summary$targets))

  # The targets are the plan's, with the share of each feature's total held.
  targets <- app_test_report_rows(html, "targets")
  features <- made_plan$features
  total <- start$x$features$total
  expect_identical(vapply(targets, `[`, "", 1L), features$name)
  expect_equal(app_test_shown_number(vapply(targets, `[`, "", 4L)),
               features$held, tolerance = 1e-6)
  expect_equal(app_test_shown_number(vapply(targets, `[`, "", 5L)),
               round(100 * features$held / total, 1))
  expect_identical(vapply(targets, `[`, "", 6L),
                   ifelse(features$met, "yes", "no"))

  # The decisions are those the plan was made with.
  decisions <- app_test_report_rows(html, "decisions")
  scale <- unit_scales(start$x)
  expect_identical(decisions[[1L]][2L], sprintf("9 (%s)", scale[9L]))
  expect_identical(decisions[[2L]][2L], sprintf("2 (%s)", scale[2L]))
  expect_identical(decisions[[6L]][2L], "0.5")

  # The script is the Download panel's, and the map is plot()'s, inline:
  # the page names no other file.
  script <- paste(app_script(made, solver), collapse = "\n")
  pre <- sub("</pre>.*", "", sub(".*<pre>", "", html))
  for (entity in list(c("&lt;", "<"), c("&gt;", ">"), c("&quot;", "\""),
                      c("&#39;", "'"), c("&amp;", "&"))) {
    pre <- gsub(entity[1L], entity[2L], pre, fixed = TRUE)
  }
  expect_identical(pre, gsub("\n", "", script))
  png <- tempfile(fileext = ".png")
  plot(made_plan, file = png, width = 1100)
  expect_true(grepl(paste0("src=\"data:image/png;base64,",
                           app_base64(readBin(png, "raw", file.size(png)))),
                    html, fixed = TRUE))
  expect_false(grepl("(src|href)=\"(?!data:)", html, perl = TRUE))
  # A print style that fits it on A4 sheets.
  expect_true(grepl("@page { size: A4;", html, fixed = TRUE))
})

test_that("bytes become base64 as the standard spells it", {
  cases <- list(list(text = "", base64 = ""), list(text = "f", base64 = "Zg=="),
                list(text = "fo", base64 = "Zm8="),
                list(text = "foo", base64 = "Zm9v"),
                list(text = "foobar", base64 = "Zm9vYmFy"))
  for (case in cases) {
    expect_identical(app_base64(charToRaw(case$text)), case$base64)
  }
})
