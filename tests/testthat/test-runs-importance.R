# Replacement costs against brute-force re-solves, and the quick ranking
# recounted from the plan.

test_that("replacement costs equal the brute-force optimum without each unit", {
  set.seed(1920)
  seen <- numeric(0)
  seen_repairs <- numeric(0)
  for (case in seq_len(20)) {
    inputs <- small_unit_inputs()
    brute <- feasible_unit_sets(inputs)
    if (length(brute$costs) == 0L) next
    label <- sprintf("case %d", case)
    importance <- replacement_costs(inputs, solver_highs(gap = 0),
                                    merge = case %% 2 == 0)
    best <- min(brute$costs)
    expect_equal(importance$objective, best, label = label)
    units <- importance$plan$selected_units
    expect_identical(importance$units$unit, units, label = label)
    expected <- vapply(units, function(u) {
      without <- !vapply(brute$sets, function(s) u %in% s, TRUE)
      if (any(without)) min(brute$costs[without]) else Inf
    }, numeric(1))
    expect_equal(importance$units$objective_without, expected, label = label)
    expect_equal(importance$units$replacement_cost, expected - best, label = label)
    # The bounds without each unit hold too: the interval holds the exact
    # figure.
    expect_true(all(importance$units$replacement_low <= expected - best + 1e-9 &
                      importance$units$replacement_high >= expected - best - 1e-9),
                label = label)
    expect_identical(importance$units$status == "infeasible", expected == Inf,
                     label = label)
    # The repair cost: the cheapest set that keeps every other chosen unit
    # and leaves this one out, less the plan's cost.
    repaired <- vapply(units, function(u) {
      kept <- setdiff(units, u)
      mends <- vapply(brute$sets, function(s) {
        !(u %in% s) && all(kept %in% s)
      }, TRUE)
      if (any(mends)) min(brute$costs[mends]) else Inf
    }, numeric(1))
    expect_equal(importance$units$repair_cost, repaired - best, label = label)
    expect_identical(importance$units$repair_status,
                     c("optimal", "infeasible")[1L + (repaired == Inf)],
                     label = label)
    seen_repairs <- c(seen_repairs, repaired - expected)

    # The quick ranking, recounted unit by unit: the amounts on the atoms
    # only this unit covers, relative to each target to reach.
    amounts <- as.matrix(inputs$feature_atom_matrix)
    needed <- inputs$targets$sense == ">=" & inputs$targets$value > 0
    shares <- vapply(units, function(u) {
      own <- vapply(inputs$cover_by_atom, function(v) {
        u %in% v && !any(setdiff(units, u) %in% v)
      }, TRUE)
      held <- colSums(amounts[own, , drop = FALSE])
      if (!any(needed)) return(0)
      mean(pmin(held[needed] / inputs$targets$value[needed], 1))
    }, numeric(1))
    expect_equal(importance$units$alone_share, shares, label = label)
    expect_identical(importance$units$quick_rank,
                     as.integer(rank(-shares, ties.method = "min")), label = label)
    seen <- c(seen, expected - best)
  }
  expect_true(any(seen == Inf) && any(is.finite(seen) & seen > 0))
  # Repairing this plan costs more than the best plan without the unit for
  # some units: the two figures differ.
  expect_true(any(is.finite(seen_repairs) & seen_repairs > 0))
})

