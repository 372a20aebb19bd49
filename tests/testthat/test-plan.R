# The one-call plan: atom merging, the greedy start and redundant units.

# Small random inputs with many atoms sharing their cover sets.
plan_inputs <- function() {
  npu <- sample(2:5, 1)
  n <- sample(4:14, 1)
  m <- sample(1:3, 1)
  sets <- replicate(sample(2:4, 1), sample.int(npu, sample(0:3, 1), TRUE),
                    simplify = FALSE)
  amounts <- Matrix::rsparsematrix(n, m, density = 0.6,
                                   rand.x = function(k) sample(1:4, k, TRUE))
  amounts <- methods::as(methods::as(amounts, "generalMatrix"), "CsparseMatrix")
  list(
    problem = list(
      modelsense = "min", number_of_features = m,
      number_of_planning_units = npu, number_of_zones = 1,
      A_i = integer(0), A_j = integer(0), A_x = numeric(0),
      obj = numeric(npu), lb = numeric(npu), ub = rep(1, npu),
      rhs = numeric(0), sense = character(0), vtype = rep("B", npu),
      row_ids = character(0), col_ids = rep("pu", npu),
      compressed_formulation = TRUE
    ),
    targets = list(value = sample(0:5, m, TRUE),
                   sense = sample(c(">=", ">=", "<="), m, TRUE)),
    atom_costs = sample(-1:9, n, TRUE),
    cover_by_atom = sets[sample.int(length(sets), n, TRUE)],
    feature_atom_matrix = amounts
  )
}

test_that("merged atoms carry the summed costs and amounts of their cover set", {
  cover <- list(c(2L, 1L), 1:2, integer(0), 3L, c(1, 1, 2), integer(0), 3)
  merged <- merge_atoms(c(1, 2, 3, 4, 5, 6, 7), cover,
                        Matrix::Matrix(cbind(1:7, 0), sparse = TRUE))
  expect_identical(merged$group, c(1L, 1L, 2L, 3L, 1L, 2L, 3L))
  expect_identical(merged$cover_by_atom, list(1:2, integer(0), 3L))
  expect_identical(merged$atom_costs, c(8, 9, 11))
  expect_equal(as.matrix(merged$feature_atom_matrix),
               cbind(c(8, 9, 11), 0), ignore_attr = TRUE)
})

test_that("atoms are grouped by their cover sets as a key of the sorted covers groups them", {
  set.seed(3301)
  units <- c(1:6, 2^31 - 1)
  cover <- lapply(seq_len(3000), function(atom) {
    picked <- sample(units, sample(0:4, 1), replace = TRUE)
    if (atom %% 3 == 0) as.numeric(picked) else as.integer(picked)
  })
  keys <- vapply(cover, function(units) {
    paste(sort(unique(as.integer(units))), collapse = " ")
  }, character(1))
  groups <- atom_cover_groups(cover)
  expect_identical(groups$group, match(keys, unique(keys)))
  expect_identical(
    vapply(groups$cover, paste, character(1), collapse = " "), unique(keys)
  )
  expect_true(all(vapply(groups$cover, is.integer, logical(1))))
  expect_identical(atom_cover_groups(list()),
                   list(group = integer(0), cover = list()))
})

test_that("merged and unmerged plans reach the brute-force optimum and map back exactly", {
  solver <- test_solvers()[[1]]
  set.seed(2207)
  outcomes <- character(0)
  for (case in seq_len(40)) {
    inputs <- plan_inputs()
    expected <- brute_force_optimum(inputs)
    for (merge in c(TRUE, FALSE)) {
      label <- sprintf("case %d, merge %s", case, merge)
      plan <- tryCatch(plan_multiscale(inputs, solver, merge = merge),
                       quorvel_unreachable_targets = function(e) NULL)
      if (is.null(expected)) {
        expect_true(is.null(plan) || plan$status == "infeasible", label = label)
        next
      }
      expect_identical(plan$status, "optimal", label = label)
      expect_equal(plan$objective, expected, tolerance = 1e-9, label = label)
      # The plan's figures, recounted from its units on the original atoms.
      covered <- vapply(inputs$cover_by_atom,
                        function(v) any(v %in% plan$selected_units), TRUE)
      expect_identical(plan$atom_values, as.numeric(covered), label = label)
      expect_equal(plan$objective, sum(inputs$atom_costs[covered]), label = label)
      expect_equal(plan$features$held,
                   colSums(as.matrix(inputs$feature_atom_matrix)[covered, , drop = FALSE]),
                   ignore_attr = TRUE, label = label)
      expect_true(all(plan$features$met), label = label)
    }
    outcomes <- c(outcomes, if (is.null(expected)) "infeasible" else "optimal")
  }
  expect_setequal(unique(outcomes), c("infeasible", "optimal"))
})

