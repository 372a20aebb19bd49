# A plan the planner already has, evaluated: the figures recounted from its
# units as the package's own plans are.

# A 4 x 4 grid of unit cells, costs rising from the top left, one feature
# on every cell and one on the left half; units are the four 2 x 2 blocks
# (1 2 / 3 4, row by row from the top left).
evaluation_inputs <- function() {
  grid <- function(values) {
    terra::rast(nrows = 4, ncols = 4, xmin = 0, xmax = 4, ymin = 0, ymax = 4,
                crs = "EPSG:3857", vals = values)
  }
  features <- c(grid(1), grid(rep(c(1, 1, 0, 0), 4)))
  names(features) <- c("habitat", "west")
  spatial_multiscale_inputs(grid(1:16), features, units = list(block = 2),
                            targets = 0.6, target_type = "proportion")
}

# The figures a planner reads from a plan.
plan_figures <- function(plan) {
  plan[c("selected_units", "atom_values", "cost", "boundary", "objective",
         "features")]
}

test_that("every form of a plan gives the figures of its units", {
  skip_if_not_installed("terra")
  skip_if_not_installed("sf")
  x <- evaluation_inputs()
  blocks <- unit_polygons(x, c(1, 4))
  # Blocks 1 and 4, and the top left cell of block 2: a quarter of its
  # atoms.
  with_part <- terra::vect(c("POLYGON ((0 2, 2 2, 2 4, 0 4, 0 2))",
                             "POLYGON ((2 0, 4 0, 4 2, 2 2, 2 0))",
                             "POLYGON ((2 3, 3 3, 3 4, 2 4, 2 3))"),
                           crs = "EPSG:3857")
  # Cells row by row from the top left: blocks 1 and 4.
  area <- terra::rast(atom_grid(x), vals = 0)
  area[c(1, 2, 5, 6, 11, 12, 15, 16)] <- 1
  # A plan made for targets of half as much, evaluated against these.
  lower <- x
  lower$targets$value <- x$targets$value / 2
  made <- plan_multiscale(lower, test_solvers()[[1]], locked_in = c(1, 4))
  expect_identical(made$selected_units, c(1L, 4L))
  forms <- list(
    numbers = list(plan = c(4, 1)),
    names = list(plan = c("block 1", "block 4")),
    factor = list(plan = factor(c("block 4", "block 1"))),
    logical = list(plan = c(TRUE, FALSE, FALSE, TRUE)),
    terra = list(plan = blocks),
    sf = list(plan = sf::st_as_sf(blocks)),
    share = list(plan = with_part, lock_share = 0.5),
    raster = list(plan = area),
    plan = list(plan = made)
  )
  expected <- plan_figures(evaluate_plan(x, c(1, 4)))
  expect_identical(expected$selected_units, c(1L, 4L))
  expect_identical(expected$cost, sum(c(1, 2, 5, 6, 11, 12, 15, 16)))
  for (name in names(forms)) {
    evaluated <- do.call(evaluate_plan, c(list(x), forms[[name]]))
    expect_identical(evaluated$status, "evaluated", label = name)
    expect_equal(plan_figures(evaluated), expected, label = name)
  }
  # A quarter of block 2 inside holds it from a lock_share of 0.25 down.
  expect_identical(evaluate_plan(x, with_part, lock_share = 0.25)$selected_units,
                   c(1L, 2L, 4L))
})

