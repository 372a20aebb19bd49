# Plans keep every constraint of the problem they are given (locks, base
# rows, unit positions), malformed problems never reach a solver, and what
# a plan reports (start, status, time) is what happened.

# Unit 1 covers atoms 1 and 2, unit 2 covers all three; only atom 3 holds
# the feature. Unit 1 is locked in by its lower bound.
locked_inputs <- function(col_ids = c("pu", "pu")) {
  list(
    problem = list(
      modelsense = "min", number_of_features = 1,
      number_of_planning_units = 2, number_of_zones = 1,
      A_i = integer(0), A_j = integer(0), A_x = numeric(0), obj = c(0, 0),
      lb = c(1, 0), ub = c(1, 1), rhs = numeric(0), sense = character(0),
      vtype = c("B", "B"), row_ids = character(0), col_ids = col_ids,
      compressed_formulation = TRUE
    ),
    targets = list(value = 1, sense = ">="),
    atom_costs = c(1, 1, 1),
    cover_by_atom = list(c(1, 2), c(1, 2), 2),
    feature_atom_matrix = sparseMatrix(i = 3, j = 1, x = 1, dims = c(3, 1))
  )
}

# A fake backend whose options hold a gap and a time limit.
fake_solver_with <- function(columns, status = "optimal", bound = NA_real_,
                             gap = 1e-4, time_limit = Inf) {
  new_solver("Fake", "stats", list(gap = gap, time_limit = time_limit),
             takes_start = TRUE,
             solve = function(program, options, start = NULL) {
               list(status = status, columns = columns, bound = bound,
                    solver_status = 0L, solver_message = "")
             })
}

test_that("locked-in units stay and units are found by position, not label", {
  # A binary unit column with any lower bound above 0 must be 1, and the
  # solver is handed it so: it is locked in as much as with 1, and no
  # removal of redundant units drops it (nor after a solver, here a fake
  # one of the unmerged model, that chose every unit).
  everything <- fake_solver_with(c(1, 1, 1, 1, 1))
  for (solver in c(test_solvers(), list(everything))) {
    merges <- if (identical(solver$name, "Fake")) FALSE else c(TRUE, FALSE)
    for (col_ids in list(c("pu", "pu"), c("unit", "unit"))) {
      for (merge in merges) for (lower in c(1, 0.3)) {
        label <- paste(solver$name, col_ids[1], merge, lower)
        x <- locked_inputs(col_ids)
        x$problem$lb[1] <- lower
        plan <- plan_multiscale(x, solver, merge = merge)
        expect_identical(plan$status, "optimal", label = label)
        expect_identical(plan$selected_units, 1:2, label = label)
        expect_identical(plan$objective, 3, label = label)
        expect_identical(plan$features$held, 1, label = label)
      }
      # Without the lock, unit 2 alone covers every atom it needs.
      x <- locked_inputs(col_ids)
      x$problem$lb <- c(0, 0)
      plan <- plan_multiscale(x, solver, merge = merges[1])
      expect_identical(plan$selected_units, 2L, label = solver$name)
      expect_identical(plan$atom_values, c(1, 1, 1), label = solver$name)
    }
  }
})

