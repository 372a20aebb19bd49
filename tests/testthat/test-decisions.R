# The planner's decisions (locks, protected and excluded atoms, a budget
# with weights, the compactness penalty) against brute force, with every
# reported figure recounted from the plan.

# Draws the decisions of one kind for random inputs; the kinds combine.
decision_kinds <- list(
  locks = function(inputs) {
    units <- sample.int(inputs$problem$number_of_planning_units, 2)
    list(locked_in = units[1], locked_out = units[2])
  },
  protected_paid = function(inputs) {
    list(protected = sample.int(length(inputs$atom_costs), 2))
  },
  protected_free = function(inputs) {
    list(protected = sample.int(length(inputs$atom_costs), 3),
         protected_cost = "free")
  },
  excluded = function(inputs) {
    list(excluded = sample.int(length(inputs$atom_costs), 1))
  },
  budget = function(inputs) {
    list(budget = sample(0:20, 1),
         weights = sample(1:3, length(inputs$targets$value), TRUE))
  },
  penalty = function(inputs) {
    list(penalty = sample(c(0.5, 1, 3), 1), outer_edge = sample(c(TRUE, FALSE), 1))
  },
  penalty_reserves = function(inputs) {
    list(penalty = sample(c(1, 3, 6), 1), outer_edge = sample(c(TRUE, FALSE), 1),
         protected = sample.int(length(inputs$atom_costs), 2),
         protected_cost = sample(c("paid", "free"), 1),
         locked_out = sample.int(inputs$problem$number_of_planning_units, 1))
  },
  everything = function(inputs) {
    n <- length(inputs$atom_costs)
    atoms <- sample.int(n, 2)
    list(locked_in = sample.int(inputs$problem$number_of_planning_units, 1),
         protected = atoms[1], excluded = atoms[2], budget = sample(5:25, 1),
         penalty = 0.5)
  }
)

test_that("each decision reaches the brute-force optimum, merged or not, with base rows", {
  test_solvers()
  # Proven optima, so that plans compare exactly.
  solver <- solver_highs(gap = 0)
  set.seed(1818)
  outcomes <- list()
  for (kind in names(decision_kinds)) {
    for (case in seq_len(12)) {
      inputs <- decision_inputs(base_rows = case %% 3 != 0)
      d <- decision_kinds[[kind]](inputs)
      planned <- expect_brute_force_plans(inputs, d, solver,
                                          sprintf("%s, case %d", kind, case))
      outcomes[[kind]] <- c(outcomes[[kind]], if (planned) "plan" else "none")
    }
  }
  # Every kind met both outcomes at least once, or planned every time.
  for (kind in names(outcomes)) expect_true("plan" %in% outcomes[[kind]], label = kind)
})

test_that("with exclude_share a unit under the share may be chosen without its excluded atoms, at the brute-force optimum", {
  test_solvers()
  solver <- solver_highs(gap = 0)
  set.seed(2424)
  shares <- c(0, 0.25, 0.5, 1)
  outcomes <- character(0)
  for (case in seq_len(24)) {
    inputs <- decision_inputs(base_rows = case %% 3 != 0)
    n <- length(inputs$atom_costs)
    npu <- inputs$problem$number_of_planning_units
    d <- list(excluded = sample.int(n, sample(1:3, 1)),
              exclude_share = shares[(case - 1L) %% 4L + 1L])
    if (case %% 4 == 2) d$locked_in <- sample.int(npu, 1)
    if (case %% 6 == 3) d$budget <- sample(5:25, 1)
    if (case %% 5 == 4) d$penalty <- 0.5
    planned <- expect_brute_force_plans(inputs, d, solver,
                                        sprintf("case %d", case))
    if (!planned) next
    # A plan choosing a unit over some of its excluded atoms shows the
    # share at work.
    plan <- do.call(plan_multiscale, c(list(inputs, solver), d))
    touched <- covered_by(inputs, plan$selected_units)[d$excluded]
    outcomes[case] <- if (any(touched)) "unit over excluded atoms" else "plan"
    expect_false(any(plan$atom_values[d$excluded] > 0), label = case)
  }
  expect_true("unit over excluded atoms" %in% outcomes)
})

