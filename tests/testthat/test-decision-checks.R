# Decisions a plan cannot honour are refused before anything is solved,
# with a classed error naming the units, atoms or features.

# Four atoms in a row, one feature of 1 on each; units "west" (atoms 1-2),
# "middle" (2-3) and "east" (3-4); a base row "cap": west + middle <= 1.
decision_check_inputs <- function(target = 3, sense = ">=", cap = FALSE) {
  problem <- Quorvel:::default_base_problem(3, 1)
  if (cap) {
    problem[c("A_i", "A_j", "A_x", "rhs", "sense", "row_ids")] <-
      list(c(0L, 0L), c(0L, 1L), c(1, 1), 1, "<=", "cap")
  }
  problem$ub[3] <- if (cap) 0 else 1
  multiscale_inputs(c(1, 2, 3, 4), list(1, 1:2, 2:3, 3),
                    matrix(1, 4, 1), targets = target,
                    target_type = "absolute", target_sense = sense,
                    problem = problem,
                    units = data.frame(name = c("west", "middle", "east")))
}

test_that("conflicting or unreachable decisions are refused naming what is wrong", {
  x <- decision_check_inputs()
  solver <- fake_plan_solver(NULL)
  cases <- list(
    list(args = list(locked_in = 1:2, locked_out = c("middle", "east")),
         class = "quorvel_decision_conflict",
         message = "locked_in and locked_out both name unit(s) 2 (\"middle\"): a unit cannot be locked in and out."),
    list(args = list(locked_in = "west", excluded = c(FALSE, TRUE, FALSE, FALSE)),
         class = "quorvel_decision_conflict",
         message = "locked_in unit 1 (\"west\") covers excluded atom 2: it cannot be chosen while the atom stays uncovered."),
    list(args = list(locked_in = "middle", excluded = 2:3, exclude_share = 0.5),
         class = "quorvel_decision_conflict",
         message = "locked_in unit 2 (\"middle\") has 2 of its 2 atoms excluded, more than exclude_share (0.5) allows: it cannot be chosen."),
    list(args = list(excluded = 2:3, exclude_share = 0.5),
         class = "quorvel_unreachable_targets",
         message = "With the units locked out (excluded atoms are never held, and lock out the units with more than 0.5 of their atoms excluded), no plan can meet the targets of 1 feature(s): feature_1 (target 3, at most 2 can still be held)."),
    list(args = list(exclude_share = 1.5), class = "quorvel_input_error",
         message = "exclude_share must be a number from 0 to 1: a unit with more than that share of its atoms excluded is locked out."),
    list(args = list(protected = 2:3, excluded = 3),
         class = "quorvel_decision_conflict",
         message = "protected and excluded both name atom(s) 3: an atom already protected cannot be kept out of the plan."),
    list(args = list(locked_out = c("west", "east")),
         class = "quorvel_unreachable_targets",
         message = "With the units locked out, no plan can meet the targets of 1 feature(s): feature_1 (target 3, at most 2 can still be held)."),
    list(args = list(excluded = 2, protected = 4),
         class = "quorvel_unreachable_targets",
         message = "With the units locked out (excluded atoms lock out the units covering them), no plan can meet the targets of 1 feature(s): feature_1 (target 3, at most 2 can still be held)."),
    list(args = list(budget = -1), class = "quorvel_input_error",
         message = "budget must be a single non-negative number (got -1); leave it NULL for the least-cost plan that meets every target."),
    list(args = list(budget = NA_real_), class = "quorvel_input_error",
         message = "budget must be a single non-negative number (got NA); leave it NULL for the least-cost plan that meets every target."),
    list(args = list(budget = "100"), class = "quorvel_input_error",
         message = "budget must be a single non-negative number (got character); leave it NULL for the least-cost plan that meets every target."),
    list(args = list(penalty = -0.5), class = "quorvel_input_error",
         message = "penalty must be a single non-negative number (got -0.5): the cost of one unit of boundary length."),
    list(args = list(penalty = NA), class = "quorvel_input_error",
         message = "penalty must be a single non-negative number (got logical): the cost of one unit of boundary length."),
    list(args = list(budget = 5, weights = NA_real_), class = "quorvel_input_error",
         message = "weights must be non-negative numbers: the weight of feature \"feature_1\" is NA."),
    list(args = list(budget = 5, weights = -2), class = "quorvel_input_error",
         message = "weights must be non-negative numbers: the weight of feature \"feature_1\" is -2."),
    list(args = list(penalty = 1), class = "quorvel_input_error",
         message = "penalty needs the boundary between atoms: give boundary (an atoms x atoms matrix of shared edge lengths), or make the inputs with spatial_multiscale_inputs(), which stores it in x$boundary."),
    list(args = list(penalty = 1, boundary = diag(3)), class = "quorvel_input_error",
         message = "boundary must have one row and one column per atom (4), not 3 x 3."),
    list(args = list(boundary = Matrix::sparseMatrix(1, 2, x = 1, dims = c(4, 4))),
         class = "quorvel_input_error",
         message = "boundary must be symmetric: boundary[2, 1] is 0 but boundary[1, 2] is 1."),
    list(args = list(boundary = -diag(4)), class = "quorvel_input_error",
         message = "boundary[1, 1] is -1: edge lengths must be non-negative finite numbers."),
    list(args = list(locked_in = 7), class = "quorvel_input_error",
         message = "locked_in[1] is 7: units are numbered from 1 to 3."),
    list(args = list(locked_out = "north"), class = "quorvel_input_error",
         message = "locked_out[1] is \"north\", which names no planning unit (see x$units$name)."),
    list(args = list(locked_in = c(TRUE, FALSE)), class = "quorvel_input_error",
         message = "locked_in as a logical vector must have one value per planning unit (3), not 2."),
    list(args = list(protected = c(TRUE, NA, FALSE, FALSE)), class = "quorvel_input_error",
         message = "protected[2] is NA: say TRUE or FALSE for every atom."),
    list(args = list(excluded = 0), class = "quorvel_input_error",
         message = "excluded[1] is 0: atoms are numbered from 1 to 4."),
    list(args = list(protected = list(1)), class = "quorvel_input_error",
         message = "protected must give atoms as numbers, a logical vector or, on spatial inputs, polygons or a raster (got list)."),
    list(args = list(lock_share = 0), class = "quorvel_input_error",
         message = "lock_share must be a number above 0 and at most 1: the share of a unit's atoms that must lie inside an area to lock it."),
    list(args = list(protected_cost = "none"), class = "quorvel_input_error",
         message = "protected_cost must be one of \"paid\", \"free\".")
  )
  for (case in cases) {
    e <- api_error(do.call(plan_multiscale, c(list(x, solver), case$args)))
    label <- paste(names(case$args), collapse = ", ")
    expect_s3_class(e, case$class)
    expect_s3_class(e, "quorvel_input_error")
    expect_identical(conditionMessage(e), case$message, label = label)
    expect_identical(conditionCall(e), quote(plan_multiscale()))
  }

  # Units named by an area need spatial inputs.
  if (requireNamespace("terra", quietly = TRUE)) {
    area <- terra::vect("POLYGON ((0 0, 1 0, 1 1, 0 0))")
    expect_input_error(plan_multiscale(x, solver, locked_in = area),
                       "locked_in is an area (polygons or a raster), which needs inputs made by spatial_multiscale_inputs(): x has no atom grid. Give unit numbers or atom indices instead.")
  }
})

