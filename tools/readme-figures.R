# The README's figures, made with the package itself:
#   man/figures/readme-map.png  the plan of the README's files-to-map example;
#   man/figures/readme-replacement.png  its replacement costs;
#   man/figures/readme-tradeoff.png  its cost against boundary, the
#                               penalties chosen by boundary_tradeoff();
#   man/figures/app.png         quorvel_app() on its simulated landscape with
#                               a plan made, 1400 x 950 in headless Chromium.
# Usage, from the repository root once Quorvel is installed:
#   Rscript tools/readme-figures.R
# Needs terra and a solver for the map, shinytest2 and chromium for the app.
library(Quorvel)
out <- file.path("man", "figures")

file <- function(name) system.file("extdata", name, package = "Quorvel")
parcels <- terra::vect(file("parcels.gpkg"))
x <- spatial_multiscale_inputs(file("costs.tif"), file("habitats.tif"),
                               units = list(parcel = parcels, block = 8),
                               targets = 0.3, target_type = "proportion")
plot(plan_multiscale(x), file = file.path(out, "readme-map.png"),
     width = 1200)
plot(replacement_costs(x), file = file.path(out, "readme-replacement.png"),
     width = 1200)
plot(boundary_tradeoff(x), file = file.path(out, "readme-tradeoff.png"),
     width = 1000)

source(file.path("tools", "app-driver.R"))
app <- app_driver(1400, 950)
on.exit(app$stop(), add = TRUE)
app$set_inputs(panel = "Plan")
app$click("plan-run")
app$wait_for_js("document.querySelector('#plan-figures strong') !== null",
                timeout = 300000)
Sys.sleep(1.5)  # leaflet draws its images after Shiny is idle
shot <- file.path(out, "app.png")
unlink(shot)
app$get_screenshot(shot)
