# Alternative plans: distinct, each within its gap of the best, and the
# cheapest such sequence, as brute force over every set of units finds it.

test_that("alternative plans are the cheapest distinct unit sets within the gap", {
  set.seed(1919)
  stops <- character(0)
  for (solver in list(solver_highs(gap = 0), solver_glpk())) {
    for (case in seq_len(14)) {
      inputs <- small_unit_inputs()
      brute <- feasible_unit_sets(inputs)
      label <- sprintf("%s, case %d", solver$name, case)
      if (length(brute$costs) == 0L) {
        expect_error(alternative_plans(inputs, solver = solver), class = "quorvel_no_plan",
                     label = label)
        next
      }
      gap <- sample(c(0, 0.1, 0.5), 1)
      portfolio <- alternative_plans(inputs, n = 3, within = gap, solver = solver,
                                     distinct = "units", merge = case %% 2 == 0)
      best <- min(brute$costs)
      limit <- best + gap * abs(best)
      found <- lapply(portfolio$plans, `[[`, "selected_units")
      # Sets that hold none of the plans found before the k-th.
      allowed <- function(k) {
        !vapply(brute$sets, function(s) {
          any(vapply(found[seq_len(k - 1L)], function(f) all(f %in% s), TRUE))
        }, TRUE)
      }
      costs <- vapply(portfolio$plans, function(p) {
        sum(inputs$atom_costs * covered_by_units(inputs, p$selected_units))
      }, numeric(1))
      for (k in seq_along(found)) {
        expect_equal(costs[k], min(brute$costs[allowed(k)]), label = label)
        expect_lte(costs[k], limit + 1e-9)
        expect_true(all(portfolio$plans[[k]]$features$met), label = label)
      }
      left <- brute$costs[allowed(length(found) + 1L)]
      stopped <- if (length(found) == 3L) "n" else if (length(left) == 0L) "none" else "gap"
      expect_identical(portfolio$stopped, stopped, label = label)
      if (stopped == "gap") expect_gt(min(left), limit + 1e-9)
      stops <- c(stops, stopped)

      # Every figure, recounted from the plans' units.
      covered <- vapply(found, function(f) covered_by_units(inputs, f) > 0,
                        logical(length(inputs$atom_costs)))
      covered <- matrix(covered, ncol = length(found))
      expect_equal(portfolio$summary$cost, costs, label = label)
      expect_equal(portfolio$summary$gap_to_best,
                   (costs - costs[1]) / max(abs(costs[1]), 1e-12), label = label)
      expect_identical(portfolio$summary$units, lengths(found), label = label)
      expect_equal(portfolio$summary$covered_atoms, colSums(covered), label = label)
      for (a in seq_along(found)) {
        shares <- vapply(seq_along(found), function(b) {
          union <- sum(covered[, a] | covered[, b])
          if (union == 0) 1 else sum(covered[, a] & covered[, b]) / union
        }, numeric(1))
        expect_equal(unname(portfolio$overlap[a, ]), shares, label = label)
        expect_equal(portfolio$summary$shared_atoms[a],
                     if (length(found) > 1L) mean(shares[-a]) else NA_real_,
                     label = label)
      }
      times <- vapply(seq_len(inputs$problem$number_of_planning_units),
                      function(u) sum(vapply(found, function(f) u %in% f, TRUE)), 1)
      expect_equal(portfolio$unit_frequency$plans, times, label = label)
      expect_equal(portfolio$unit_frequency$frequency, times / length(found),
                   label = label)
      expect_equal(portfolio$atom_frequency$plans, rowSums(covered), label = label)
    }
  }
  expect_setequal(unique(stops), c("n", "gap", "none"))
})

test_that("plans distinct on the ground are the unit-set plans that cover new atoms", {
  set.seed(1921)
  solver <- solver_highs(gap = 0)
  repeats <- 0L
  for (case in seq_len(20)) {
    inputs <- if (case %% 2 == 0) nested_unit_inputs() else small_unit_inputs()
    if (length(feasible_unit_sets(inputs)$costs) == 0L) next
    ground <- alternative_plans(inputs, n = 3, within = 0.5, solver = solver)
    kept <- nrow(ground$summary)
    by_units <- alternative_plans(inputs, n = kept + ground$repeats, within = 0.5,
                                  solver = solver, distinct = "units")
    covers <- lapply(by_units$plans, function(p) which(p$atom_values > 0.5))
    first <- !duplicated(covers)
    expect_identical(lapply(ground$plans, `[[`, "selected_units"),
                     lapply(by_units$plans[first], `[[`, "selected_units"),
                     label = sprintf("case %d", case))
    expect_identical(ground$repeats, sum(!first))
    repeats <- repeats + ground$repeats
  }
  expect_gt(repeats, 0)
})