test_that("under a budget a plan holding less than nothing falls short by more than its target", {
  # Unit 1 holds -1 of feature 1 and 10 of feature 2, unit 2 holds 0 and
  # 1; the budget pays for one unit. Unit 1 falls short of the first
  # target by 2, twice the target: 2 x 1 / 1 = 2 against unit 2's
  # 1 / 1 + 3 x 9 / 10 = 3.7.
  x <- list(
    problem = Quorvel:::default_base_problem(2, 2),
    targets = list(value = c(1, 10), sense = c(">=", ">=")),
    atom_costs = c(1, 1), cover_by_atom = list(1L, 2L),
    feature_atom_matrix = Matrix::Matrix(rbind(c(-1, 10), c(0, 1)),
                                         sparse = TRUE)
  )
  cases <- list(free = list(), locked = list(locked_in = 1))
  for (solver in c(list(solver_highs(gap = 0)), test_solvers()[-1])) {
    for (case in names(cases)) {
      label <- paste(solver$name, case)
      plan <- do.call(plan_multiscale,
                      c(list(x, solver, budget = 1, weights = c(1, 3)),
                        cases[[case]]))
      expect_identical(plan$status, "optimal", label = label)
      expect_identical(plan$selected_units, 1L, label = label)
      expect_identical(plan$features$held, c(-1, 10), label = label)
      expect_identical(plan$features$shortfall, c(2, 0), label = label)
      expect_identical(plan$objective, 2, label = label)
    }
  }
})

test_that("the budget objective reaches the brute-force optimum with negative amounts, \"<=\" and \"=\" targets", {
  test_solvers()
  solver <- solver_highs(gap = 0)
  set.seed(2323)
  planned <- logical(0)
  for (case in seq_len(30)) {
    inputs <- decision_inputs(base_rows = case %% 3 != 0, units = 3:9,
                              signed = TRUE)
    m <- length(inputs$targets$value)
    d <- list(budget = sample(0:25, 1), weights = sample(0:3, m, TRUE))
    if (case %% 2 == 0) {
      d$locked_in <- sample.int(inputs$problem$number_of_planning_units, 1)
    }
    if (case %% 5 == 0) d$protected <- sample.int(length(inputs$atom_costs), 2)
    if (case %% 3 == 0) d$penalty <- sample(c(0.5, 2), 1)
    planned[case] <- expect_brute_force_plans(inputs, d, solver,
                                              sprintf("case %d", case))
  }
  expect_true(any(planned))
  expect_true(any(!planned))
})

test_that("the least largest shortfall, then the least total, then the least cost reach the brute-force optimum", {
  test_solvers()
  solver <- solver_highs(gap = 0)
  set.seed(2424)
  planned <- logical(0)
  for (case in seq_len(30)) {
    inputs <- decision_inputs(base_rows = case %% 3 != 0, units = 3:9,
                              signed = case %% 2 == 0)
    m <- length(inputs$targets$value)
    d <- list(budget = sample(0:25, 1), weights = sample(0:3, m, TRUE),
              shortfall_objective = "largest")
    if (case %% 4 == 0) {
      d$locked_in <- sample.int(inputs$problem$number_of_planning_units, 1)
    }
    if (case %% 5 == 0) d$protected <- sample.int(length(inputs$atom_costs), 2)
    if (case %% 7 == 0) d$penalty <- 0.5
    planned[case] <- expect_brute_force_plans(inputs, d, solver,
                                              sprintf("case %d", case))
  }
  expect_true(any(planned))
})

