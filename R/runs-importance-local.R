# Replacement costs without a whole plan per unit. Without one unit the
# problem is the plan's problem with one column bound changed, so the
# model is merged and built once, and per unit:
#  - the linear relaxation without the unit is solved again from the
#    basis of the plan's relaxation (a handful of dual simplex iterations where a
#    solve from scratch takes thousands). Its value is a lower bound on
#    every plan without the unit, of the very objective the plan
#    minimises: the model is the plan's own.
#  - a plan without the unit is, in turn until one is within the gap: the
#    best plan known with every unit, where it leaves the unit out; the
#    relaxation without the unit rounded; and the best plan known with
#    the unit left out and its neighbourhood (the units sharing atoms with
#    the units that share atoms with it) solved again, every other unit
#    kept. Its objective is an upper bound.
#  - where the two are still further apart than the solver's gap, the
#    solver's search on the whole model without the unit, from the best
#    plan so far, for a few hundred nodes.
# Every step is capped in work (simplex iterations to the end, nodes of
# the search), never in seconds: the same inputs and options give the same
# figures on a loaded laptop and on a cluster. Only the solver's own time
# limit, which the planner sets, bounds a solve in seconds. Solving the
# relaxation again takes a small fraction of a whole plan per unit, and
# the rounded plan is mostly within the gap (measurements in
# bench/README.md).

# What the solves without each unit share, or NULL where they are made
# as whole plans: with a solver other than HiGHS (the warm start needs its
# solver object), with an objective whose ties are broken by later solves
# of other objectives (the budget's), and when the plan's columns in the model do not make
# the plan's objective or break a constraint (a plan made from other
# inputs or arguments). `args` are the arguments of plan_multiscale()
# other than `x`.
local_replacement_setup <- function(x, args, plan,
                                    settings = local_replacement_settings()) {
  solver <- args$solver
  if (!solves_relaxation(solver)) return(NULL)
  merge <- if (is.null(args$merge)) TRUE else args$merge
  # The plan was made from these inputs and arguments: its targets were
  # within reach, and a plan from others is told apart below.
  prepared <- prepare_plan(x, args, merge = merge, differ = args$.differ,
                           refuse_unreachable = FALSE)
  program <- prepared$program
  if (program$maximise || length(prepared$decided$tie_breaks) > 0L) {
    return(NULL)
  }
  layout <- prepared$layout
  incidence <- prepared$incidence
  complete <- prepared$complete
  columns <- complete(plan_columns(program, layout, plan$selected_units,
                                   incidence))
  objective <- sum(columns * program$obj)
  if (!is.null(first_violation(program, columns)) ||
      !isTRUE(near_zero(objective - plan$objective, objective))) {
    return(NULL)
  }
  chosen <- as.integer(plan$selected_units)
  list(program = program, layout = layout, incidence = incidence,
       complete = complete, columns = columns, solved = prepared$solved,
       chosen = chosen,
       unchosen = setdiff(seq_along(layout$units), chosen),
       target = prepared$target, sense = prepared$sense,
       bounds = prepared$bounds,
       neighbours = unit_neighbourhoods(incidence,
                                        settings$largest_neighbourhood),
       freed = neighbourhood_columns(program, layout, incidence),
       solver = solver, settings = settings)
}

# `neighbourhood_nodes`: the most nodes of the search the neighbourhood's
# solve without a unit gets (most end sooner, at the root);
# `search_nodes`: the most nodes the search on the whole model without a
# unit gets; `largest_neighbourhood`: the most units a neighbourhood holds
# (see unit_neighbourhoods()); `units_per_future`: how many units each
# future solves, from one basis.
# The few units that get as far as the search may take it to its time
# limit, and would take most of the time of the whole run (measurements in
# bench/README.md). The search is therefore short, a count of nodes
# rather than of seconds (a count of seconds stops at another node on a
# loaded machine, and the figures with it). A unit not
# within the gap after it is reported with the gap it reached, and
# tightening (see replacement_costs()) solves the units that matter most
# again.
# `repair_nodes`: the most nodes the repair's solve gets (see
# repaired_without(): it frees only the units the plan left out, and
# nearly all end at the root).
local_replacement_settings <- function(neighbourhood_nodes = 1000L,
                                       search_nodes = 200L,
                                       largest_neighbourhood = 150L,
                                       units_per_future = 25L,
                                       repair_nodes = 10000L) {
  list(neighbourhood_nodes = neighbourhood_nodes,
       search_nodes = search_nodes, repair_nodes = repair_nodes,
       largest_neighbourhood = largest_neighbourhood,
       units_per_future = units_per_future)
}