test_that("alternative plans keep base rows and refuse what cannot be asked", {
  # A base row that allows at most one unit: four single-unit plans, the
  # cheapest first; the row stays in force after the cuts are added.
  inputs <- one_feature_inputs(
    4, atom_costs = c(4, 1, 3, 2), cover_by_atom = list(1L, 2L, 3L, 4L),
    target = 1, row = list(id = "at_most_one", units = 1:4, sense = "<=",
                           rhs = 1)
  )
  portfolio <- alternative_plans(inputs, n = 10, within = 5, solver = solver_highs(gap = 0))
  expect_identical(lapply(portfolio$plans, `[[`, "selected_units"),
                   list(2L, 4L, 3L, 1L))
  expect_identical(portfolio$stopped, "none")
  expect_identical(alternative_plans(inputs, n = 10, within = 1,
                                     solver = solver_highs(gap = 0))$summary$cost,
                   c(1, 2))

  refusals <- list(
    list(quote(alternative_plans(inputs, n = 0)),
         "n must be a whole number of plans of at least 1."),
    list(quote(alternative_plans(inputs, within = -0.1)),
         "within must be a number of at least 0 (0.1 lets a plan cost 10% more than the best)."),
    list(quote(alternative_plans(inputs, within = 1, gap = 1)),
         "gap is the former name of within: give within only.")
  )
  for (refusal in refusals) {
    expect_error(eval(refusal[[1]]), refusal[[2]], fixed = TRUE,
                 class = "quorvel_input_error")
  }
  inputs$targets$value <- 2
  expect_error(alternative_plans(inputs, solver = solver_highs()),
               "There is no plan to compare others with: its solve ended with status \"infeasible\".",
               fixed = TRUE, class = "quorvel_no_plan")
  inputs$targets$value <- 5
  expect_error(alternative_plans(inputs, solver = solver_highs()),
               class = "quorvel_unreachable_targets")
})

test_that("selection frequencies map onto the atoms and units", {
  inputs <- small_spatial_inputs()
  portfolio <- alternative_plans(inputs, n = 3, within = 1, solver = solver_highs(gap = 0))
  raster <- map_selection_frequency(portfolio)
  cells <- terra::values(raster, mat = FALSE)
  expect_equal(cells[inputs$atom_cells], portfolio$atom_frequency$frequency)
  expect_true(all(is.na(cells[-inputs$atom_cells])))
  units <- map_selection_frequency(portfolio, as = "polygons")
  expect_equal(units$frequency, portfolio$unit_frequency$frequency[units$unit])
  if (requireNamespace("sf", quietly = TRUE)) {
    as_sf <- map_selection_frequency(portfolio, as = "sf")
    expect_s3_class(as_sf, "sf")
    expect_equal(as_sf$frequency, units$frequency)
    expect_equal(as_sf$cost, as.data.frame(inputs)$cost[as_sf$unit])
  }

  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(portfolio), portfolio)
  landscape <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 3)
  many <- alternative_plans(landscape, n = 10, within = 1, solver = solver_highs())
  expect_identical(plot(many), many)
  # A simulated landscape is a raster of atoms too.
  cells <- terra::values(map_selection_frequency(many), mat = FALSE)
  expect_equal(cells[landscape$atom_cells], many$atom_frequency$frequency)
  without_grid <- many
  without_grid$inputs$grid <- NULL
  expect_error(map_selection_frequency(without_grid),
               "map_selection_frequency() needs inputs made by spatial_multiscale_inputs() or a simulator: these have no atom grid.",
               fixed = TRUE, class = "quorvel_input_error")
})

test_that("plot() of a portfolio writes the PNG file asked for", {
  portfolio <- alternative_plans(small_spatial_inputs(), n = 3, within = 1,
                                 solver = solver_highs(gap = 0))
  expect_plot_file(portfolio)
  landscape <- simulate_multiscale_landscape(nrow = 6, ncol = 12, seed = 3)
  wide <- alternative_plans(landscape, n = 3, within = 1, solver = solver_highs())
  file <- expect_plot_file(wide)
  # The image has the shape of the wide map beside its legend.
  plot(wide, file = file)
  size <- png_size(file)
  expect_gt(size[["width"]], 1.5 * size[["height"]])
})

