# The warm background sessions of the app's long calls.

# Waits for a pool's session to be idle, reading what it says.
app_test_warm <- function(pool, entry) {
  for (i in 1:600) {
    if (pool$advance(entry)) return(TRUE)
    Sys.sleep(0.05)
  }
  FALSE
}

test_that("a pool's session is warm before the first call: the package, terra and the solver loaded, the solver's worker started", {
  app_test_packages(c("terra", "highs", "ps"))
  pool <- app_session_pool(default_solver())
  on.exit(pool$close(), add = TRUE)
  pool$replace()
  entry <- pool$spares()[[1L]]
  expect_true(app_test_warm(pool, entry))
  loaded <- entry$session$run(function() {
    vapply(c("Quorvel", "terra", "highs"), isNamespaceLoaded, logical(1))
  })
  expect_true(all(loaded))
  worker <- ps::ps_children(ps::ps_handle(entry$session$get_pid()))
  expect_gt(length(worker), 0L)
  # Taken, it is the one warmed; given back, it is kept for the next call.
  expect_identical(pool$take(), entry)
  expect_length(pool$spares(), 0L)
  pool$give(entry)
  expect_identical(pool$spares(), list(entry))
})

test_that("Stop replaces the session it ends, and the next call plans in the new one", {
  app_test_packages(c("terra", "highs"))
  pool <- app_session_pool(default_solver())
  on.exit(pool$close(), add = TRUE)
  x <- app_test_start(12L)$x
  runner <- app_runner(background = TRUE, pool = pool)
  on.exit(runner$close(), add = TRUE)
  runner$start("plan_multiscale", list(x = x, solver = default_solver()))
  first <- runner$pid()
  runner$stop()
  expect_length(pool$spares(), 1L)
  runner$start("plan_multiscale", list(x = x, solver = default_solver()))
  expect_false(identical(runner$pid(), first))
  answer <- app_test_answer(runner)
  expect_null(answer$error)
  expect_identical(answer$value$selected_units,
                   plan_multiscale(x, default_solver())$selected_units)
})

test_that("the page's session warms up while the page is open, before any call", {
  app_test_packages(c("terra", "highs"))
  start <- app_test_start(12L)
  server <- app_server(start, default_solver(), list(), background = TRUE)
  shiny::testServer(server, {
    pool <- session$userData$quorvel_pool
    entry <- pool$spares()[[1L]]
    for (i in 1:600) {
      session$elapse(200)
      if (identical(entry$phase, "idle")) break
      Sys.sleep(0.05)
    }
    expect_identical(entry$phase, "idle")
    # The first plan then takes the warm session.
    session$setInputs(`plan-run` = 1)
    expect_length(pool$spares(), 0L)
    pool$close()
  })
})