test_that("a unit locked in by its bounds cannot be replaced, and a plan given is scored", {
  # Two units each holding the whole target; unit 1 is locked in.
  inputs <- one_feature_inputs(2, atom_costs = c(5, 1),
                               cover_by_atom = list(1L, 2L), target = 1)
  # Any lower bound above 0 makes a binary unit 1, not only a bound of 1.
  for (lower in c(1, 0.3)) {
    inputs$problem$lb <- c(lower, 0)
    importance <- replacement_costs(inputs, solver_highs(gap = 0))
    expect_identical(importance$units$unit, 1L)
    expect_identical(importance$units$replacement_cost, Inf)
    expect_identical(importance$units$status, "locked_in")
  }

  inputs$problem$lb <- c(0, 0)
  plan <- plan_multiscale(inputs, solver_highs(gap = 0))
  given <- replacement_costs(inputs, solver_highs(gap = 0), plan = plan)
  expect_identical(given$plan, plan)
  expect_equal(given$units$replacement_cost, 4)
  chosen <- replacement_costs(inputs, solver_highs(gap = 0), plan = plan,
                              units = plan$selected_units)
  expect_identical(chosen$units$replacement_cost, given$units$replacement_cost)
  expect_error(replacement_costs(inputs, plan = plan, units = 1),
               "units must be units the plan chose: unit 1 is not one of them.",
               fixed = TRUE, class = "quorvel_input_error")
  expect_error(replacement_costs(inputs, plan = list()),
               "plan must be a plan made by plan_multiscale() from x (got list).",
               fixed = TRUE, class = "quorvel_input_error")
  # A plan evaluated is not the optimum the costs are measured against.
  expect_error(replacement_costs(inputs, plan = evaluate_plan(inputs, 2)),
               paste0("plan was evaluated, not solved: replacement costs are ",
                      "measured against a plan made by plan_multiscale(); ",
                      "give one, or leave plan NULL to make it."),
               fixed = TRUE, class = "quorvel_input_error")
})

test_that("replacement costs map onto the atoms of the chosen units", {
  inputs <- small_spatial_inputs(targets = 0.75)
  importance <- replacement_costs(inputs, solver_highs(gap = 0))
  cells <- terra::values(map_replacement_costs(importance), mat = FALSE)
  atoms <- cells[inputs$atom_cells]
  for (a in seq_along(inputs$cover_by_atom)) {
    chosen <- intersect(inputs$cover_by_atom[[a]], importance$units$unit)
    expected <- if (length(chosen) == 0L) NA_real_ else
      max(importance$units$replacement_cost[match(chosen, importance$units$unit)])
    expect_identical(atoms[a], expected)
  }
  units <- map_replacement_costs(importance, as = "polygons")
  expect_setequal(units$unit, importance$units$unit)
  expect_equal(units$replacement_cost,
               importance$units$replacement_cost[match(units$unit, importance$units$unit)])
  for (column in c("replacement_low", "replacement_high", "holds_zero")) {
    expect_identical(units[[column, drop = TRUE]],
                     importance$units[[column]][match(units$unit, importance$units$unit)])
  }
  if (requireNamespace("sf", quietly = TRUE)) {
    as_sf <- map_replacement_costs(importance, as = "sf")
    expect_s3_class(as_sf, "sf")
    expect_equal(as_sf$replacement_cost, units$replacement_cost)
    expect_equal(as_sf$cost, as.data.frame(inputs)$cost[as_sf$unit])
  }

  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(importance), importance)
  landscape <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 3)
  grid_importance <- replacement_costs(landscape, solver_highs())
  expect_identical(plot(grid_importance), grid_importance)
})

test_that("the map of replacement costs tells unscored chosen units and excluded atoms apart, with no class below 0", {
  # Units 1 to 6 cover atoms {1, 2}, 3, 4, 5, 6 and 7; the plan chose units
  # 1 to 5 and left out atom 2, excluded. Unit 1 may cost nothing to
  # replace (its interval holds 0), unit 2 cannot be replaced, unit 3
  # costs 3 more, unit 4 got no answer, unit 5 was not scored.
  x <- simulate_multiscale_landscape(nrow = 7, ncol = 1, seed = 1)
  x$cover_by_atom <- list(1L, 1L, 2L, 3L, 4L, 5L, 6L)
  plan <- structure(list(selected_units = 1:5,
                         atom_values = c(1, 0, 1, 1, 1, 1, 0), inputs = x,
                         decisions = list(excluded = 2L)),
                    class = "multiscale_solution")
  importance <- structure(list(
    units = data.frame(unit = 1:4, replacement_cost = c(0.4, Inf, 3, NA),
                       holds_zero = c(TRUE, FALSE, FALSE, NA)),
    plan = plan, objective = 1), class = "multiscale_importance")
  map <- Quorvel:::replacement_cost_classes(importance)
  expect_identical(map$labels[map$classes],
                   c("may be 0 (cannot tell from 0)", "excluded", "cannot be replaced", "2 to 3",
                     "no answer in time", "chosen, not scored", "not chosen"))
  expect_identical(Quorvel:::atom_replacement_costs(importance),
                   c(0, NA, Inf, 3, NA, NA, NA))
  # The map of classes holds the same classes, labels and colours.
  skip_if_not_installed("terra")
  classes <- map_replacement_costs(importance, as = "classes")
  shown <- terra::values(classes, mat = FALSE)[x$atom_cells]
  expect_identical(terra::levels(classes)[[1L]]$class[shown],
                   map$labels[map$classes])
  colours <- terra::coltab(classes)[[1L]]
  expect_equal(as.matrix(colours[shown, c("red", "green", "blue")]),
                   t(grDevices::col2rgb(map$colours[map$classes])),
                   ignore_attr = TRUE)
})