test_that("redundant units are removed without changing cost or amounts", {
  # Units 1 and 2 together cover what unit 3 covers; with all three chosen,
  # the larger unit 3 goes first and is dropped.
  incidence <- cover_incidence(list(c(1L, 3L), c(2L, 3L), 2L), 3)
  expect_identical(remove_redundant_units(1:3, incidence), 1:2)
  # A veto keeps unit 3; unit 1, whose atom 3 also covers, goes instead.
  expect_identical(remove_redundant_units(1:3, incidence, function(u) u != 3),
                   2:3)
  # Unit 2 adds nothing once 1 is chosen.
  incidence <- cover_incidence(list(1L, c(1L, 2L)), 2)
  expect_identical(remove_redundant_units(1:2, incidence), 1L)
})

test_that("a plan drops a redundant unit the solver chose, keeping its figures", {
  # Unit 3 covers atoms 1 and 2, units 1 and 2 one each; every atom is
  # needed. Any optimum may carry unit 3 along with 1 and 2.
  x <- list(
    problem = list(
      modelsense = "min", number_of_features = 1, number_of_planning_units = 3,
      number_of_zones = 1, A_i = integer(0), A_j = integer(0), A_x = numeric(0),
      obj = numeric(3), lb = numeric(3), ub = rep(1, 3), rhs = numeric(0),
      sense = character(0), vtype = rep("B", 3), row_ids = character(0),
      col_ids = rep("pu", 3), compressed_formulation = TRUE
    ),
    targets = list(value = 3, sense = ">="),
    atom_costs = c(1, 1, 1),
    cover_by_atom = list(c(1L, 3L), c(2L, 3L), 2L),
    feature_atom_matrix = Matrix::Matrix(c(1, 1, 1), sparse = TRUE)
  )
  everything <- fake_plan_solver(c(1, 1, 1, 1, 1, 1))
  plan <- plan_multiscale(x, everything, merge = FALSE, start = FALSE)
  expect_identical(plan$selected_units, 1:2)
  expect_identical(plan$objective, 3)
  expect_identical(plan$features$held, 3)
  kept <- plan_multiscale(x, everything, merge = FALSE, start = FALSE,
                          remove_redundant = FALSE)
  expect_identical(kept$selected_units, 1:3)
  expect_identical(kept$objective, plan$objective)
})

test_that("the greedy start meets every target and the solver receives it", {
  set.seed(11)
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 5)
  incidence <- cover_incidence(x$cover_by_atom, x$problem$number_of_planning_units)
  units <- greedy_plan(x$atom_costs, incidence, x$feature_atom_matrix,
                       x$targets$value, x$targets$sense)
  covered <- Matrix::rowSums(incidence[, units, drop = FALSE]) > 0
  held <- Matrix::colSums(x$feature_atom_matrix[covered, , drop = FALSE])
  expect_true(all(held >= x$targets$value - 1e-9))
  # No unit of the greedy plan can go without losing a target.
  expect_identical(remove_redundant_units(units, incidence), units)

  seen <- NULL
  recorder <- fake_plan_solver(NULL)
  recorder$solve <- function(program, options, start = NULL) {
    seen <<- start
    list(status = "feasible", columns = start, bound = NA_real_,
         solver_status = 13L, solver_message = "Time limit reached")
  }
  expect_warning(plan <- plan_multiscale(x, recorder),
                 "no bound proves its gap (Time limit reached).",
                 fixed = TRUE, class = "quorvel_gap_not_reached")
  expect_length(seen, plan$model_size[["columns"]])
  expect_identical(plan$status, "feasible")
  expect_equal(plan$objective, plan$start_objective)
  expect_true(all(plan$features$met))
})

