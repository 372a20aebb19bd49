# A session of the app saved in one file and opened again.

# Whether a value holds anything that would not come back whole from
# another R session: a closure, an environment or an external pointer.
app_test_has_pointers <- function(value) {
  if (is.function(value) || is.environment(value) ||
      typeof(value) %in% c("externalptr", "weakref")) {
    return(TRUE)
  }
  if (is.list(value)) {
    return(any(vapply(value, app_test_has_pointers, logical(1))))
  }
  !is.null(attributes(value)) &&
    any(vapply(attributes(value), app_test_has_pointers, logical(1)))
}

test_that("a saved session holds plain values, and opening it gives back the inputs, targets, locks, budget, penalty, areas and kept plans", {
  app_test_packages()
  skip_if_not_installed("callr")
  start <- app_test_start(12L)
  solver <- default_solver()
  server <- app_server(start, solver, list(), background = FALSE)
  file <- withr::local_tempfile(fileext = ".rds")
  state_of <- function(path) {
    state <- readRDS(path)
    state[names(state) != "saved"]
  }

  shiny::testServer(server, {
    session$setInputs(`targets-type` = "proportion", `targets-target_1` = 40,
                      `targets-target_2` = 30, `targets-target_3` = 20,
                      `targets-target_4` = 10, `targets-budget` = NA)
    # The penalty is picked on the trade-off curve, which sets it so.
    clicked$set_penalty(0.5)
    decisions$lock(3L, "in")
    decisions$lock(c(7L, 40L), "out")
    session$flushReact()
    session$setInputs(`plan-run` = 1)
    session$setInputs(`plan-keep` = 1)
    expect_length(kept(), 1L)
    areas(list(protected = list(file = "reserves.gpkg", values = c(1L, 2L))))
    file.copy(output$`session-save`, file)
  })
  saved <- state_of(file)
  # The kept plan is the plan of the saved inputs and decisions.
  x <- set_targets(start$x, c(0.4, 0.3, 0.2, 0.1), "proportion")
  expect_identical(saved$inputs$x$targets, x$targets)
  expect_identical(saved$decisions[c("locked_in", "locked_out", "penalty")],
                   list(locked_in = 3L, locked_out = c(7L, 40L),
                        penalty = 0.5))
  expect_identical(saved$decisions$areas$protected$values, c(1L, 2L))
  expected <- plan_multiscale(x, solver, locked_in = 3L,
                              locked_out = c(7L, 40L), penalty = 0.5)
  expect_identical(saved$kept[[1L]]$plan$selected_units,
                   expected$selected_units)

  # Read in a fresh R session, it is whole and plain.
  fresh <- callr::r(function(path) {
    state <- readRDS(path)
    list(cost = state$kept[[1L]]$plan$cost, state = state)
  }, args = list(path = file))
  expect_identical(fresh$cost, expected$cost)
  expect_false(app_test_has_pointers(fresh$state))

  # Opened in a new page (on other inputs), then saved again: the same.
  updates <- list()
  local_mocked_bindings(app_session_update = function(session, id, value) {
    updates[[id]] <<- value
  })
  again <- withr::local_tempfile(fileext = ".rds")
  shiny::testServer(app_server(app_test_start(10L), solver, list(),
                               background = FALSE), {
    decisions$lock(5L, "in")
    session$flushReact()
    session$setInputs(`session-open` = list(name = "quorvel-session.rds",
                                            datapath = file))
    expect_match(output$`session-result`$html, "1 kept plan.", fixed = TRUE)
    # The page sets the budget, as the browser would, and the penalty.
    expect_identical(updates, list(budget = NA))
    session$setInputs(`targets-budget` = updates$budget)
    expect_identical(decisions$args()$penalty, 0.5)
    expect_identical(inputs()$x, saved$inputs$x)
    file.copy(output$`session-save`, again)
  })
  expect_identical(state_of(again), saved)
})

test_that("a file that is not a session is refused in plain words, and the page is left as it was", {
  app_test_packages()
  start <- app_test_start(10L)
  other <- withr::local_tempfile(fileext = ".rds")
  saveRDS(list(a = 1), other)
  text <- withr::local_tempfile(fileext = ".rds")
  writeLines("not R data", text)
  cases <- list(
    list(path = other, name = "plans.rds",
         message = "\"plans.rds\" is not a session saved by this app (Save session writes one)."),
    list(path = text, name = "notes.rds",
         message = "\"notes.rds\" is not a session saved by this app (Save session writes one).")
  )
  shiny::testServer(app_server(start, default_solver(), list(),
                               background = FALSE), {
    for (case in cases) {
      session$setInputs(`session-open` = list(name = case$name,
                                              datapath = case$path))
      expect_match(output$`session-result`$html, case$message, fixed = TRUE)
      expect_identical(inputs(), start)
    }
  })
})