test_that("an evaluated plan's figures are those recounted from its units", {
  boundary <- function(b, reserved, outer_edge) {
    boundary_by_pairs(b, reserved, outer_edge)
  }
  for (seed in 1:25) {
    fuzz_with_seed(seed, {
      inputs <- decision_inputs(base_rows = FALSE)
      n <- length(inputs$atom_costs)
      npu <- inputs$problem$number_of_planning_units
      atoms <- sample.int(n)
      d <- list(protected = atoms[seq_len(sample(0:2, 1))],
                excluded = atoms[n + 1L - seq_len(sample(0:1, 1))],
                protected_cost = sample(c("paid", "free"), 1),
                exclude_share = 1, penalty = sample(c(0, 0.5), 1),
                outer_edge = sample(c(TRUE, FALSE), 1))
      if (seed %% 2 == 0) {
        d$budget <- 10
        d$weights <- sample(1:3, length(inputs$targets$value), TRUE)
      }
      units <- sort(sample.int(npu, sample(0:npu, 1)))
      plan <- do.call(evaluate_plan, c(list(inputs, units), d))

      amounts <- as.matrix(inputs$feature_atom_matrix)
      protected <- seq_len(n) %in% d$protected
      covered <- held_by(inputs, d, units)
      reserved <- covered | protected
      cost <- sum(inputs$atom_costs[covered & !protected]) +
        if (d$protected_cost == "paid") sum(inputs$atom_costs[protected]) else 0
      held <- unname(colSums(amounts[reserved, , drop = FALSE]))
      target <- inputs$targets$value
      sense <- inputs$targets$sense
      shortfall <- ifelse(sense == ">=", pmax(target - held, 0),
                          pmax(held - target, 0))
      edges <- boundary(inputs$boundary, reserved, d$outer_edge)
      soft <- sense == ">=" & target != 0
      objective <- if (is.null(d$budget)) cost else
        sum(d$weights[soft] / target[soft] * shortfall[soft])
      label <- paste("seed", seed)
      expect_identical(plan$selected_units, units, label = label)
      expect_identical(plan$atom_values, as.numeric(covered), label = label)
      expect_equal(plan$cost, cost, label = label)
      expect_equal(plan$boundary, edges, label = label)
      expect_equal(plan$objective, objective + d$penalty * edges,
                   label = label)
      expect_equal(plan$features$held, held, label = label)
      expect_equal(plan$features$shortfall, shortfall, label = label)
      expect_identical(plan$features$met, shortfall == 0, label = label)
      expect_equal(plan$features$relative_shortfall,
                   ifelse(shortfall == 0, 0, shortfall / abs(target)),
                   label = label)
      expect_equal(plan$features$held_protected,
                   unname(colSums(amounts[protected, , drop = FALSE])),
                   label = label)
      expect_true(is.na(plan$bound) && is.na(plan$gap), label = label)
    })
  }
})

test_that("a plan made and the same units evaluated give the same figures", {
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
  solver <- test_solvers()[[1]]
  least <- plan_multiscale(x, solver)
  decision_sets <- list(
    none = list(),
    penalty = list(penalty = 0.5, outer_edge = FALSE),
    protected = list(protected = 1:12, protected_cost = "free"),
    locks = list(locked_in = 3, locked_out = c(5, 6), excluded = c(40, 41),
                 exclude_share = 0.25),
    budget = list(budget = least$cost / 2, weights = c(1, 2, 1, 1),
                  penalty = 0.1),
    largest = list(budget = least$cost / 2, shortfall_objective = "largest")
  )
  for (name in names(decision_sets)) {
    d <- decision_sets[[name]]
    made <- do.call(plan_multiscale, c(list(x, solver), d))
    fields <- c("selected_units", "atom_values", "cost", "boundary",
                "objective", "features", "decisions")
    expect_equal(evaluate_plan(x, made)[fields], made[fields], label = name)
    again <- do.call(evaluate_plan, c(list(x, made$selected_units), d))
    expect_equal(again[fields], made[fields], label = name)
  }
  # A decision given with a plan replaces the plan's own.
  made <- plan_multiscale(x, solver, protected = 1:12)
  free <- evaluate_plan(x, made, protected_cost = "free")
  expect_equal(free$cost, made$cost - sum(x$atom_costs[1:12]))
  expect_identical(free$decisions$protected, 1:12)
})

test_that("targets out of reach and budgets overspent are reported, not refused", {
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
  # Every unit locked out but unit 1, and a budget below its cost: a plan
  # refuses both, an evaluation reports how far the unit falls short.
  others <- setdiff(seq_len(nrow(x$units)), 1)
  evaluated <- evaluate_plan(x, 1, locked_in = 1, locked_out = others,
                             budget = 0)
  expect_identical(evaluated$selected_units, 1L)
  expect_true(evaluated$cost > 0)
  expect_false(all(evaluated$features$met))
  # Existing reserves alone: no unit, what the protected atoms hold.
  reserves <- evaluate_plan(x, integer(0), protected = 1:8)
  expect_equal(reserves$features$held, reserves$features$held_protected)
  expect_equal(reserves$cost, sum(x$atom_costs[1:8]))
})

