# What the routine passes through but a planner never means: the wrapper
# refuses it before building, naming the argument and the first offender.

planner_case <- function(...) {
  inputs <- api_inputs()
  replaced <- list(...)
  inputs[names(replaced)] <- replaced
  inputs
}

with_problem <- function(...) {
  problem <- api_inputs()$problem
  replaced <- list(...)
  problem[names(replaced)] <- replaced
  problem
}

with_amount <- function(position, value) {
  amounts <- api_inputs()$feature_atom_matrix
  amounts@x[position] <- value
  amounts
}

test_that("values a planner never means are refused with the first offender named", {
  cases <- list(
    list(planner_case(cover_by_atom = list(1L, c(1L, 2L),
                                           factor("2", levels = c("2", "1")))),
         "cover_by_atom[[3]] must be an integer or double vector of planning units (1-based), integer(0) for an atom that no planning unit covers (got factor)."),
    list(planner_case(cover_by_atom = list(1, c(1, 2), TRUE)),
         "cover_by_atom[[3]] must be an integer or double vector of planning units (1-based), integer(0) for an atom that no planning unit covers (got logical)."),
    list(planner_case(cover_by_atom = list(1, c(1, 2.5), 2)),
         "cover_by_atom[[2]] holds 2.5: planning units are whole numbers from 1 to problem$number_of_planning_units (2)."),
    list(planner_case(cover_by_atom = list(1L, c(1L, NA), 2L)),
         "cover_by_atom[[2]] holds NA: planning units are whole numbers from 1 to problem$number_of_planning_units (2)."),
    list(planner_case(cover_by_atom = list(1, integer(0), 0)),
         "cover_by_atom[[3]] holds 0: planning units are whole numbers from 1 to problem$number_of_planning_units (2)."),
    list(planner_case(cover_by_atom = list(1L, 2L, c(2L, 3L))),
         "cover_by_atom[[3]] holds 3: planning units are whole numbers from 1 to problem$number_of_planning_units (2)."),
    list(planner_case(atom_costs = c(1, NA, 3)),
         "atom_costs[2] is NA: every atom needs a finite cost (cells outside the planning region are not atoms; leave them out)."),
    list(planner_case(atom_costs = c(1, 2, -Inf)),
         "atom_costs[3] is -Inf: every atom needs a finite cost (cells outside the planning region are not atoms; leave them out)."),
    list(planner_case(feature_atom_matrix = with_amount(3, NaN)),
         "feature_atom_matrix holds NaN for atom 2 and feature 2: amounts must be finite numbers (0 where a feature is absent)."),
    list(planner_case(feature_atom_matrix = matrix(c(1, NA, 0, 0, 1, Inf), 3,
                                                   dimnames = list(NULL, c("owl", "fen")))),
         "feature_atom_matrix holds NA for atom 2 and feature 1 (\"owl\"): amounts must be finite numbers (0 where a feature is absent)."),
    list(planner_case(targets = list(value = c(2, 1), sense = c(">=", "ge"))),
         "targets$sense[2] is \"ge\": a target's sense must be \">=\", \"<=\" or \"=\"."),
    list(planner_case(targets = list(value = c(NaN, 1), sense = c(">=", ">="))),
         "targets$value[1] is NaN: every target must be a finite amount."),
    list(planner_case(problem = with_problem(rhs = 0, sense = character(0),
                                             row_ids = "r")),
         "problem$rhs, problem$sense and problem$row_ids must have one element per base row (they have 1, 0, 1)."),
    list(planner_case(problem = with_problem(A_j = c(1L, 2L, 2L))),
         "problem$A_j[2] is 2: the base problem has 2 columns, numbered from 0 (planning unit v is column v - 1), and the columns after them are the atoms'."),
    list(planner_case(problem = with_problem(A_i = c(0, -1, 1))),
         "problem$A_i[2] is -1: row indices are 0-based and cannot be negative.")
  )
  for (case in cases) {
    inputs <- case[[1]]
    expect_error(
      multiscale_atom_min_set_model(inputs$problem, inputs$targets,
                                    inputs$atom_costs, inputs$cover_by_atom,
                                    inputs$feature_atom_matrix),
      case[[2]], fixed = TRUE, class = "quorvel_input_error"
    )
  }
})

test_that("negative costs, empty covers and whole double covers stay allowed", {
  model <- api_build(atom_costs = c(-1, 2, 3),
                     cover_by_atom = list(1, c(1, 2), integer(0)))
  expect_identical(model$obj[3:5], c(-1, 2, 3))
  expect_identical(sum(model$row_ids == "ms_atom_upper"), 3L)
})

test_that("a one-atom simulated landscape has finite targets", {
  x <- simulate_multiscale_landscape(nrow = 1, ncol = 1, seed = 1)
  expect_true(all(is.finite(x$targets$value)))
  expect_true(all(is.finite(x$feature_atom_matrix@x)))
})