# The options of a HiGHS solve with its search capped at `nodes` nodes (or
# fewer, where the planner asked for fewer with mip_max_nodes).
with_node_cap <- function(options, nodes) {
  asked <- options$extra$mip_max_nodes
  options$extra$mip_max_nodes <- as.integer(min(nodes, asked))
  options
}

# For each unit, the units that share an atom with a unit that shares an
# atom with it: on landscapes of several scales, a fine unit's coarse
# units and the fine units within them, which can stand in for it. Where
# that makes more than `largest` units (around a coarse unit), the units
# that share an atom with it.
unit_neighbourhoods <- function(incidence, largest) {
  overlaps <- methods::as(methods::as(Matrix::crossprod(incidence) > 0,
                                      "generalMatrix"), "CsparseMatrix")
  near <- column_rows(overlaps)
  lapply(near, function(n) {
    wide <- sort(unique(unlist(near[n], use.names = FALSE)))
    if (length(wide) > largest) n else wide
  })
}

# The figures of the solves without each of `units` (one list per unit,
# see local_replacement()), in futures of `units_per_future` units each,
# each solving the relaxation once and then again from its basis per
# unit. `progress` is called once per unit. A unit not started by
# `deadline` (see elapsed_seconds()) is "not_done", without figures.
local_replacements <- function(setup, units, progress, deadline = Inf) {
  size <- setup$settings$units_per_future
  chunks <- split(units, ceiling(seq_along(units) / size))
  run <- function(chunk) {
    if (elapsed_seconds() >= deadline) {
      return(lapply(chunk, function(unit) {
        progress(sprintf("without unit %d", unit))
        not_done_replacement()
      }))
    }
    relaxation <- relaxation_solver(setup$program)
    lapply(chunk, function(unit) {
      figures <- if (elapsed_seconds() < deadline) {
        local_replacement(unit, relaxation, setup)
      } else {
        not_done_replacement()
      }
      progress(sprintf("without unit %d", unit))
      figures
    })
  }
  values <- in_futures(unname(chunks), run)
  # A lost chunk loses each of its units.
  values <- unlist(lapply(seq_along(chunks), function(k) {
    if (is_lost_task(values[[k]])) rep(list(values[[k]]), length(chunks[[k]]))
    else values[[k]]
  }), recursive = FALSE)
  lost_units_or_values(values, unlist(chunks, use.names = FALSE))
}

# The best plan known with every unit (`with`, see shared_plan_figures()):
# its `units` and its `columns` in the model, which are those of a plan
# without any unit it leaves out (the unit's column is 0 in them); NULL
# where the model does not make it.
known_plan <- function(setup, with) {
  columns <- feasible_plan_columns(with$units, setup$program, setup$layout,
                                   setup$incidence, setup$complete)
  if (is.null(columns)) return(NULL)
  list(units = with$units, columns = columns)
}

# The figures of a unit that the time bound of the whole call left
# unsolved.
not_done_replacement <- function() {
  list(status = "not_done", objective = NA_real_, bound = NA_real_,
       runtime = 0, repair_status = "not_done",
       repair_objective = NA_real_, units = NULL)
}

