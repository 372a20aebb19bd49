# Solves run in a worker R process that an interrupt stops at once. The
# machinery is tried with base R's eval() as the "solver routine", so that
# the worker can be made to print, wait, fail or die on purpose.

# Whether a process has ended (a zombie waiting to be reaped has).
process_gone <- function(pid) {
  handle <- if (inherits(pid, "ps_handle")) pid else
    tryCatch(ps::ps_handle(pid), error = function(e) NULL)
  if (is.null(handle)) return(TRUE)
  tryCatch(!ps::ps_is_running(handle) ||
             identical(ps::ps_status(handle), "zombie"),
           error = function(e) TRUE)
}

routine_call <- function(expr, in_child = TRUE, verbose = FALSE,
                         log_file = NULL) {
  call_solver_routine("Test", "base", "eval", list(expr), verbose = verbose,
                      in_child = in_child, log_file = log_file)
}

test_that("a routine answers, warns and fails alike in the session and in the worker", {
  for (in_child in c(FALSE, TRUE)) {
    label <- paste("in child:", in_child)
    expect_identical(routine_call(quote(21L * 2L), in_child), 42L, label = label)
    expect_warning(
      value <- routine_call(quote({ warning("careful"); 1 }), in_child),
      "^careful$", class = "quorvel_solver_warning"
    )
    expect_identical(value, 1, label = label)
    error <- api_error(routine_call(quote(stop("boom")), in_child))
    expect_identical(class(error),
                     c("quorvel_solver_error", "error", "condition"))
    expect_identical(conditionMessage(error), "Test stopped with an error: boom")
  }
})

test_that("a worker that ends without an answer gives a classed error and the next solve a new worker", {
  cases <- list(
    list(quote(tools::pskill(Sys.getpid(), 9L)),
         "The Test solve ended without an answer: its R process was killed by signal 9 (the system may have run out of memory)."),
    list(quote({ cat("out of luck\n", file = stderr()); quit(status = 3L) }),
         "The Test solve ended without an answer: its R process ended with exit status 3; it last wrote: out of luck.")
  )
  for (case in cases) {
    error <- api_error(routine_call(case[[1]]))
    expect_identical(class(error), c("quorvel_solver_died", "quorvel_solver_error",
                                     "error", "condition"))
    expect_identical(conditionMessage(error), case[[2]])
    expect_identical(routine_call(quote(Sys.getpid())) != Sys.getpid(), TRUE)
  }
})

test_that("a worker still solving past the time limit and its grace is ended", {
  value <- call_solver_routine(
    "Test", "base", "eval",
    list(quote(Sys.sleep(60))),
    in_child = TRUE, time_limit = 0.1
  )
  expect_null(value)
  # The next call gets a new, working worker.
  expect_identical(routine_call(quote(21L * 2L)), 42L)
  expect_identical(overran_solver_answer()$status, "no_solution")
})

test_that("a worker not started within the time limit is left starting, for the next solve", {
  end_solver_worker(solver_worker_state$worker)
  expect_false(solver_worker_ready())
  value <- call_solver_routine("Test", "base", "eval",
                               list(quote(Sys.getpid())), in_child = TRUE,
                               time_limit = 1e-6)
  expect_null(value)
  starting <- solver_worker_state$worker
  expect_true(starting$is_alive())
  expect_identical(routine_call(quote(Sys.getpid())), starting$get_pid())
  expect_true(solver_worker_ready())
})

test_that("the worker is kept between solves and ended by an error in the session", {
  first <- routine_call(quote(Sys.getpid()))
  expect_identical(routine_call(quote(Sys.getpid())), first)
  expect_false(process_gone(first))
  # An error raised in this session while the worker solves ends it.
  traced <- TRUE
  suppressMessages(trace("relay_lines", quote(stop("relay failed")),
        where = asNamespace("Quorvel"), print = FALSE))
  on.exit(if (traced) suppressMessages(untrace("relay_lines", where = asNamespace("Quorvel"))))
  expect_error(routine_call(quote({ cat("a line\n"); Sys.sleep(30) }),
                            verbose = TRUE),
               "relay failed")
  suppressMessages(untrace("relay_lines", where = asNamespace("Quorvel")))
  traced <- FALSE
  expect_true(process_gone(first))
  expect_false(routine_call(quote(Sys.getpid())) == first)
})

test_that("the worker's output reaches the console as it is written, and only when verbose", {
  # The worker prints a line, then waits for a file that this session
  # makes when the line reaches it: held back until the end, the line
  # would come only after the worker gave up waiting.
  flag <- withr::local_tempfile()
  suppressMessages(trace("relay_lines", bquote(if ("first" %in% lines) file.create(.(flag))),
        where = asNamespace("Quorvel"), print = FALSE))
  on.exit(suppressMessages(untrace("relay_lines", where = asNamespace("Quorvel"))))
  expr <- bquote({
    cat("first\n")
    waited <- 0
    while (!file.exists(.(flag)) && waited < 60) {
      Sys.sleep(0.05)
      waited <- waited + 0.05
    }
    cat(if (file.exists(.(flag))) "second\n" else "gave up\n")
    "done"
  })
  expect_identical(capture.output(value <- routine_call(expr, verbose = TRUE)),
                   c("first", "second"))
  expect_identical(value, "done")
  unlink(flag)
  # Not verbose: nothing is printed (and the worker does not wait for the
  # flag, which nothing makes).
  expr <- quote({ cat("first\n"); message("a message"); "done" })
  expect_identical(capture.output(value <- routine_call(expr), type = "output"),
                   character(0))
  expect_silent(routine_call(expr))
})