# Three units over four atoms of one feature (target 2): units 1 and 3
# hold 1 each for a cost of 1, unit 2 holds 2 for a cost of 10.
three_unit_inputs <- function() {
  one_feature_inputs(3, atom_costs = c(1, 5, 5, 1),
                     cover_by_atom = list(1L, 2L, 2L, 3L), target = 2)
}

test_that("units locked in that alone make the best plan are the only plan", {
  inputs <- three_unit_inputs()
  solver <- solver_highs(gap = 0)
  free <- alternative_plans(inputs, n = 3, within = 10, solver = solver)
  expect_identical(lapply(free$plans, `[[`, "selected_units"), list(c(1L, 3L), 2L))
  # Every plan holds unit 2 once it is locked in, by a decision or by the
  # base problem's lower bound: no other plan is left.
  in_base <- inputs
  in_base$problem$lb[2] <- 1
  cases <- list(list(inputs = inputs, args = list(locked_in = 2L)),
                list(inputs = in_base, args = list()))
  for (case in cases) {
    for (distinct in c("atoms", "units")) {
      portfolio <- do.call(alternative_plans, c(
        list(case$inputs, n = 3, within = 10, solver = solver,
             distinct = distinct), case$args))
      expect_identical(lapply(portfolio$plans, `[[`, "selected_units"), list(2L))
      expect_identical(portfolio$summary$cost, 10)
      expect_identical(portfolio$stopped, "none")
    }
  }
  expect_identical(alternative_plans(inputs, n = 1, within = 10, solver = solver,
                                     locked_in = 2L)$stopped, "n")
})

test_that("the portfolio's tables have every column, and gap still sets within", {
  inputs <- three_unit_inputs()
  solver <- solver_highs(gap = 0)
  portfolio <- alternative_plans(inputs, n = 3, within = 10, solver = solver)
  expect_named(portfolio$summary,
               c("plan", "found", "status", "gap", "cost", "objective",
                 "gap_to_best", "units", "covered_atoms", "shared_atoms"))
  expect_identical(portfolio$summary$objective, portfolio$summary$cost)
  expect_named(portfolio$unit_frequency,
               c("unit", "scale", "block_size", "name", "plans", "frequency"))
  expect_true(all(is.na(portfolio$unit_frequency[c("scale", "block_size", "name")])))

  expect_warning(
    old <- alternative_plans(inputs, n = 3, gap = 1, solver = solver),
    "alternative_plans(gap =) is deprecated: use within = (how much more than the best plan a plan may cost); gap is the solver's gap everywhere else.",
    fixed = TRUE, class = "deprecatedWarning")
  expect_identical(old$summary$cost, 2)
  expect_identical(old$limit, 4)
})

test_that("plans that differ by a share are the cheapest such sequence", {
  solver <- solver_highs(gap = 0)
  set.seed(2525)
  for (case in seq_len(16)) {
    inputs <- small_unit_inputs()
    brute <- feasible_unit_sets(inputs)
    if (length(brute$costs) == 0L) next
    distinct <- c("atoms", "units")[case %% 2 + 1L]
    share <- c(0.25, 0.5, 1)[case %% 3 + 1L]
    label <- sprintf("case %d, %s, differ %s", case, distinct, share)
    portfolio <- alternative_plans(inputs, n = 3, within = 1e6, solver = solver,
                                   distinct = distinct, differ = share,
                                   merge = case %% 4 < 2)
    # What counts of a set of units: the atoms it covers, or the units.
    items <- function(set) {
      if (distinct == "atoms") covered_by_units(inputs, set) > 0 else
        seq_len(inputs$problem$number_of_planning_units) %in% set
    }
    # Sets that hold no plan found before the k-th and differ from each by
    # the share of its items.
    found <- lapply(portfolio$plans[order(portfolio$summary$found)],
                    `[[`, "selected_units")
    allowed <- function(k) rule_allowed_sets(brute, found[seq_len(k - 1L)],
                                             items, share)
    costs <- vapply(found, function(f) {
      sum(inputs$atom_costs * covered_by_units(inputs, f))
    }, numeric(1))
    for (k in seq_along(found)) {
      expect_equal(costs[k], min(brute$costs[allowed(k)]), label = label)
    }
    if (length(found) < 3L) {
      expect_false(any(allowed(length(found) + 1L)), label = label)
    }
    # In order of objective, each with its gap, recounted from its units.
    expect_identical(portfolio$summary$found, order(costs), label = label)
    expect_equal(portfolio$summary$cost, sort(costs), label = label)
    expect_identical(portfolio$summary$gap,
                     vapply(portfolio$plans, `[[`, numeric(1), "gap"),
                     label = label)
  }
})