test_that("a unit whose absence breaks a base row with the locks cannot be replaced", {
  # A base row asks for unit 1 or unit 2, and unit 2 is locked out: no plan
  # does without unit 1. Units 3 and 4 each hold the rest of the target,
  # unit 3 for less.
  inputs <- one_feature_inputs(
    4, atom_costs = c(1, 1, 2, 5), cover_by_atom = list(1L, 2L, 3L, 4L),
    target = 2, row = list(id = "one_of_two", units = 1:2, sense = ">=",
                           rhs = 1)
  )
  importance <- replacement_costs(inputs, solver_highs(gap = 0), locked_out = 2)
  expect_identical(importance$plan$selected_units, c(1L, 3L))
  expect_identical(importance$units$replacement_cost, c(Inf, 3))
  expect_identical(importance$units$status, c("infeasible", "optimal"))
  expect_named(importance$units,
               c("unit", "scale", "block_size", "name", "replacement_cost",
                 "replacement_low", "replacement_high", "holds_zero",
                 "repair_cost", "repair_status", "objective_without", "bound_without", "status", "gap",
                 "runtime", "alone_share", "quick_rank"))
  expect_identical(importance$units$replacement_low, c(Inf, 3))
  expect_identical(importance$units$replacement_high, c(Inf, 3))
  expect_identical(importance$units$holds_zero, c(FALSE, FALSE))
  # Nothing the plan left out stands in for unit 1; unit 4 does for unit 3.
  expect_identical(importance$units$repair_cost, c(Inf, 3))
  expect_identical(importance$units$repair_status, c("infeasible", "optimal"))
})

test_that("plot() of replacement costs writes the PNG file asked for", {
  importance <- replacement_costs(small_spatial_inputs(targets = 0.75),
                                  solver_highs(gap = 0))
  expect_plot_file(importance)
  landscape <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 3)
  expect_plot_file(replacement_costs(landscape, solver_highs()))
})

