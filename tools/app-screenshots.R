# Screenshots of each panel of quorvel_app() on the simulated landscape,
# taken in headless Chromium: a least-cost plan (its time breakdown
# open), the trade-off curve being drawn and drawn, a compact plan
# (penalty from the curve), both compared, alternatives and replacement
# costs, each at the sizes of a laptop (1280 x 720), of a larger screen
# (1400 x 950) and of a projector (1920 x 1080). Usage:
# Rscript tools/app-screenshots.R [directory] (default: app-screenshots).
# Needs shinytest2 and chromium.
out <- commandArgs(TRUE)[1]
if (is.na(out)) out <- "app-screenshots"
sizes <- list(c(1280, 720), c(1400, 950), c(1920, 1080))
dir.create(out, showWarnings = FALSE, recursive = TRUE)
source(file.path("tools", "app-driver.R"))
# A fresh page per size: maps are framed when drawn, at the window's size.
for (size in sizes) {
  app <- app_driver(size[1], size[2])
  shot <- function(name) {
    Sys.sleep(2)  # leaflet draws its images after Shiny is idle
    file <- file.path(out, sprintf("%s-%dx%d.png", name, size[1], size[2]))
    unlink(file)
    app$get_screenshot(file, screenshot_args = list(selector = "viewport"))
}
wait_js <- function(js) app$wait_for_js(js, timeout = 300000)

shot("1-inputs")
app$set_inputs(panel = "Plan")
app$click("plan-run")
wait_js("document.querySelector('#plan-figures strong') !== null")
app$click("plan-keep")
# The plan's time breakdown, opened.
app$run_js("document.getElementById('plan-breakdown_steps').open = true;")
shot("3-plan")

app$set_inputs(panel = "Targets & decisions")
app$click("targets-tradeoff")
# The curve being drawn: its estimate, progress bar and plans done.
wait_js("document.getElementById('targets-progress').innerText.includes(' of 5 done')")
shot("2-targets-running")
wait_js("document.querySelector('#targets-tradeoff_table table') !== null")
app$wait_for_js("document.getElementById('targets-point') !== null")
app$set_inputs(`targets-point` = 3)
shot("2-targets")

app$set_inputs(panel = "Plan")
app$click("plan-run")
wait_js("document.querySelector('#plan-figures strong').innerText.startsWith('Plan 2')")
app$click("plan-keep")
shot("3-plan-compact")

app$set_inputs(panel = "Compare")
wait_js("document.querySelectorAll('#compare-overlap tbody tr').length == 2")
shot("4-compare")

app$set_inputs(panel = "Alternatives")
app$click("alternatives-alternatives")
app$set_inputs(`alternatives-units` = 5)
app$click("alternatives-importance")
wait_js("document.querySelector('#alternatives-summary table') !== null && document.querySelector('#alternatives-importance_table table') !== null")
shot("5-alternatives")

app$set_inputs(panel = "Download")
shot("6-download")
app$stop()
}