test_that("differ is checked", {
  inputs <- api_inputs()
  expect_error(alternative_plans(inputs, differ = 1.5),
               "differ must be a number from 0 to 1: the share of an earlier plan's atoms by which each plan must differ from it.",
               fixed = TRUE, class = "quorvel_input_error")
})

# Whether each reported plan differs from every plan found before it by
# the share asked, counted on the plans as they are reported.
expect_reported_rule <- function(portfolio, distinct, share, label = NULL) {
  plans <- portfolio$plans[order(portfolio$summary$found)]
  npu <- portfolio$inputs$problem$number_of_planning_units
  items <- function(p) {
    if (distinct == "atoms") p$atom_values > 0.5 else
      seq_len(npu) %in% p$selected_units
  }
  for (k in seq_along(plans)[-1L]) {
    for (j in seq_len(k - 1L)) {
      apart <- sum(items(plans[[j]]) != items(plans[[k]]))
      expect_gte(apart, ceiling(share * sum(items(plans[[j]])) - 1e-9),
                 label = sprintf("%s, plan %d against plan %d", label, k, j))
    }
  }
}

test_that("plans meet the difference rule as reported, after redundant units go", {
  solver <- solver_highs(gap = 0)
  # Unit 5 covers only atoms that units 1 and 2 cover: the second plan
  # needs it to differ from {1, 2, 4} in 3 units.
  cover <- list(1, c(1, 5), 2, c(2, 5), c(3, 4))
  units <- multiscale_inputs(rep(1, 5), cover, diag(5)[, c(1, 3, 5)],
                             c(1, 1, 1), target_type = "absolute")
  by_units <- alternative_plans(units, n = 2, within = 0, distinct = "units",
                                differ = 1, solver = solver)
  expect_reported_rule(by_units, "units", 1, "units")
  expect_identical(nrow(by_units$summary), 2L)
  # Unit 3 covers only the protected atom 3: the second plan needs it to
  # differ from atoms {1, 2} in 2 atoms.
  atoms <- multiscale_inputs(c(1, 1, 1, 0.5), list(c(1, 2), c(1, 2), 3, 2),
                             matrix(c(1, 0, 0, 0), 4, 1), 1,
                             target_type = "absolute")
  by_atoms <- alternative_plans(atoms, n = 2, within = 1, differ = 1,
                                protected = 3, solver = solver)
  expect_reported_rule(by_atoms, "atoms", 1, "atoms")
  expect_identical(lapply(by_atoms$plans, `[[`, "selected_units"),
                   list(1L, 2:3))
})

test_that("the difference rule holds on the reported plans, against brute force", {
  solver <- solver_highs(gap = 0)
  set.seed(6)
  cases <- 0L
  for (case in seq_len(40)) {
    protected <- if (case %% 2 == 0) sample(5, sample(1:2, 1)) else integer(0)
    inputs <- if (case %% 5 == 0) small_unit_inputs() else
      nested_union_inputs(protected)
    n_atoms <- length(inputs$atom_costs)
    protected <- seq_len(n_atoms) %in% protected
    brute <- protected_unit_sets(inputs, protected)
    if (length(brute$costs) == 0L) next
    distinct <- c("atoms", "units")[(case %/% 2) %% 2 + 1L]
    share <- c(0.5, 1)[(case %/% 4) %% 2 + 1L]
    remove <- case %% 3 != 0
    label <- sprintf("case %d, %s, differ %s, remove_redundant %s", case,
                     distinct, share, remove)
    portfolio <- alternative_plans(inputs, n = 3, within = 1e6, solver = solver,
                                   distinct = distinct, differ = share,
                                   protected = which(protected),
                                   remove_redundant = remove)
    expect_reported_rule(portfolio, distinct, share, label)
    # Each plan is the cheapest set of units that holds no earlier plan's
    # units and meets the rule against each.
    npu <- inputs$problem$number_of_planning_units
    items <- function(set) {
      if (distinct == "atoms") covered_by_units(inputs, set) > 0 else
        seq_len(npu) %in% set
    }
    found <- lapply(portfolio$plans[order(portfolio$summary$found)],
                    `[[`, "selected_units")
    allowed <- function(k) rule_allowed_sets(brute, found[seq_len(k - 1L)],
                                             items, share)
    costs <- portfolio$summary$cost[order(portfolio$summary$found)]
    for (k in seq_along(found)) {
      expect_equal(costs[k], min(brute$costs[allowed(k)]), label = label)
      covered <- covered_by_units(inputs, found[[k]]) > 0
      expect_equal(costs[k], sum(inputs$atom_costs[covered & !protected]) +
                     sum(inputs$atom_costs[protected]), label = label)
    }
    if (length(found) < 3L) {
      left <- brute$costs[allowed(length(found) + 1L)]
      expect_true(all(left > portfolio$limit + 1e-9), label = label)
    }
    cases <- cases + 1L
  }
  expect_gt(cases, 30L)
})