test_that("replacement costs at a gap are intervals from the bounds, holding the exact one, and tightening narrows them", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 1)
  loose <- replacement_costs(x, solver_highs(gap = 0.05), tighten = 0)
  units <- loose$units
  plan <- loose$plan
  # Recounted from the figures returned: the bound without the unit less
  # the plan's objective (never below 0), the objective without it less
  # the plan's bound.
  expect_equal(units$replacement_low,
               pmax(0, units$bound_without - plan$objective))
  expect_equal(units$replacement_high, units$objective_without - plan$bound)
  # Without tightening the plan is not proven any further.
  expect_identical(loose$bound, plan$bound)
  expect_identical(loose$best_objective, plan$objective)
  expect_identical(units$holds_zero, units$replacement_low == 0)
  expect_equal(units$replacement_cost,
               pmax(0, units$objective_without - plan$objective))
  expect_true(any(units$holds_zero) && !all(units$holds_zero))
  # The exact replacement costs, from solves at gap 0, lie in the intervals.
  exact <- solver_highs(gap = 0)
  optimum <- plan_multiscale(x, exact)$objective
  truth <- vapply(units$unit, function(unit) {
    plan_multiscale(x, exact, locked_out = unit)$objective - optimum
  }, numeric(1))
  slack <- 1e-6 * plan$objective
  expect_true(all(truth >= units$replacement_low - slack))
  expect_true(all(truth <= units$replacement_high + slack))

  # Re-solving the widest of the highest intervals with a tenth of the gap
  # narrows them, and they still hold the exact figures.
  tightened <- replacement_costs(x, solver_highs(gap = 0.05), plan = plan,
                                 tighten = 5)
  tight <- tightened$units
  width <- units$replacement_high - units$replacement_low
  tight_width <- tight$replacement_high - tight$replacement_low
  expect_true(all(tight_width <= width + slack))
  expect_gte(sum(tight_width < width - slack), 1)
  expect_true(all(truth >= tight$replacement_low - slack))
  expect_true(all(truth <= tight$replacement_high + slack))
  # The plan's problem proven once more for every unit: the intervals are
  # recounted from that bound and the best plan with every unit.
  expect_true(tightened$bound >= plan$bound - slack &&
                tightened$bound <= optimum + slack)
  expect_true(tightened$best_objective <= plan$objective + slack &&
                tightened$best_objective >= optimum - slack)
  expect_equal(tight$replacement_low,
               pmax(0, tight$bound_without - tightened$best_objective))
  expect_equal(tight$replacement_high,
               pmax(tight$replacement_low,
                    tight$objective_without - tightened$bound))
  # Solving the highest again in rounds, as others move up: the three
  # highest intervals are each within twice the tight gap, a
  # ten-thousandth of the objective a side.
  top <- order(-tight$replacement_high)[1:3]
  expect_true(all(tight$replacement_high[top] - tight$replacement_low[top] <=
                    2e-4 * plan$objective + slack))
  expect_error(replacement_costs(x, plan = plan, tighten = -1),
               "tighten must be a whole number of units, at least 0 (got -1).",
               fixed = TRUE, class = "quorvel_input_error")
})

test_that("replacement costs hold the exact figure with the planning decisions", {
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 3)
  least <- plan_multiscale(x, solver_highs(gap = 0))$cost
  cases <- list(
    locks = list(locked_in = 1, locked_out = 5:6, protected = 1:10),
    excluded = list(excluded = c(7, 40), exclude_share = 0.25),
    penalty = list(penalty = 0.5),
    budget = list(budget = least / 2)
  )
  exact <- solver_highs(gap = 0)
  for (name in names(cases)) {
    args <- cases[[name]]
    importance <- do.call(replacement_costs,
                          c(list(x, solver_highs(gap = 0.05)), args,
                            tighten = 0))
    units <- importance$units
    optimum <- do.call(plan_multiscale, c(list(x, exact), args))$objective
    truth <- vapply(units$unit, function(unit) {
      without <- x
      without$problem <- Quorvel:::with_unit_locked_out(x$problem, unit)
      tryCatch(do.call(plan_multiscale, c(list(without, exact), args))$objective,
               quorvel_unreachable_targets = function(e) Inf,
               quorvel_decision_conflict = function(e) Inf)
    }, numeric(1)) - optimum
    slack <- 1e-6 * max(1, abs(optimum))
    expect_true(all(truth >= units$replacement_low - slack), label = name)
    expect_true(all(truth <= units$replacement_high + slack), label = name)
    # The repair, planned whole at gap 0 with the decisions: the plan's
    # other units locked in too, the unit locked out too.
    if (name == "budget") {
      expect_identical(unique(units$repair_status), "not_made")
      next
    }
    chosen <- importance$plan$selected_units
    mended <- vapply(units$unit, function(unit) {
      mend <- args
      mend$locked_in <- c(args$locked_in, setdiff(chosen, unit))
      mend$locked_out <- c(args$locked_out, unit)
      tryCatch(do.call(plan_multiscale, c(list(x, exact), mend))$objective,
               quorvel_unreachable_targets = function(e) Inf,
               quorvel_decision_conflict = function(e) Inf)
    }, numeric(1))
    expect_equal(units$repair_cost, mended - importance$objective,
                 tolerance = 1e-6, label = name)
  }
})