# A HiGHS solver object holding the relaxation of `program` (every column
# continuous), solved once by the dual simplex method (`solver`), and the
# optimal `basis` it ended at: each unit's change of a bound is solved
# again from that basis (see local_replacement()).
relaxation_solver <- function(program) {
  lower_row <- ifelse(program$sense == "<=", -Inf, program$rhs)
  upper_row <- ifelse(program$sense == ">=", Inf, program$rhs)
  model <- highs::highs_model(L = program$obj, lower = program$col_lower,
                              upper = program$col_upper, A = program$A,
                              lhs = lower_row, rhs = upper_row)
  relaxation <- highs::highs_solver(model, highs::highs_control(
    threads = 1L, output_flag = FALSE, log_to_console = FALSE,
    solver = "simplex"
  ))
  relaxation$solve()
  list(solver = relaxation, basis = relaxation$get_basis())
}

# The solve without `unit` (see the top of this file): a list with
# `status` ("optimal" when the plan found is within the solver's gap of
# the relaxation's value, "feasible" when not, "infeasible" when even the
# relaxation has no solution without the unit; NULL when the relaxation
# ended otherwise), `objective` (of the plan found, NA without one),
# `bound` (the relaxation's value), `runtime`, the repair's
# `repair_status` and `repair_objective` (see repaired_without()) and the
# `units` of the best plan found (a start for tightening).
local_replacement <- function(unit, relaxation, setup) {
  started <- elapsed_seconds()
  program <- setup$program
  lower <- program$col_lower[unit]
  upper <- program$col_upper[unit]
  # Every unit starts from the plan's relaxation's basis, not from the
  # basis the unit before left: one bound away from it, and the figures
  # of a unit do not depend on which units were solved before it in the
  # same group.
  basis <- relaxation$basis
  relaxation <- relaxation$solver
  relaxation$set_basis(basis$col_status, basis$row_status)
  relaxation$vbounds(unit, lower, 0)
  on.exit(relaxation$vbounds(unit, lower, upper))
  relaxation$solve()
  status <- highs_status(relaxation$status(), has_plan = TRUE)
  program$col_upper[unit] <- 0
  # No plan at all does without the unit, so no repair of this one does.
  no_plan <- function() {
    list(status = "infeasible", objective = Inf, bound = Inf,
         runtime = elapsed_seconds() - started, repair_status = "infeasible",
         repair_objective = Inf, units = NULL)
  }
  if (status %in% c("infeasible", "infeasible_or_unbounded")) {
    return(no_plan())
  }
  if (status != "optimal") return(NULL)
  bound <- relaxation$info()$objective_function_value
  values <- relaxation$solution()$col_value
  gap <- requested_gap(setup$solver)
  cost <- function(columns) {
    if (is.null(columns)) Inf else sum(columns * program$obj)
  }
  proven <- function(columns) {
    !is.null(columns) && within_gap(cost(columns), bound, gap)
  }
  # The best plan known with every unit, where it leaves this one out, is
  # a plan without it: with it within the gap, nothing more is solved.
  known <- setup$known
  best <- if (!is.null(known) && !unit %in% known$units) known$columns
  # The rounded plan takes hundredths of a second, the neighbourhood's
  # solve a few seconds: it is solved only where the rounded plan is not
  # within the gap.
  if (!proven(best)) {
    best <- cheaper_plan(best, rounded_without(unit, values, program, setup),
                         program)
  }
  if (!proven(best)) {
    best <- cheaper_plan(
      best, neighbourhood_without(unit, values, program, setup), program
    )
  }
  # Still not within the gap (about one unit in eight on the landscape
  # above, the units that cost most to replace): the solver's search on
  # the whole model without the unit, from the best plan so far, for a few
  # hundred nodes.
  if (!proven(best)) {
    searched <- searched_without(program, best, setup)
    if (searched$infeasible) return(no_plan())
    best <- cheaper_plan(best, searched$columns, program)
    bound <- max(bound, searched$bound, na.rm = TRUE)
  }
  objective <- cost(best)
  if (is.infinite(objective)) objective <- NA_real_
  list(status = if (proven(best)) "optimal" else "feasible",
       objective = objective, bound = bound,
       runtime = elapsed_seconds() - started,
       repair_status = "not_made", repair_objective = NA_real_,
       units = if (!is.null(best)) which(best[setup$layout$units] > 0.5))
}