test_that("lines added to a log file are read as they are completed", {
  path <- withr::local_tempfile()
  read <- file_lines_reader(path)
  expect_identical(read(), character(0))
  cat("one\ntw", file = path)
  expect_identical(read(), "one")
  cat("o\nthree\n", file = path, append = TRUE)
  expect_identical(read(), c("two", "three"))
  expect_identical(read(), character(0))
  cat("four", file = path, append = TRUE)
  expect_identical(read(), character(0))
  expect_identical(read(last = TRUE), "four")
})

test_that("solves give the same plans in the session and in the worker, and verbose logs stream", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 5)
  for (solver in test_solvers()) {
    plans <- lapply(c(FALSE, TRUE), function(in_child) {
      withr::local_options(quorvel.solve_in_child = in_child)
      plan_multiscale(x, solver)
    })
    expect_identical(plans[[1]]$status, "optimal", label = solver$name)
    expect_identical(plans[[2]]$status, "optimal", label = solver$name)
    expect_equal(plans[[2]]$objective, plans[[1]]$objective,
                 tolerance = 1e-9, label = solver$name)
    withr::local_options(quorvel.solve_in_child = TRUE)
    verbose <- do.call(switch(solver$name, HiGHS = solver_highs, GLPK = solver_glpk),
                       list(verbose = TRUE))
    log <- capture.output(plan <- plan_multiscale(x, verbose))
    expect_identical(plan$status, "optimal")
    expect_true(any(grepl(switch(solver$name, HiGHS = "^Solving report",
                                 GLPK = "^INTEGER OPTIMAL SOLUTION FOUND"), log)),
                label = paste(solver$name, "log"))
  }
})

test_that("an interrupt stops a long solve within 2 s and the session plans again", {
  skip_on_cran()
  session <- callr::r_session$new(
    callr::r_session_options(stdout = "|", stderr = "|", user_profile = FALSE)
  )
  on.exit(session$kill())
  session$run(function() {
    library(Quorvel)
    # Hard enough to run for minutes at gap 0: 3,600 atoms and eight
    # features over units of 2 x 2 and 3 x 3 atoms.
    assign("hard", simulate_multiscale_landscape(
      nrow = 60, ncol = 60, number_of_features = 8, seed = 1
    ), envir = globalenv())
    NULL
  })
  solvers <- list(
    HiGHS = quote(solver_highs(gap = 0, time_limit = 600, verbose = TRUE)),
    GLPK = quote(solver_glpk(time_limit = 600, verbose = TRUE))
  )
  if (!identical(Sys.getenv("NOT_CRAN"), "true")) {
    if (!requireNamespace("highs", quietly = TRUE)) solvers$HiGHS <- NULL
    if (!requireNamespace("Rglpk", quietly = TRUE)) solvers$GLPK <- NULL
  }
  for (name in names(solvers)) {
    session$call(function(solver) {
      tryCatch(plan_multiscale(hard, eval(solver)),
               interrupt = function(e) "interrupted")
    }, list(solver = solvers[[name]]))
    # The search has begun when its first line of the solver's log is in
    # (HiGHS logs the relaxation solved before it too).
    begun <- switch(name, HiGHS = "^MIP has", GLPK = ".")
    waited <- 0
    while (!any(grepl(begun, session$read_output_lines())) && waited < 120) {
      session$poll_io(500)
      waited <- waited + 0.5
    }
    expect_identical(session$get_state(), "busy", label = name)
    worker <- Filter(function(p) ps::ps_name(p) == "R",
                     ps::ps_children(ps::ps_handle(session$get_pid())))
    expect_length(worker, 1L)
    interrupted_at <- proc.time()[["elapsed"]]
    session$interrupt()
    expect_identical(session$poll_process(10000), "ready", label = name)
    took <- proc.time()[["elapsed"]] - interrupted_at
    expect_lt(took, 2, label = paste(name, "seconds to stop"))
    expect_identical(session$read()$result, "interrupted", label = name)
    session$read_output_lines()
    expect_true(process_gone(worker[[1]]), label = paste(name, "worker"))
    # The session plans again, with a new worker.
    status <- session$run(function(solver) {
      small <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 2)
      solver <- eval(solver)
      solver$options$verbose <- FALSE
      plan_multiscale(small, solver)$status
    }, list(solver = solvers[[name]]))
    expect_identical(status, "optimal", label = name)
  }
})

test_that("only the smallest models solve in the session, unless the option says otherwise", {
  program <- function(integer, coefficients) {
    list(integer = rep(c(TRUE, FALSE), c(integer, 5L)),
         A = Matrix::sparseMatrix(i = rep(1L, coefficients),
                                  j = seq_len(coefficients), x = 1,
                                  dims = c(1L, coefficients)))
  }
  withr::local_options(quorvel.solve_in_child = NULL)
  expect_false(solve_in_child(program(12L, 2000L)))
  expect_true(solve_in_child(program(13L, 10L)))
  # Few units over many atoms can take long.
  expect_true(solve_in_child(program(5L, 2001L)))
  withr::local_options(quorvel.solve_in_child = TRUE)
  expect_true(solve_in_child(program(1L, 1L)))
  withr::local_options(quorvel.solve_in_child = FALSE)
  expect_false(solve_in_child(program(500L, 1e4L)))
})