test_that("locks against the base problem's bounds or rows are refused naming the units", {
  x <- decision_check_inputs(target = 1, cap = TRUE)
  solver <- fake_plan_solver(NULL)
  expect_error(plan_multiscale(x, solver, locked_in = c("west", "middle")),
               "The locked unit(s) 1 (\"west\"), 2 (\"middle\") break base row 1 (\"cap\"): with the locks it can hold at least 2 against its \"<=\" 1.",
               fixed = TRUE, class = "quorvel_decision_conflict")
  expect_error(plan_multiscale(x, solver, locked_in = 3),
               "locked_in unit 3 (\"east\") cannot be chosen: its upper bound in x$problem$ub is 0.",
               fixed = TRUE, class = "quorvel_decision_conflict")
  # Any lower bound above 0 of a binary unit makes it 1, and any upper
  # bound below 1 makes it 0.
  x$problem$ub[3] <- 0.7
  expect_error(plan_multiscale(x, solver, locked_in = 3),
               "locked_in unit 3 (\"east\") cannot be chosen: its upper bound in x$problem$ub is 0.7.",
               fixed = TRUE, class = "quorvel_decision_conflict")
  for (lower in c(1, 0.3)) {
    x$problem$lb[1] <- lower
    expect_error(plan_multiscale(x, solver, locked_out = 1),
                 paste0("locked_out unit 1 (\"west\") must be chosen: its lower bound in x$problem$lb is ", lower, "."),
                 fixed = TRUE, class = "quorvel_decision_conflict")
  }

  # Targets the locks or reserves already exceed.
  x <- decision_check_inputs(target = 1, sense = "<=")
  expect_error(plan_multiscale(x, solver, locked_in = "west"),
               "The locked-in units and protected atoms already hold more than the targets of 1 feature(s) allow: feature_1 (target 1 \"<=\", at least 2 held).",
               fixed = TRUE, class = "quorvel_unreachable_targets")
  # Without locks, the usual refusal of a target no plan reaches.
  x <- decision_check_inputs(target = 5)
  expect_error(plan_multiscale(x, solver, locked_out = 1),
               "No plan can meet the targets of 1 feature(s), even with every atom covered: feature_1 (target 5, at most 4).",
               fixed = TRUE, class = "quorvel_unreachable_targets")
  # With a budget, targets out of reach are only short; locked-in units
  # the budget cannot pay for are refused.
  expect_error(plan_multiscale(x, solver, budget = 2, locked_in = "middle"),
               "budget (2) is below what the plan must spend: 5 for the locked-in unit(s) 2 (\"middle\").",
               fixed = TRUE, class = "quorvel_decision_conflict")
  expect_warning(plan_multiscale(x, fake_plan_solver(NULL), weights = 2,
                                 budget = 10),
                 NA)
  x <- decision_check_inputs()
  expect_warning(try(plan_multiscale(x, fake_plan_solver(NULL), weights = 2),
                     silent = TRUE),
                 "weights weigh the shortfalls of the budget objective; without a budget every target must be met and the weights are not used.",
                 fixed = TRUE, class = "quorvel_unused_option")
})