test_that("a budget above the least cost gives the least-cost plan", {
  solver <- test_solvers()[[1]]
  x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 3)
  least <- plan_multiscale(x, solver)
  for (objective in c("total", "largest")) {
    for (budget in least$cost * c(1, 1.2, 3)) {
      plan <- plan_multiscale(x, solver, budget = budget,
                              shortfall_objective = objective)
      label <- sprintf("%s, budget %s", objective, format(budget))
      expect_identical(plan$objective, 0, label = label)
      expect_equal(plan$cost, least$cost, tolerance = 1e-9, label = label)
      expect_equal(plan$cost, sum(x$atom_costs[plan$atom_values > 0.5]),
                   tolerance = 1e-9, label = label)
    }
  }
})

test_that("shortfall_objective is checked and warns without a budget", {
  x <- simulate_multiscale_landscape(nrow = 4, ncol = 4, seed = 1)
  solver <- test_solvers()[[1]]
  expect_error(plan_multiscale(x, solver, budget = 1,
                               shortfall_objective = "max"),
               "shortfall_objective must be one of \"total\", \"largest\".",
               fixed = TRUE, class = "quorvel_input_error")
  expect_warning(plan_multiscale(x, solver, shortfall_objective = "largest"),
                 "shortfall_objective = \"largest\" chooses among plans that fall short under a budget; without a budget every target must be met and it is not used.",
                 fixed = TRUE, class = "quorvel_unused_option")
})

test_that("under a budget a target of 0 stays hard and is refused out of reach", {
  # The protected atom holds less than nothing of feature 1, the others
  # nothing of it.
  x <- list(
    problem = Quorvel:::default_base_problem(2, 2),
    targets = list(value = c(0, 2), sense = c(">=", ">=")),
    atom_costs = c(1, 1, 1), cover_by_atom = list(1L, 1L, 2L),
    feature_atom_matrix = Matrix::Matrix(rbind(c(-1, 1), c(0, 1), c(0, 1)),
                                         sparse = TRUE)
  )
  expect_error(plan_multiscale(x, test_solvers()[[1]], budget = 2,
                               protected = 1),
               "No plan can meet the targets of 1 feature(s), even with every atom covered: feature_1 (target 0, at most -1).",
               fixed = TRUE, class = "quorvel_unreachable_targets")
})

test_that("a budget as large as the least-cost plan meets every target; budget 0 holds only the reserves", {
  solver <- test_solvers()[[1]]
  x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 6)
  least <- plan_multiscale(x, solver)
  rich <- plan_multiscale(x, solver, budget = least$cost)
  expect_true(all(rich$features$met))
  expect_identical(rich$features$shortfall, rep(0, 4))
  expect_identical(rich$objective, 0)
  expect_lte(rich$cost, least$cost + 1e-9)

  reserves <- which(x$atom_costs > 2.5)[1:12]
  poor <- plan_multiscale(x, solver, budget = 0, protected = reserves,
                          protected_cost = "free")
  expect_identical(poor$cost, 0)
  expect_equal(poor$features$held, poor$features$held_protected)
  expect_equal(poor$features$held_protected,
               colSums(as.matrix(x$feature_atom_matrix)[reserves, ]),
               ignore_attr = TRUE)
  expect_equal(poor$features$shortfall,
               pmax(x$targets$value - poor$features$held, 0))
  expect_equal(poor$objective, sum(poor$features$shortfall / x$targets$value))
  # Paid reserves count against the budget: a budget below their cost is refused.
  expect_error(plan_multiscale(x, solver, budget = 1, protected = reserves),
               sprintf("budget (1) is below what the plan must spend: %s for the protected atoms (protected_cost = \"paid\").",
                       format(signif(sum(x$atom_costs[reserves]), 6))),
               fixed = TRUE, class = "quorvel_decision_conflict")
})