test_that("a plan above its bound shows no negative replacement cost, in print or on the map", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 1)
  plan <- plan_multiscale(x, solver_highs(gap = 0))
  # A plan found within a gap costs more than the optimum, its bound:
  # units whose exact replacement cost is below the excess would come out
  # below 0.
  excess <- 3
  plan$objective <- plan$objective + excess
  importance <- replacement_costs(x, solver_highs(gap = 0), plan = plan)
  units <- importance$units
  exact <- units$objective_without - (plan$objective - excess)
  expect_true(any(exact < excess) && any(exact > excess))
  expect_equal(units$replacement_low, pmax(0, exact - excess))
  expect_equal(units$replacement_high, exact)
  expect_identical(units$holds_zero, exact <= excess)
  expect_equal(units$replacement_cost, pmax(0, exact - excess))

  printed <- capture.output(print(importance))
  expect_false(any(grepl("-[0-9]", printed)))
  for (unit in units$unit[units$holds_zero]) {
    expect_true(any(grepl(sprintf("^ *%d +[0-9]+ +0 to ", unit), printed)))
  }
  values <- Quorvel:::atom_replacement_costs(importance)
  expect_true(all(values >= 0, na.rm = TRUE))
  zero_units <- units$unit[units$holds_zero]
  only_zero <- vapply(x$cover_by_atom, function(v) {
    chosen <- intersect(v, units$unit)
    length(chosen) > 0L && all(chosen %in% zero_units)
  }, logical(1))
  expect_identical(which(values == 0), which(only_zero))
})

test_that("a replacement cost that differs from 0 by rounding alone is 0 and holds 0", {
  # Unit 1 covers atoms of 0.1 and 0.2, unit 2 one atom of 0.3: either
  # alone holds the target, so neither costs anything to replace, though
  # 0.1 + 0.2 is not 0.3 in doubles.
  x <- multiscale_inputs(c(0.1, 0.2, 0.3), list(1, 1, 2),
                         matrix(c(0.5, 0.5, 1), 3, 1), 1,
                         target_type = "absolute")
  importance <- replacement_costs(x, solver = solver_highs(gap = 0))
  units <- importance$units
  expect_identical(units$replacement_cost, 0)
  expect_identical(units$replacement_low, 0)
  expect_identical(units$replacement_high, 0)
  expect_true(units$holds_zero)
  printed <- capture.output(print(importance))
  expect_true(any(grepl("0 to 0", printed, fixed = TRUE)))
  expect_false(any(grepl("e-17", printed, fixed = TRUE)))
})

test_that("replacement costs are the same on a machine ten thousand times slower", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 1)
  figures <- function(importance) {
    importance$units[setdiff(names(importance$units), "runtime")]
  }
  solver <- solver_highs(gap = 0.05, time_limit = Inf)
  fast <- replacement_costs(x, solver, tighten = 3)
  # On the slow machine every reading of the clock is 1000 s after the one
  # before, and every solve gets a ten-thousandth of the work per second
  # of its time limit: any step capped in seconds stops elsewhere.
  slow_solver <- solver
  solve <- solver$solve
  slow_solver$solve <- function(program, options, start = NULL) {
    options$time_limit <- options$time_limit / 1e4
    solve(program, options, start)
  }
  now <- 0
  local_mocked_bindings(elapsed_seconds = function() {
    now <<- now + 1000
    now
  })
  slow <- replacement_costs(x, slow_solver, tighten = 3)
  expect_identical(figures(slow), figures(fast))
  expect_identical(slow$objective, fast$objective)
  expect_gt(now, 1e4)
})