# The figures with the repair (see repaired_without()) of `repair` units
# made, those whose finite upper ends are highest (all, with `repair` at
# least their number), in futures: `repair_status` and `repair_objective`, and
# where the repaired plan is cheaper than the best plan found without the
# unit, it is that plan (its objective, and in `starts`, its units). A
# unit not started by `deadline` keeps "not_made". `with`: the plan's best
# bound (see shared_plan_figures()).
repaired_figures <- function(figures, starts, setup, units, with, repair,
                             gap, deadline = Inf) {
  # No plan does without these units, so no repair does.
  none <- figures$status == "infeasible"
  figures$repair_status[none] <- "infeasible"
  figures$repair_objective[none] <- Inf
  high <- figures$objective - with$bound
  known <- which(is.finite(high) & figures$status != "not_done")
  chosen <- known[order(-high[known])][seq_len(min(length(known), repair))]
  if (length(chosen) == 0L) return(list(figures = figures, starts = starts))
  values <- in_futures(as.list(units[chosen]), function(unit) {
    if (elapsed_seconds() >= deadline) return(NULL)
    program <- setup$program
    program$col_upper[unit] <- 0
    repaired <- repaired_without(unit, program, setup)
    repaired$units <- if (!is.null(repaired$columns)) {
      which(repaired$columns[setup$layout$units] > 0.5)
    }
    repaired$columns <- NULL
    repaired
  })
  values <- lost_units_or_values(values, units[chosen])
  for (k in seq_along(chosen)) {
    repaired <- values[[k]]
    if (is.null(repaired)) next
    row <- chosen[k]
    figures$repair_status[row] <- repaired$status
    figures$repair_objective[row] <- repaired$objective
    cheaper <- is.finite(repaired$objective) &&
      (is.na(figures$objective[row]) ||
         repaired$objective < figures$objective[row])
    if (cheaper) {
      figures$objective[row] <- repaired$objective
      figures$gap[row] <- solve_gap(repaired$objective, figures$bound[row])
      figures$status[row] <- if (!is.na(figures$bound[row]) &&
                                 within_gap(repaired$objective,
                                            figures$bound[row], gap)) {
        "optimal"
      } else {
        "feasible"
      }
      starts[[row]] <- repaired$units
    }
  }
  list(figures = figures, starts = starts)
}

# The cheapest repair of the plan without `unit`: every other unit the
# plan chose kept, `unit` left out (its column bounded to 0 in
# `program`), and only the units the plan left out free to be added. It
# answers "what does dropping this unit cost us?" for this plan, and as
# few columns are free, the solve goes to gap 0 (within `repair_nodes`
# nodes, and the solver's time limit): a list with `status` ("optimal",
# "feasible" when the nodes ran out first, "infeasible" when no units the
# plan left out make up for it, "no_solution"), `objective` (Inf when
# infeasible, NA without a plan) and the plan's `columns` (NULL without).
repaired_without <- function(unit, program, setup) {
  layout <- setup$layout
  free_units <- c(unit, setup$unchosen)
  free <- setup$freed(free_units)
  fixed <- setup$columns
  fixed[free] <- 0
  sub <- neighbourhood_program(program, free,
                               as.numeric(program$A %*% fixed))
  options <- with_node_cap(setup$solver$options, setup$settings$repair_nodes)
  options$gap <- 0
  options$verbose <- FALSE
  # Few free columns: solved in this process (see neighbourhood_without()).
  restore <- options(quorvel.solve_in_child = FALSE)
  on.exit(options(restore), add = TRUE)
  raw <- setup$solver$solve(sub, options, start = NULL)
  if (raw$status %in% c("infeasible", "infeasible_or_unbounded")) {
    return(list(status = "infeasible", objective = Inf, columns = NULL))
  }
  columns <- NULL
  if (raw$status %in% c("optimal", "feasible") && !is.null(raw$columns)) {
    added <- free_units[raw$columns[seq_along(free_units)] > 0.5]
    columns <- feasible_plan_columns(c(setdiff(setup$chosen, unit), added),
                                     program, layout, setup$incidence,
                                     setup$complete)
  }
  if (is.null(columns)) {
    return(list(status = "no_solution", objective = NA_real_,
                columns = NULL))
  }
  list(status = raw$status, objective = sum(columns * program$obj),
       columns = columns)
}