test_that("the starting plan keeps the decisions and the constraints of the extended model", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 3)
  seen <- NULL
  recorder <- fake_plan_solver(NULL)
  recorder$solve <- function(program, options, start = NULL) {
    seen <<- list(program = program, start = start)
    list(status = "feasible", columns = start, bound = NA_real_,
         solver_status = 13L, solver_message = "Time limit reached")
  }
  decisions <- list(
    list(locked_in = c(3, 40), locked_out = 1:2, excluded = 70),
    list(budget = 80, locked_in = 3, protected = 1:20, penalty = 0.3),
    list(penalty = 2, protected = 50:60, protected_cost = "free")
  )
  for (d in decisions) {
    # The stopped search warns that the gap was not reached.
    plan <- suppressWarnings(do.call(plan_multiscale, c(list(x, recorder), d)),
                             classes = "quorvel_gap_not_reached")
    program <- seen$program
    start <- seen$start
    activity <- as.numeric(program$A %*% start)
    tolerance <- 1e-9 * pmax(1, abs(program$rhs))
    ok <- ifelse(program$sense == ">=", activity >= program$rhs - tolerance,
          ifelse(program$sense == "<=", activity <= program$rhs + tolerance,
                 abs(activity - program$rhs) <= tolerance))
    expect_true(all(ok), label = paste(names(d), collapse = ", "))
    expect_true(all(start >= program$col_lower - 1e-12 &
                      start <= program$col_upper + 1e-12))
    expect_equal(plan$objective, plan$start_objective)
    expect_true(all(d$locked_in %in% plan$selected_units))
    expect_false(any(d$locked_out %in% plan$selected_units))
  }
})

test_that("a unit whose own atoms are all protected is dropped as redundant", {
  # Unit 2 covers only atom 3, which is protected; the solver chose it.
  x <- list(
    problem = Quorvel:::default_base_problem(2, 1),
    targets = list(value = 3, sense = ">="), atom_costs = c(1, 1, 5),
    cover_by_atom = list(1L, 1L, 2L),
    feature_atom_matrix = Matrix::Matrix(c(1, 1, 1), sparse = TRUE)
  )
  both <- fake_plan_solver(c(1, 1, 1, 1, 1, 1))
  plan <- plan_multiscale(x, both, merge = FALSE, start = FALSE, protected = 3)
  expect_identical(plan$selected_units, 1L)
  expect_identical(plan$cost, 7)
  expect_identical(plan$features$held, 3)
  expect_identical(plan$features$held_protected, 1)
  # A locked-in unit stays even when it adds nothing.
  plan <- plan_multiscale(x, both, merge = FALSE, start = FALSE, protected = 3,
                          locked_in = 2)
  expect_identical(plan$selected_units, 1:2)
})

test_that("print() gives cost, boundary and shortfall, and the map keeps the decisions apart", {
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 4)
  plan <- plan_multiscale(x, test_solvers()[[1]], budget = 20, locked_in = 1,
                          locked_out = 2, protected = 60:64, excluded = 30,
                          penalty = 0.5)
  covered <- covered_by(x, plan$selected_units)
  reserved <- covered | seq_len(64) %in% 60:64
  cost <- sum(x$atom_costs[covered & !seq_len(64) %in% 60:64]) +
    sum(x$atom_costs[60:64])
  boundary <- boundary_by_pairs(x$boundary, reserved, TRUE)
  short <- pmax(x$targets$value -
                  colSums(as.matrix(x$feature_atom_matrix)[reserved, ]), 0)
  shown <- utils::capture.output(print(plan))
  expect_true(sprintf("  cost:            %s (budget 20)", format(cost)) %in% shown)
  expect_true(sprintf("  boundary:        %s (penalty 0.5)", format(boundary)) %in% shown)
  expect_true(sprintf("  shortfall:       %d of 4 targets short%s", sum(short > 0),
                      if (any(short > 0)) ": " else "") %in%
                sub("(short: ).*", "\\1", shown))
  expect_true(sprintf("  locked units:    1 in, %d out",
                      length(plan$decisions$locked_out)) %in% shown)
  expect_true("  protected atoms: 5 (cost paid)" %in% shown)
  expect_true("  excluded atoms:  1" %in% shown)

  state <- plan_atom_states(plan, x)
  # Unit 2, locked out by the planner, and the units locked out because
  # they cover atom 30 are all drawn as locked out (where the plan does not
  # cover them); atom 30 itself is drawn as excluded.
  expect_setequal(plan$decisions$excluded_out,
                  setdiff(which(vapply(seq_len(nrow(x$units)), function(u)
                    u %in% x$cover_by_atom[[30]], TRUE)), 2))
  in_locked <- covered_by(x, 1)
  expected <- ifelse(covered, 2L, 1L)
  out_by_exclusion <- covered_by(x, plan$decisions$excluded_out) & !covered
  expect_true(any(out_by_exclusion & !covered_by(x, 2) &
                    !seq_len(64) %in% 30))
  expected[covered_by(x, c(2, plan$decisions$excluded_out)) & !covered] <- 6L
  expected[in_locked] <- 4L
  expected[30] <- 3L
  expected[60:64] <- 5L
  expect_identical(state, expected)
  expect_identical(decision_legend(state)$label,
                   c("excluded", "locked-out unit", "locked-in unit",
                     "already protected"))
  expect_identical(decision_legend(c(1L, 2L))$label, character(0))
  file <- tempfile(fileext = ".png")
  expect_silent(plot(plan, file = file))
  expect_true(file.exists(file))
  unlink(file)
})