test_that("the total time limit ends the sequence and keeps the plans made", {
  x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 3)
  solver <- solver_highs(gap = 0)
  expect_error(alternative_plans(x, n = 3, within = 1, solver = solver,
                                 total_time_limit = 0),
               "There is no plan to compare others with: the total time limit (total_time_limit) ran out before it was made.",
               fixed = TRUE, class = "quorvel_no_plan")
  expect_error(alternative_plans(x, solver = solver, total_time_limit = NA),
               "total_time_limit must be a number of seconds, at least 0, or Inf (got logical).",
               fixed = TRUE, class = "quorvel_input_error")
  # Readings at 10, 20, 30, ... s: the deadline is 35 s, the best plan is
  # started at 20 s with the 5 s left at 30 s, and at 40 s the time is gone.
  local_stepping_clock(10)
  portfolio <- alternative_plans(x, n = 3, within = 1, solver = solver,
                                 total_time_limit = 25)
  expect_identical(portfolio$stopped, "total_time_limit")
  expect_identical(nrow(portfolio$summary), 1L)
  expect_identical(portfolio$summary$status, "optimal")
  expect_output(print(portfolio), "(the total time limit ran out)", fixed = TRUE)
})

test_that("on a batchtools backend the alternative plans are one job that makes them all", {
  # Each plan used to be a job of its own, waiting in the queue and reading
  # the inputs again: 22 jobs for 5 plans.
  skip_on_cran()
  skip_if_not_installed("future")
  x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 3)
  solver <- solver_highs(gap = 0)
  alone <- alternative_plans(x, n = 3, within = 0.5, solver = solver)
  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old))
  local_batchtools_stand_in()
  # Where each plan is made: in the one worker that runs the whole
  # sequence, or in a worker of its own that has no sequence around it.
  log <- withr::local_tempfile()
  withr::local_options(quorvel.task_hook = function(label) {
    calls <- vapply(sys.calls(), function(call) deparse(call[[1L]])[1L], "")
    cat(label, "\t", Sys.getpid(), "\t", "alternative_sequence" %in% calls, "\n",
        file = log, append = TRUE, sep = "")
  })
  made <- alternative_plans(x, n = 3, within = 0.5, solver = solver)
  seen <- utils::read.delim(log, header = FALSE, quote = "",
                            col.names = c("label", "pid", "in_sequence"))
  expect_identical(seen$label[1:3], sprintf("alternative plan %d", 1:3))
  expect_length(unique(seen$pid), 1L)
  expect_false(seen$pid[1] == Sys.getpid())
  expect_true(all(seen$in_sequence))
  expect_identical(lapply(made$plans, `[[`, "selected_units"),
                   lapply(alone$plans, `[[`, "selected_units"))
  expect_identical(made$summary[names(made$summary) != "runtime"],
                   alone$summary[names(alone$summary) != "runtime"])
  expect_identical(made$inputs, x)
  expect_identical(made$plans[[2]]$inputs, x)

  # The job lost: every plan with it.
  future::plan(future::multisession, workers = 2)
  withr::local_options(quorvel.task_hook = function(label) {
    if (label == "alternative plan 2") tools::pskill(Sys.getpid())
  })
  expect_error(alternative_plans(x, n = 3, within = 0.5, solver = solver),
               paste0("Lost 3 of 3 alternative plans: alternative plan 1, ",
                      "alternative plan 2, alternative plan 3. The job making ",
                      "them all was lost: call alternative_plans() again.\n",
                      "The backend said: "),
               fixed = TRUE, class = "quorvel_lost_work")
})