test_that("a bound on the whole call reports the units it left as not done, and the figures of those done as without it", {
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
  solvers <- list(local = solver_highs(gap = 0, time_limit = Inf))
  if (requireNamespace("Rglpk", quietly = TRUE)) {
    solvers$whole <- solver_glpk(gap = 0, time_limit = Inf)
  }
  figures <- c("replacement_cost", "replacement_low", "replacement_high",
               "holds_zero", "objective_without", "bound_without", "status",
               "gap")
  for (name in names(solvers)) {
    solver <- solvers[[name]]
    full <- replacement_costs(x, solver)
    plan <- full$plan
    none <- replacement_costs(x, solver, plan = plan, total_time_limit = 0)
    expect_identical(none$units$unit, full$units$unit, label = name)
    expect_identical(unique(none$units$status), "not_done", label = name)
    expect_true(all(is.na(none$units[setdiff(figures, "status")])),
                label = name)

    # A clock that moves one second per reading: the call without a bound
    # reads it `readings` times, and one bounded by half of that stops
    # half-way.
    now <- 0
    local_mocked_bindings(elapsed_seconds = function() {
      now <<- now + 1
      now
    })
    replacement_costs(x, solver, plan = plan)
    readings <- now
    half <- replacement_costs(x, solver, plan = plan,
                              total_time_limit = readings / 2)$units
    done <- half$status != "not_done"
    expect_true(any(done) && !all(done), label = name)
    expect_identical(half[done, figures], full$units[done, figures],
                     label = name)
    expect_true(all(is.na(half$replacement_cost[!done])), label = name)
  }
  expect_error(replacement_costs(x, plan = plan, total_time_limit = -1),
               "total_time_limit must be a number of seconds, at least 0, or Inf (got -1).",
               fixed = TRUE, class = "quorvel_input_error")
})

test_that("the repair cost is the cheapest mend of the plan without the unit, at any gap", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 1)
  importance <- replacement_costs(x, solver_highs(gap = 0.05), tighten = 0)
  plan <- importance$plan
  units <- importance$units
  exact <- solver_highs(gap = 0)
  # Each mend planned whole at gap 0: every other chosen unit locked in,
  # the unit locked out.
  mended <- vapply(units$unit, function(unit) {
    plan_multiscale(x, exact, locked_in = setdiff(plan$selected_units, unit),
                    locked_out = unit)$objective
  }, numeric(1))
  expect_equal(units$repair_cost, mended - plan$objective)
  expect_identical(unique(units$repair_status), "optimal")
  # A mend of this plan is a plan without the unit: never cheaper than the
  # best one found.
  expect_true(all(units$objective_without <= mended + 1e-9))
  # The repair costs tell the units apart where the intervals do not.
  expect_gt(length(unique(round(units$repair_cost[units$holds_zero], 6))), 1)

  # `repair` units get one: those whose upper ends are highest after the
  # first pass, so the highest of all.
  two <- replacement_costs(x, solver_highs(gap = 0.05), plan = plan,
                           tighten = 0, repair = 2)$units
  made <- two$repair_status != "not_made"
  expect_identical(sum(made), 2L)
  expect_true(min(two$replacement_high[made]) >=
                max(two$replacement_high[!made]))
  expect_equal(two$repair_cost[made], units$repair_cost[made])
  expect_true(all(is.na(two$repair_cost[!made])))
  none <- replacement_costs(x, solver_highs(gap = 0.05), plan = plan,
                            tighten = 0, repair = 0)$units
  expect_identical(unique(none$repair_status), "not_made")
  expect_error(replacement_costs(x, plan = plan, repair = -1),
               "repair must be a whole number of units, at least 0, or Inf (got -1).",
               fixed = TRUE, class = "quorvel_input_error")

  # Where the model is not solved unit by unit (GLPK), no repair is made.
  skip_if_not_installed("Rglpk")
  whole <- replacement_costs(x, solver_glpk(gap = 0.05), plan = plan,
                             units = units$unit[1:2])
  expect_identical(whole$units$repair_cost, c(NA_real_, NA_real_))
  expect_identical(whole$units$repair_status, c("not_made", "not_made"))
})

