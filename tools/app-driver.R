# quorvel_app() in headless Chromium for the tools that take pictures of
# it (tools/app-screenshots.R, tools/readme-figures.R): sourced by them.
# Returns a function of the window's width and height that starts the app
# afresh in a shinytest2 AppDriver.
app_driver <- local({
  # AppDriver refuses to start outside a development run.
  Sys.setenv(NOT_CRAN = "true")
  if (!nzchar(Sys.getenv("CHROMOTE_CHROME")) &&
      file.exists("/usr/bin/chromium")) {
    Sys.setenv(CHROMOTE_CHROME = "/usr/bin/chromium")
  }
  # Chromium's sandbox cannot run as root.
  if (identical(system2("id", "-u", stdout = TRUE), "0")) {
    chromote::set_chrome_args(c(chromote::default_chrome_args(),
                                "--no-sandbox"))
  }
  app_dir <- tempfile("quorvel-app-")
  dir.create(app_dir)
  writeLines("Quorvel::quorvel_app()", file.path(app_dir, "app.R"))
  function(width, height) {
    shinytest2::AppDriver$new(app_dir, name = "quorvel", width = width,
                              height = height, load_timeout = 120000,
                              timeout = 60000)
  }
})