test_that("exclude_share reaches the plans of scenarios, alternatives, replacement costs and the boundary trade-off", {
  solver <- test_solvers()[[1]]
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 4)
  excluded <- c(3, 30, 45)
  direct <- plan_multiscale(x, solver, excluded = excluded, exclude_share = 0.5)
  plans <- list(
    scenarios = run_scenarios(
      x, data.frame(exclude_share = 0.5, excluded = I(list(excluded))),
      solver)$plans[[1L]],
    alternatives = alternative_plans(x, n = 1, solver = solver,
                                     excluded = excluded,
                                     exclude_share = 0.5)$plans[[1L]],
    replacement = replacement_costs(x, solver, excluded = excluded,
                                    exclude_share = 0.5, units = integer(0))$plan,
    tradeoff = attr(boundary_tradeoff(x, penalties = 0, solver = solver,
                                      excluded = excluded,
                                      exclude_share = 0.5), "plans")[[1L]]
  )
  for (way in names(plans)) {
    expect_identical(plans[[way]]$decisions$exclude_share, 0.5, label = way)
    expect_equal(plans[[way]]$cost, direct$cost, label = way)
  }
})

test_that("print() shows each shortfall with its own decimals and as a share of its target", {
  x <- multiscale_inputs(c(1, 2), list(1, 2),
                         matrix(c(1000, 0, 0, 1), 2, 2,
                                dimnames = list(NULL, c("evergreen", "fen"))),
                         c(3194.378, 1.5), target_type = "absolute")
  plan <- plan_multiscale(x, test_solvers()[[1]], budget = 1)
  expect_identical(plan$selected_units, 1L)
  held <- colSums(as.matrix(x$feature_atom_matrix)[1, , drop = FALSE])
  short <- x$targets$value - held
  expect_equal(plan$features$shortfall, unname(short))
  expect_true(paste0("  shortfall:       2 of 2 targets short: evergreen ",
                     "2194.378 (68.7% of its target), fen 1.5 (100% of its ",
                     "target)") %in% utils::capture.output(print(plan)))
})

test_that("the decisions hold every field, whichever decisions are made", {
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
  # Unit 1's bounds fix it in every plan: without decisions too, the
  # decisions say so.
  x$problem$lb <- c(1, rep(0, x$problem$number_of_planning_units - 1))
  inputs <- checked_plan_inputs(x)
  decided <- function(...) plan_decisions(x, inputs, x$features$name, ...)
  none <- decided()
  for (made in list(list(locked_out = 5), list(protected = 1:3),
                    list(budget = 1000), list(penalty = 1))) {
    expect_identical(names(do.call(decided, made)), names(none),
                     label = names(made))
  }
  expect_identical(which(none$fixed_in), 1L)
  expect_identical(which(none$base_fixed_in), 1L)
  expect_identical(none$problem, inputs$problem)
})
