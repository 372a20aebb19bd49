# Inputs and expectations shared by the tests of the R functions users call.

suppressPackageStartupMessages(library(Matrix))

# Two planning units over three atoms: unit 1 covers atoms 1 and 2, unit 2
# covers atoms 2 and 3. Two features.
api_inputs <- function() {
  list(
    problem = list(
      modelsense = "min", number_of_features = 2,
      number_of_planning_units = 2, number_of_zones = 1,
      A_i = c(0L, 0L, 1L), A_j = c(0L, 1L, 1L), A_x = c(2, 1, 4),
      obj = c(3, 5), lb = c(0, 0), ub = c(1, 1), rhs = numeric(0),
      sense = character(0), vtype = c("B", "B"), row_ids = character(0),
      col_ids = c("pu", "pu"), compressed_formulation = TRUE
    ),
    targets = list(value = c(2, 1), sense = c(">=", ">=")),
    atom_costs = c(1, 2, 3),
    cover_by_atom = list(1L, c(1L, 2L), 2L),
    # atoms x features
    feature_atom_matrix = sparseMatrix(i = c(1, 3, 2, 3), j = c(1, 1, 2, 2),
                                       x = c(2, 1, 3, 1), dims = c(3, 2))
  )
}

api_build <- function(inputs = api_inputs(), ...) {
  replaced <- list(...)
  inputs[names(replaced)] <- replaced
  multiscale_atom_min_set_model(inputs$problem, inputs$targets,
                                inputs$atom_costs, inputs$cover_by_atom,
                                inputs$feature_atom_matrix)
}

# The routine itself, as the wrapper calls it.
api_routine <- function(inputs = api_inputs()) {
  rcpp_build_multiscale_atom_min_set_model(inputs$problem, inputs$targets,
                                           inputs$atom_costs,
                                           inputs$cover_by_atom,
                                           inputs$feature_atom_matrix)
}

# The error an expression signals, or NULL.
api_error <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = function(e) e)
}

expect_input_error <- function(expr, message) {
  called <- substitute(expr)
  e <- api_error(expr)
  expect_s3_class(e, "quorvel_input_error")
  expect_identical(class(e),
                   c("quorvel_input_error", "error", "condition"))
  expect_identical(conditionMessage(e), message)
  expect_user_call(e, called)
}

# A condition names the function the user called, without its arguments:
# `plan_multiscale()` for plan_multiscale(x, ...), `plot()` for plot(plan).
# An internal helper called by itself names none; through a test's own
# wrapper, some exported function.
expect_user_call <- function(condition, called) {
  head <- if (is.call(called)) called[[1L]]
  if (is.call(head) && identical(head[[1L]], as.name("::"))) head <- head[[3L]]
  exported <- c(getNamespaceExports("Quorvel"), "plot", "print")
  if (is.name(head) && as.character(head) %in% exported) {
    expect_identical(conditionCall(condition), as.call(list(head)))
  } else if (is.name(head) &&
             exists(as.character(head), asNamespace("Quorvel"),
                    inherits = FALSE)) {
    expect_null(conditionCall(condition))
  } else {
    call <- conditionCall(condition)
    expect_true(is.call(call) && length(call) == 1L &&
                  as.character(call[[1L]]) %in% getNamespaceExports("Quorvel"))
  }
}


# Every solver backend the package offers. Development and CI runs set
# NOT_CRAN, and there a missing solver package is a failure, not a skip.
test_solvers <- function() {
  packages <- c(HiGHS = "highs", GLPK = "Rglpk")
  if (!identical(Sys.getenv("NOT_CRAN"), "true")) {
    for (package in packages) testthat::skip_if_not_installed(package)
  }
  list(solver_highs(), solver_glpk())
}

# A backend that returns given column values, for plans without a solver.
fake_plan_solver <- function(columns) {
  new_solver("Fake", "stats", list(), takes_start = TRUE,
             solve = function(program, options, start = NULL) {
               list(status = "optimal", columns = columns, bound = NA_real_,
                    solver_status = 0L, solver_message = "")
             })
}

# A wall clock that moves `step` seconds at each reading, so that a total
# time limit runs out after a known number of readings.
local_stepping_clock <- function(step, env = parent.frame()) {
  now <- 0
  local_mocked_bindings(wall_seconds = function() {
    now <<- now + step
    now
  }, .package = "Quorvel", .env = env)
}