test_that("one reading of the bounds says which units are fixed in or out", {
  # Per unit column: type, lower and upper bound; locked in, available.
  # Binary and integer columns take whole values, so their bounds round
  # inward (within 1e-9 of a whole number, that number); a continuous one
  # is chosen above 0.5.
  cases <- list(
    list("B", 0.3, 1, TRUE, TRUE), list("B", 1e-12, 1, FALSE, TRUE),
    list("B", 0, 0.7, FALSE, FALSE), list("B", 0, 1 - 1e-12, FALSE, TRUE),
    list("B", -2, 3, FALSE, TRUE), list("I", 0.3, 5, TRUE, TRUE),
    list("I", -1, 0.7, FALSE, FALSE), list("C", 0.3, 1, FALSE, TRUE),
    list("C", 0.7, 1, TRUE, TRUE), list("C", 0, 0.5, FALSE, FALSE)
  )
  problem <- list(vtype = vapply(cases, `[[`, "", 1),
                  lb = vapply(cases, `[[`, 0, 2),
                  ub = vapply(cases, `[[`, 0, 3))
  # Two more units the arrays leave out: binary within [0, 1].
  units <- length(cases) + 2L
  bounds <- unit_bounds(problem, units)
  expect_identical(bounds$locked, which(vapply(cases, `[[`, TRUE, 4)))
  expect_identical(bounds$available, c(vapply(cases, `[[`, TRUE, 5), TRUE, TRUE))
  # The solver is handed the same bounds.
  program <- standard_program(list(
    vtype = problem$vtype, lb = problem$lb, ub = problem$ub, obj = problem$lb,
    A_i = integer(0), A_j = integer(0), A_x = numeric(0), rhs = numeric(0),
    sense = character(0), modelsense = "min"))
  expect_identical(which(program$col_lower > 0.5), bounds$locked)
  expect_identical(program$col_upper > 0.5, bounds$available[seq_along(cases)])
  expect_identical(program$col_lower[1:7], c(1, 0, 0, 0, 0, 1, -1))
  expect_identical(program$col_upper[1:7], c(1, 1, 0, 1, 1, 5, 0))
})

test_that("redundant units go pass after pass, and so does a unit covering nothing", {
  # Units A = 1 (atoms 1, 2), B = 2 (atom 2) and D = 3 (atoms 1, 2, locked
  # in). The base row -A + B <= 0 vetoes dropping A while B is chosen; once
  # B is gone, A can go too.
  incidence <- cover_incidence(list(c(1L, 3L), c(1L, 2L, 3L)), 3)
  problem <- list(A = Matrix::sparseMatrix(i = c(1, 1), j = 1:2, x = c(-1, 1),
                                           dims = c(1, 3)))
  rows_allow <- function(activity) {
    function(unit) {
      changed <- activity - problem$A[1, unit]
      if (changed <= 0) {
        activity <<- changed
        TRUE
      } else {
        FALSE
      }
    }
  }
  expect_identical(remove_redundant_units(1:3, incidence, rows_allow(0),
                                          locked = 3L), 3L)

  # The same through a plan, with the row in the base problem.
  x <- locked_inputs()
  x$problem$number_of_planning_units <- 3
  x$problem[c("obj", "lb", "ub", "vtype", "col_ids")] <-
    list(numeric(3), c(0, 0, 1), rep(1, 3), rep("B", 3), rep("pu", 3))
  x$problem[c("A_i", "A_j", "A_x", "rhs", "sense", "row_ids")] <-
    list(c(0L, 0L), c(0L, 1L), c(-1, 1), 0, "<=", "b_needs_a")
  x$cover_by_atom <- list(c(1, 3), c(1, 2, 3), 3)
  everything <- fake_solver_with(c(1, 1, 1, 1, 1, 1))
  plan <- plan_multiscale(x, everything, merge = FALSE, start = FALSE)
  expect_identical(plan$selected_units, 3L)
  expect_identical(plan$objective, 3)

  # A single chosen unit that covers no atom.
  x <- locked_inputs()
  x$problem$lb <- c(0, 0)
  x$cover_by_atom <- list(2, 2, 2)
  lonely <- fake_solver_with(c(1, 1, 1, 1, 1))
  plan <- plan_multiscale(x, lonely, merge = FALSE, start = FALSE)
  expect_identical(plan$selected_units, 2L)
})

