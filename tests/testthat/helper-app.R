# The app's tests. Development and CI runs set NOT_CRAN, and there a
# missing package of the app (or the browser) is a failure, not a skip.

app_test_packages <- function(packages = c("shiny", "bslib", "leaflet",
                                           "terra", "sf", "highs")) {
  if (!identical(Sys.getenv("NOT_CRAN"), "true")) {
    for (package in packages) testthat::skip_if_not_installed(package)
    return(invisible(TRUE))
  }
  missing <- packages[!vapply(packages, requireNamespace, logical(1),
                              quietly = TRUE)]
  if (length(missing) > 0L) {
    testthat::fail(paste("The app's tests need", paste(missing, collapse = ", "),
                         "(make deps installs them)."))
    testthat::skip("missing packages")
  }
  invisible(TRUE)
}

# The browser the browser tests drive: Debian's chromium, without its
# sandbox when run as root (where it refuses to start with one).
app_test_browser <- function() {
  app_test_packages(c("shiny", "bslib", "leaflet", "terra", "sf", "highs",
                      "shinytest2", "chromote"))
  if (!nzchar(Sys.getenv("CHROMOTE_CHROME")) && file.exists("/usr/bin/chromium")) {
    Sys.setenv(CHROMOTE_CHROME = "/usr/bin/chromium")
  }
  browser <- tryCatch(chromote::find_chrome(), error = function(e) NULL)
  if (is.null(browser) || !nzchar(browser)) {
    if (identical(Sys.getenv("NOT_CRAN"), "true")) {
      testthat::fail("The browser tests need chromium (make deps installs it).")
    }
    testthat::skip("no chromium")
  }
  if (identical(unname(Sys.info()[["user"]]), "root") ||
      identical(system2("id", "-u", stdout = TRUE), "0")) {
    chromote::set_chrome_args(unique(c(chromote::default_chrome_args(),
                                       "--no-sandbox")))
  }
  invisible(browser)
}

# The demo's inputs, made once per file: a smaller landscape than the
# app's own, to keep the tests short.
app_test_start <- function(side = 30L) {
  app_demo_inputs(side)
}

# A stub of the decisions the plan and alternatives panels read: the
# inputs, the arguments, and the locks asked for (kept in `asked`).
app_test_decisions <- function(x, args = list(penalty = 0), error = NULL) {
  asked <- new.env()
  asked$locks <- list()
  list(
    x = shiny::reactive(x), error = shiny::reactive(error),
    code = shiny::reactive(character(0)), args = shiny::reactive(args),
    lock = function(units, how) {
      asked$locks[[length(asked$locks) + 1L]] <- list(units = units, how = how)
    },
    asked = asked
  )
}

# A stub of the plan panel's answer: `made` plans (as the panel makes
# them) are put in `current()` one by one with `show()`, and `press()`
# presses Keep.
app_test_plan_panel <- function() {
  current <- shiny::reactiveVal(NULL)
  keep <- shiny::reactiveVal(0L)
  list(current = current, keep = keep,
       show = function(made) current(made),
       press = function() keep(keep() + 1L))
}

# A plan as the plan panel keeps it.
app_test_made <- function(plan, label, args = list(penalty = 0),
                          code = character(0)) {
  list(plan = plan, label = label, args = args, code = code)
}

# The longitude and latitude of the centre of unit `unit`.
app_test_unit_point <- function(x, unit) {
  centre <- terra::centroids(unit_polygons(x, unit))
  terra::crds(terra::project(centre, "EPSG:4326"))[1L, ]
}

# The answer of a runner's call, polled for.
app_test_answer <- function(runner) {
  repeat {
    answer <- runner$poll()
    if (!is.null(answer)) return(answer)
    Sys.sleep(0.05)
  }
}

# A function(name) starting the app in the browser from a launcher in a
# temporary directory, removed when the calling test ends. Quorvel::
# rather than library(): shinytest2 would load the sources instead of the
# installed package.
app_test_starter <- function(envir = parent.frame()) {
  dir <- withr::local_tempdir(.local_envir = envir)
  writeLines("Quorvel::quorvel_app()", file.path(dir, "app.R"))
  function(name) {
    shinytest2::AppDriver$new(dir, name = name, load_timeout = 120000,
                              timeout = 60000, seed = 1)
  }
}