test_that("plans evaluate_plan() cannot evaluate are refused, naming the unit", {
  skip_if_not_installed("terra")
  x <- evaluation_inputs()
  other <- evaluate_plan(simulate_multiscale_landscape(8, 8, seed = 1),
                         c(2, 20))
  unsolved <- evaluate_plan(x, 1)
  unsolved$status <- "infeasible"
  refusals <- list(
    list(quote(evaluate_plan(x, 5)),
         "plan[1] is 5: units are numbered from 1 to 4."),
    list(quote(evaluate_plan(x, c("block 1", "block 9"))),
         "plan[2] is \"block 9\", which names no planning unit (see x$units$name)."),
    list(quote(evaluate_plan(x, c(TRUE, FALSE))),
         "plan as a logical vector must have one value per planning unit (4), not 2."),
    list(quote(evaluate_plan(x, list(1))),
         "plan must give the units to evaluate as numbers, names, a logical vector over the units, polygons or a raster of the area, or a plan made by plan_multiscale() (got list)."),
    list(quote(evaluate_plan(x, other)),
         "plan: unit 20 is not a unit of x (x has 4 units); was the plan made from other inputs?"),
    list(quote(evaluate_plan(x, unsolved)),
         "plan holds no units to evaluate: its status is \"infeasible\"."),
    list(quote(evaluate_plan(x, 1, solver = solver_glpk())),
         "solver is not a decision evaluate_plan() takes: the plan is evaluated as given, not solved. The decisions are locked_in, locked_out, lock_share, protected, protected_cost, excluded, exclude_share, budget, weights, penalty, boundary, outer_edge, shortfall_objective."),
    list(quote(evaluate_plan(x, 1, 2)),
         "The arguments after plan must be decisions of plan_multiscale() given by name, such as protected = or penalty =."),
    list(quote(evaluate_plan(x, 1:2, locked_out = 2)),
         "plan holds unit 2 (\"block 2\"), which cannot be chosen: locked_out names it."),
    list(quote(evaluate_plan(x, 1:2, excluded = 3)),
         "plan holds unit 2 (\"block 2\"), which cannot be chosen: it covers excluded atoms."),
    list(quote(evaluate_plan(x, 1:2, excluded = 3:4, exclude_share = 0.25)),
         "plan holds unit 2 (\"block 2\"), which cannot be chosen: more than exclude_share (0.25) of its atoms are excluded."),
    list(quote(evaluate_plan(x, 1, locked_in = 3)),
         "plan leaves out unit 3 (\"block 3\"), which must be chosen: locked_in names it.")
  )
  for (refusal in refusals) {
    expect_input_error(eval(refusal[[1]]), refusal[[2]])
  }
})

test_that("an evaluated plan prints, maps and plots as a plan does", {
  skip_if_not_installed("terra")
  x <- evaluation_inputs()
  evaluated <- evaluate_plan(x, 2, protected = 1)
  shown <- capture.output(print(evaluated))
  expect_identical(shown[2], "  status:          evaluated (evaluated, not solved)")
  expect_false(any(grepl("solver:|gap:", shown)))
  # Block 2 (cells 3, 4, 7, 8) and atom 1 hold 5 of the 9.6 cells of
  # habitat, and 1 of the 4.8 of the west.
  expect_true("  shortfall:       2 of 2 targets short: habitat 4.6 (47.9% of its target), west 3.8 (79.2% of its target)" %in% shown)
  expect_identical(as.data.frame(map_selected_units(evaluated))$unit, 2L)
  expect_identical(terra::values(map_covered_atoms(evaluated), mat = FALSE),
                   as.numeric(seq_len(16) %in% c(3, 4, 7, 8)))
  file <- withr::local_tempfile(fileext = ".png")
  plot(evaluated, file = file)
  expect_true(file.size(file) > 0)
})