test_that("plans with base rows, locks and negative costs match brute force", {
  set.seed(1601)
  outcomes <- character(0)
  for (case in seq_len(60)) {
    x <- constrained_inputs()
    expected <- brute_force_optimum(x)
    for (solver in test_solvers()) {
      for (merge in c(TRUE, FALSE)) {
        label <- sprintf("case %d, %s, merge %s", case, solver$name, merge)
        plan <- tryCatch(plan_multiscale(x, solver, merge = merge),
                         quorvel_unreachable_targets = function(e) NULL)
        if (is.null(expected)) {
          expect_true(is.null(plan) || plan$status == "infeasible",
                      label = label)
          next
        }
        expect_identical(plan$status, "optimal", label = label)
        expect_equal(plan$objective, expected, tolerance = 1e-9, label = label)
        expect_true(base_problem_allows(x$problem, plan$selected_units),
                    label = label)
        covered <- vapply(x$cover_by_atom,
                          function(v) any(v %in% plan$selected_units), TRUE)
        expect_identical(plan$atom_values, as.numeric(covered), label = label)
        expect_equal(plan$objective, sum(x$atom_costs[covered]), label = label)
        expect_equal(plan$features$held,
                     colSums(as.matrix(x$feature_atom_matrix)[covered, , drop = FALSE]),
                     ignore_attr = TRUE, label = label)
        if (!is.na(plan$start_objective)) {
          expect_gte(plan$start_objective, expected - 1e-9, label = label)
        }
      }
    }
    outcomes <- c(outcomes, if (is.null(expected)) "infeasible" else "optimal")
  }
  expect_setequal(unique(outcomes), c("infeasible", "optimal"))
})

test_that("malformed base problems and models are refused before any solver", {
  x <- api_inputs()
  x$problem$number_of_features <- 2
  never <- fake_solver_with(NULL)
  never$solve <- function(...) stop("the solver was reached")
  # Each case breaks a problem list and gives the message, with "$" for
  # the list's name.
  cases <- list(
    function(p) {
      p$A_x <- p$A_x[-1]
      list(p, sprintf("$A_i, $A_j and $A_x must have the same length (they have %d, %d and %d): one row, column and value per entry.",
                      length(p$A_i), length(p$A_j), length(p$A_x)))
    },
    function(p) {
      p$lb[2] <- NA
      list(p, "$lb[2] is NA: a column bound must be a number (or -Inf, Inf).")
    },
    function(p) {
      p$lb[1:2] <- c(1, 0)
      p$ub[1:2] <- c(0, 1)
      list(p, "$lb[1] is 1 and $ub[1] is 0: column 1 can take no value.")
    },
    function(p) {
      p$lb[1:2] <- c(0.3, 0)
      p$ub[1:2] <- c(0.6, 1)
      list(p, "$lb[1] is 0.3 and $ub[1] is 0.6: column 1 is binary and can take neither 0 nor 1.")
    },
    function(p) {
      p$vtype[2] <- "I"
      p$lb[2] <- 0.2
      p$ub[2] <- 0.8
      list(p, "$lb[2] is 0.2 and $ub[2] is 0.8: column 2 is integer and can take no whole value between them.")
    },
    function(p) {
      p$A_x[2] <- Inf
      list(p, "$A_x[2] is Inf: a solver needs a finite number for every entry.")
    },
    function(p) {
      p$obj <- as.list(p$obj)
      list(p, "$obj must be a numeric vector (got list).")
    },
    function(p) {
      p$modelsense <- function() "min"
      list(p, "$modelsense must be a character vector (got function).")
    },
    function(p) {
      p$A_i <- as.complex(p$A_i)
      list(p, "$A_i must be a numeric vector (got complex).")
    },
    function(p) {
      p$A_j[1] <- 0.5
      list(p, sprintf("$A_j[1] is 0.5: column indices are 0-based whole numbers below %d.",
                      length(p$obj)))
    }
  )
  model <- api_build()
  for (case in cases) {
    broken <- x
    made <- case(x$problem)
    broken$problem <- made[[1]]
    expect_error(plan_multiscale(broken, never),
                 gsub("$", "x$problem$", made[[2]], fixed = TRUE),
                 fixed = TRUE, class = "quorvel_input_error")
    made <- case(model)
    expect_error(solve_multiscale_model(made[[1]], never),
                 gsub("$", "model$", made[[2]], fixed = TRUE),
                 fixed = TRUE, class = "quorvel_input_error")
  }

  # A count of units the problem does not bear out is refused at once.
  for (count in c(.Machine$integer.max, 1e7)) {
    broken <- x
    broken$problem$number_of_planning_units <- count
    expect_error(plan_multiscale(broken, never),
                 paste0("x$problem$number_of_planning_units is ", format(count),
                        ", but the base problem has 2 columns and ",
                        "cover_by_atom names units up to 2: set it to the ",
                        "number of planning units."),
                 fixed = TRUE, class = "quorvel_input_error")
  }
  # A model whose atom rows tie atoms to columns beyond its units.
  model$number_of_planning_units <- 0
  expect_error(solve_multiscale_model(model, never),
               "model$number_of_planning_units is 0, but the atom rows tie atoms to column 1: the planning units are the first number_of_planning_units columns.",
               fixed = TRUE, class = "quorvel_input_error")
})