# The solver's search on `program` (the model without a unit) from the
# plan `start` (column values, or NULL), within the solver's gap, for at
# most `search_nodes` nodes (and the solver's time limit): the plan it found,
# remade from its units (NULL when there is none or it breaks a
# constraint), the bound it proved (NA when none), and whether it found
# that no plan does without the unit.
searched_without <- function(program, start, setup) {
  options <- with_node_cap(setup$solver$options,
                           setup$settings$search_nodes)
  raw <- setup$solver$solve(program, options, start = start)
  columns <- NULL
  if (raw$status %in% c("optimal", "feasible") && !is.null(raw$columns)) {
    units <- which(raw$columns[setup$layout$units] > 0.5)
    columns <- feasible_plan_columns(units, program, setup$layout,
                                     setup$incidence, setup$complete)
  }
  list(columns = columns, bound = raw$bound,
       infeasible = raw$status %in% c("infeasible",
                                      "infeasible_or_unbounded"))
}

# The plan rounded from the relaxation's `values` without `unit` (see
# rounded_relaxation()), as column values of `program` (which has the
# unit bounded to 0), or NULL.
rounded_without <- function(unit, values, program, setup) {
  bounds <- setup$bounds
  bounds$available[unit] <- FALSE
  solved <- setup$solved
  rounded <- rounded_relaxation(
    values[setup$layout$units], solved$atom_costs, setup$incidence,
    solved$feature_atom_matrix, setup$target, setup$sense, bounds
  )
  feasible_plan_columns(rounded, program, setup$layout, setup$incidence,
                        setup$complete)
}

# The plan without `unit`: the units of its neighbourhood and those the
# relaxation without it (`values`) leaves fractional chosen again, every
# other unit as the best plan known with every unit has it, as column values of `program` (which has
# the unit bounded to 0), or NULL when the solve finds none in its nodes.
# On the landscape above, with the fractional units the plan comes
# within the gap for 5 of 7 units whose rounded plan did not, against 2
# of 7 with the neighbourhood alone.
neighbourhood_without <- function(unit, values, program, setup) {
  layout <- setup$layout
  unit_values <- values[layout$units]
  fractional <- which(unit_values > 1e-6 & unit_values < 1 - 1e-6)
  free_units <- sort(union(setup$neighbours[[unit]], fractional))
  free <- setup$freed(free_units)
  # Around the best plan known with every unit, the cheapest to start from
  # (it holds the unit: see local_replacement()), else the plan.
  around <- if (is.null(setup$known)) setup$columns else setup$known$columns
  fixed <- around
  fixed[free] <- 0
  sub <- neighbourhood_program(program, free,
                               as.numeric(program$A %*% fixed))
  options <- with_node_cap(setup$solver$options,
                           setup$settings$neighbourhood_nodes)
  asked <- options$gap
  options$gap <- min(asked, 1e-4)
  # The relative gap is of the neighbourhood's own cost, a small part of
  # the plan's: within the tight gap of the plan's whole cost is as close
  # as the intervals need (see tight_gap()), and ends the search sooner.
  options$extra$mip_abs_gap <- tight_gap(asked) *
    abs(sum(setup$columns * program$obj))
  options$verbose <- FALSE
  # A neighbourhood of at most a few hundred units, searched for a capped
  # number of nodes, is solved in a second or two: it stays in this
  # process (see solve_in_child()), and an interrupt waits no longer.
  restore <- options(quorvel.solve_in_child = FALSE)
  on.exit(options(restore), add = TRUE)
  raw <- setup$solver$solve(sub, options, start = NULL)
  if (!raw$status %in% c("optimal", "feasible") || is.null(raw$columns)) {
    return(NULL)
  }
  chosen <- free_units[raw$columns[seq_along(free_units)] > 0.5]
  kept <- setdiff(which(around[layout$units] > 0.5), free_units)
  feasible_plan_columns(c(kept, chosen), program, layout, setup$incidence,
                        setup$complete)
}