test_that("print() shows the units that may cost most, says what the rest and \"may be 0\" are, and recounts them from the table", {
  x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 1)
  importance <- replacement_costs(x, solver_highs(gap = 0.05), tighten = 0)
  units <- importance$units
  printed <- capture.output(print(importance, n = 3))
  ranked <- units[order(-units$replacement_high, -units$replacement_low), ]
  rows <- grep("^ +[0-9]+ +[0-9]+ ", printed, value = TRUE)
  expect_length(rows, 3)
  shown <- as.integer(sub("^ +([0-9]+) .*", "\\1", rows))
  expect_identical(shown, ranked$unit[1:3])
  for (k in 1:3) {
    expect_match(rows[k], paste(Quorvel:::format_figure(ranked$replacement_low[k]),
                                "to",
                                Quorvel:::format_figure(ranked$replacement_high[k])),
                 fixed = TRUE)
    expect_match(rows[k], Quorvel:::format_figure(ranked$repair_cost[k]),
                 fixed = TRUE)
  }
  expect_true(any(grepl(sprintf(
    "... and %d more units, each at most %s: all are in x$units",
    nrow(units) - 3, Quorvel:::format_figure(ranked$replacement_high[4])),
    printed, fixed = TRUE)))
  expect_true(any(grepl(sprintf("may be 0 within the solvers' gaps: %d",
                                sum(units$holds_zero)), printed, fixed = TRUE)))
  expect_true(any(grepl("the solves cannot tell the unit from one that costs nothing to replace",
                        printed, fixed = TRUE)))
  # All of them by default when there are no more than ten.
  expect_length(grep("^ +[0-9]+ +[0-9]+ ", capture.output(print(importance)),
                     value = TRUE), nrow(units))
})

test_that("the map of repair costs holds each atom's largest repair cost, its classes with no doubt of 0", {
  inputs <- small_spatial_inputs(targets = 0.75)
  importance <- replacement_costs(inputs, solver_highs(gap = 0))
  units <- importance$units
  raster <- map_replacement_costs(importance, value = "repair_cost")
  expect_identical(names(raster), "repair_cost")
  atoms <- terra::values(raster, mat = FALSE)[inputs$atom_cells]
  for (a in seq_along(inputs$cover_by_atom)) {
    chosen <- intersect(inputs$cover_by_atom[[a]], units$unit)
    expected <- if (length(chosen) == 0L) NA_real_ else
      max(units$repair_cost[match(chosen, units$unit)])
    expect_identical(atoms[a], expected)
  }
  polygons <- map_replacement_costs(importance, as = "polygons")
  expect_equal(polygons$repair_cost,
               units$repair_cost[match(polygons$unit, units$unit)])
  map <- Quorvel:::replacement_cost_classes(importance, "repair_cost")
  expect_false("may be 0 (cannot tell from 0)" %in% map$labels)
  expect_identical(map$labels[4], "nothing or less")
  expect_error(map_replacement_costs(importance, value = "cost"),
               class = "quorvel_input_error")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(importance, value = "repair_cost"), importance)
})

test_that("a plan found without one unit serves every unit it leaves out", {
  # The plans found without units 1, 2 and 3, and the best plan with every
  # unit; unit 4's solve found no plan, and unit 6's said nothing (to be
  # planned whole).
  figures <- data.frame(status = c("optimal", "feasible", "feasible",
                                   "feasible", "no_solution"),
                        objective = c(10, 14, 12, NA, NA),
                        bound = c(10, 9, 9, NA, NA), gap = NA_real_,
                        stringsAsFactors = FALSE)
  starts <- list(c(2L, 3L), c(1L, 3L, 4L), c(1L, 4L), NULL, NULL)
  with <- list(objective = 9, bound = 8, units = c(1L, 2L, 5L))
  pooled <- Quorvel:::pooled_figures(figures, starts, c(1:4, 6L), with,
                                     gap = 0.2)
  got <- pooled$figures
  # Unit 1 keeps its own plan (every cheaper one holds it); unit 2 gets
  # the plan found without unit 3, which leaves it out too; unit 3 and
  # unit 4 the best plan with every unit, which leaves both out.
  expect_identical(got$objective, c(10, 12, 9, 9, NA))
  expect_identical(pooled$starts, list(c(2L, 3L), c(1L, 4L), c(1L, 2L, 5L),
                                       c(1L, 2L, 5L), NULL))
  # Recounted against each unit's bound at the gap of 20%; a unit with
  # no bound has a plan, not a proof.
  expect_identical(got$status, c("optimal", "feasible", "optimal",
                                 "feasible", "no_solution"))
  expect_equal(got$gap[2:3], c(0.25, 0))
  expect_identical(got$gap[4], NA_real_)
})