test_that("one test says whether rows hold, for column values and for ranges of them", {
  # sense, right-hand side, least and most activity; holds? Within 1e-9
  # (relative above 1) a row holds.
  cases <- list(
    list(">=", 1, 1 - 1e-10, 1 - 1e-10, TRUE), list(">=", 1, 1 - 1e-8, 1 - 1e-8, FALSE),
    list("<=", 1e6, 1e6 + 1e-4, 1e6 + 1e-4, TRUE), list("<=", 1e6, 1e6 + 1e-2, 1e6 + 1e-2, FALSE),
    list("=", 2, 2 + 1e-10, 2 + 1e-10, TRUE), list("=", 2, 2.1, 2.1, FALSE),
    list("=", 2, 1.9, 1.9, FALSE), list(">=", 3, 0, 3, TRUE),
    list("<=", 3, 3, 9, TRUE), list("=", 3, 0, 9, TRUE), list("=", 3, 4, 9, FALSE),
    list(">=", 3, 0, 2, FALSE), list("<=", -1, 0, 5, FALSE)
  )
  column <- function(k) vapply(cases, `[[`, cases[[1]][[k]], k)
  expect_identical(rows_hold(column(1), column(2), column(3), column(4)), column(5))
  single <- column(3) == column(4)
  expect_identical(rows_hold(column(1)[single], column(2)[single],
                             column(3)[single]), column(5)[single])

  # The checks of a whole plan and of dropping one unit read rows the same
  # way: unit 1 (coefficient 1) may go from a row "x1 + x2 >= 1 - 1e-10"
  # while unit 2 stays, and the plan without it breaks no row.
  program <- list(A = Matrix::sparseMatrix(i = c(1, 1), j = 1:2, x = c(1, 1),
                                           dims = c(1, 2)),
                  sense = ">=", rhs = 1 - 1e-10, col_lower = c(0, 0),
                  col_upper = c(1, 1), integer = c(TRUE, TRUE))
  allow <- base_rows_allow_removal(NULL, program, c(1, 1), list(base_rows = 1L))
  expect_true(allow(1))
  expect_null(first_violation(program, c(0, 1)))
  expect_false(allow(2))
  expect_identical(first_violation(program, c(0, 0)), "row 1")
})

test_that("a start is handed over and reported only when it breaks no constraint", {
  # Atom 1 (unit 1) is cheap but holds feature b, which must stay at 0;
  # atom 2 (unit 2) is dear. The greedy plan takes unit 1.
  x <- list(
    problem = default_base_problem(2, 2),
    targets = list(value = c(1, 0), sense = c(">=", "<=")),
    atom_costs = c(1, 5), cover_by_atom = list(1, 2),
    feature_atom_matrix = Matrix::Matrix(cbind(a = c(1, 1), b = c(1, 0)),
                                         sparse = TRUE)
  )
  seen <- "not called"
  recorder <- fake_solver_with(c(0, 1, 0, 1))
  recorder$solve <- function(program, options, start = NULL) {
    seen <<- start
    list(status = "optimal", columns = c(0, 1, 0, 1), bound = 5,
         solver_status = 0L, solver_message = "")
  }
  plan <- plan_multiscale(x, recorder)
  expect_null(seen)
  expect_identical(plan$start_objective, NA_real_)
  expect_identical(plan$objective, 5)

  # Once b may be held, the greedy plan is feasible and handed over.
  x$targets$value[2] <- 1
  plan <- plan_multiscale(x, recorder)
  expect_identical(seen, c(1, 0, 1, 0))
  expect_identical(plan$start_objective, 1)
})