test_that("targets no plan can reach are refused at once, naming the features", {
  x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 2,
                                     number_of_features = 3)
  x$targets$value[c(1, 3)] <- 1000
  expect_error(plan_multiscale(x, fake_plan_solver(NULL)),
               "No plan can meet the targets of 2 feature(s), even with every atom covered: feature_1 (target 1000, at most ",
               fixed = TRUE, class = "quorvel_unreachable_targets")
})

test_that("plans on the simulated landscape name their features", {
  x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 4)
  plan <- plan_multiscale(x, test_solvers()[[1]])
  expect_identical(plan$status, "optimal")
  expect_identical(plan$features$name, x$features$name)
  expect_identical(plan$inputs, x)
  expect_lt(plan$model_size[["atoms"]], plan$model_size[["original_atoms"]])
})

test_that("a plan stopped by its time limit still has the greedy plan or better", {
  x <- simulate_multiscale_landscape(nrow = 64, ncol = 64, seed = 8)
  plan <- plan_multiscale(x, solver_highs(time_limit = 0.5))
  expect_true(plan$status %in% c("feasible", "optimal"))
  expect_lte(plan$objective, plan$start_objective + 1e-9)
  expect_true(all(plan$features$met))
})

test_that("the steps of a plan account for its input checks, timed with the merging", {
  x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 1)
  now <- 0
  checks <- checked_plan_inputs
  # Checks that take 100 s by the plan's clock, which moves for them alone.
  local_mocked_bindings(checked_plan_inputs = function(x) {
    now <<- now + 100
    checks(x)
  })
  plan <- plan_with_settings(x, solver_highs(time_limit = Inf),
                             plan_settings(clock = function() now))
  expect_identical(plan$steps[["merge"]], 100)
  expect_identical(sum(plan$steps), plan$runtime)
})

test_that("the arguments and lock_share default the package reads are plan_multiscale()'s own", {
  arguments <- formals(plan_multiscale)
  expect_identical(plan_argument_names, names(arguments))
  expect_identical(default_lock_share, eval(arguments$lock_share))
  expect_identical(default_lock_share, eval(formals(plan_decisions)$lock_share))
})

test_that("costs and amounts that overflow when atoms are merged are refused as the model's inputs", {
  x <- simulate_multiscale_landscape(nrow = 4, ncol = 4, seed = 1)
  # Atoms 1 and 2 are covered by the same units, so they are merged.
  x$cover_by_atom[[2]] <- x$cover_by_atom[[1]]
  costs <- x
  costs$atom_costs[1:2] <- 1.5e308
  amounts <- x
  amounts$feature_atom_matrix[1:2, 1] <- 1.5e308
  cases <- list(
    list(costs, "atom_costs[1] is Inf: every atom needs a finite cost (cells outside the planning region are not atoms; leave them out)."),
    list(amounts, "feature_atom_matrix holds Inf for atom 1 and feature 1 (\"feature_1\"): amounts must be finite numbers (0 where a feature is absent).")
  )
  for (case in cases) {
    expect_error(plan_multiscale(case[[1]], solver_highs(time_limit = 30)),
                 case[[2]], class = "quorvel_input_error", fixed = TRUE)
  }
})

test_that("start takes plans to start from, and refuses anything else", {
  skip_if_not_installed("highs")
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 2)
  solver <- solver_highs(gap = 0)
  least <- plan_multiscale(x, solver)
  # A plan, its units, or a list of them: the optimum does not move.
  for (start in list(least, least$selected_units, list(least, 1:3))) {
    expect_equal(plan_multiscale(x, solver, start = start)$objective,
                 least$objective)
  }
  expect_error(plan_multiscale(x, solver, start = "yes"),
               class = "quorvel_input_error",
               paste0("start must be TRUE or FALSE, or plans to start from: ",
                      "a plan made by plan_multiscale(), a vector of unit ",
                      "numbers, or a list of these (got"), fixed = TRUE)
})