test_that("a plan proven within the requested gap is optimal, whoever stopped the solver", {
  x <- locked_inputs()
  columns <- c(1, 1, 1, 1, 1)
  # The solver's status, the requested gap and the bound; the plan's
  # status and gap (objective 3). A solver that stopped on some other
  # criterion (an absolute gap) and called its plan optimal is not taken
  # at its word.
  cases <- list(
    list(solver = "feasible", gap = 0.01, bound = 2.99, status = "optimal"),
    list(solver = "feasible", gap = 1e-4, bound = 2.99, status = "feasible"),
    list(solver = "feasible", gap = 0.01, bound = NA, status = "feasible"),
    list(solver = "optimal", gap = 1e-4, bound = 2.99, status = "feasible"),
    list(solver = "optimal", gap = 0, bound = 3 - 1e-12, status = "optimal"),
    list(solver = "optimal", gap = 0.01, bound = NA, status = "optimal")
  )
  for (case in cases) {
    label <- paste(case$solver, case$gap, case$bound)
    gap <- if (!is.na(case$bound)) abs(3 - case$bound) / 3 else
      if (case$solver == "optimal") 0 else NA_real_
    if (isTRUE(gap < 1e-9)) gap <- 0
    stopped <- fake_solver_with(columns, status = case$solver,
                                bound = case$bound, gap = case$gap)
    # Without decisions and with one (the plan's figures then recounted
    # with the decisions), and the model solved as it is. A plan not
    # proven within the gap, and only such a plan, warns.
    warned <- FALSE
    noted <- function(call) {
      withCallingHandlers(call, quorvel_gap_not_reached = function(w) {
        warned <<- TRUE
        invokeRestart("muffleWarning")
      })
    }
    calls <- list(
      function() plan_multiscale(x, stopped, merge = FALSE),
      function() plan_multiscale(x, stopped, merge = FALSE, locked_in = 2),
      function() solve_multiscale_model(api_build(locked_inputs()), stopped)
    )
    for (call in calls) {
      warned <- FALSE
      plan <- noted(call())
      expect_identical(plan$status, case$status, label = label)
      expect_equal(plan$gap, gap, label = label)
      expect_identical(warned, case$status == "feasible", label = label)
    }
  }
  expect_output(print(plan_multiscale(x, fake_solver_with(columns),
                                      merge = FALSE)),
                "status:          optimal (within the gap)", fixed = TRUE)
})

test_that("a time limit used up before the start is made leaves no plan, and every step is timed", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 3)
  never <- fake_solver_with(NULL, time_limit = 1e-9)
  never$solve <- function(...) stop("the solver was reached")
  expect_warning(plan <- plan_multiscale(x, never),
                 "reached its time limit (1e-09 s) with no plan",
                 fixed = TRUE, class = "quorvel_gap_not_reached")
  expect_identical(plan$status, "no_solution")
  expect_identical(plan$solver_message,
                   "time limit reached before the solver started")
  expect_identical(plan$skipped, c("start", "solve"))
  expect_identical(plan$start_objective, NA_real_)
  expect_identical(plan$selected_units, integer(0))
  expect_named(plan$steps, c("merge", "build", "relaxation", "rounding", "start",
                             "improvement", "solve", "removal",
                             "recount"))
  expect_true(all(plan$steps >= 0))

  expect_warning(plan <- plan_multiscale(x, never, start = FALSE),
                 "reached its time limit (1e-09 s) with no plan",
                 fixed = TRUE, class = "quorvel_gap_not_reached")
  expect_identical(plan$status, "no_solution")
  expect_identical(plan$selected_units, integer(0))
})

test_that("a solver stopped without a plan of its own leaves the start", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 3)
  stopped <- fake_solver_with(NULL, status = "no_solution", bound = 1)
  expect_warning(plan <- plan_multiscale(x, stopped), "its gap is",
                 class = "quorvel_gap_not_reached")
  expect_identical(plan$status, "feasible")
  expect_equal(plan$objective, plan$start_objective)
  expect_identical(plan$bound, 1)
  expect_true(all(plan$features$met))
})
