#' Replacement costs: how much each chosen unit matters
#'
#' The replacement cost of a chosen unit is the rise in the optimal cost
#' when that unit may not be chosen: the problem is solved again with the
#' unit locked out (its column's upper bound set to 0) and the new optimum
#' compared with the plan's. "Cost" is the objective the plans minimise:
#' the cost of the covered atoms, unless a compactness penalty or a budget
#' (arguments of [plan_multiscale()]) makes it cost plus penalised
#' boundary, or the weighted shortfall. It is `Inf` when no plan meets the
#' targets without the unit (or none keeps to the planning decisions
#' without it: a base row that the locks and the unit's absence break
#' together, say), and `NA` when the solve stopped (at its time limit)
#' without a plan.
#'
#' **What the solves prove.** Each solve stops within the solver's gap, so
#' both optima are only known between a bound and a plan's objective: the
#' replacement cost lies between `replacement_low` (the bound without the
#' unit less the best objective known with every unit, `best_objective`)
#' and `replacement_high` (the objective without the unit less the bound
#' proven with every unit, `bound`). An interval is thus at least as wide
#' as the plan's own gap, which is why the plan's problem is proven once
#' more, to a tight gap, for every unit (see "Tightening"). The
#' replacement cost is never below 0 (leaving a unit out never makes the
#' optimum cheaper), so `replacement_low` is at least 0 (a difference
#' within 1e-9 of the objective, rounding, is 0); where it is 0
#' (`holds_zero`, "may be 0"), the solves cannot tell the unit from one
#' that costs nothing to replace, and print() and the maps say so instead
#' of showing a value. `replacement_cost`, the objective without the unit
#' less the plan's, lies in the interval. A smaller `gap`
#' (`solver_highs(gap = 0)`) narrows the intervals, at the cost of time.
#' The `status` and `gap` columns say how each solve ended.
#'
#' **The repair cost.** Beside the replacement cost, which compares the
#' best plans with and without the unit, `repair_cost` answers "what does
#' dropping it cost us?" of this very plan: the least objective of a plan
#' that keeps every other unit this plan chose, leaves the unit out and may
#' add any units this plan left out, less the plan's objective. As only
#' the units left out are free, it is solved to gap 0, an exact figure
#' (status `repair_status` `"optimal"`; `"feasible"` where 10,000 nodes of
#' the search or the solver's time limit came first, the figure then an
#' upper end). It is `Inf` where no units left out make up for the unit,
#' and may be below 0 for a plan not proven optimal. For a plan proven
#' optimal it is at least the replacement cost (the mend is one plan
#' without the unit), and its plan is a plan without the unit, so it
#' bounds `objective_without`. On a large landscape each repair is nearly
#' a whole solve (every unit left out is free), so it is made for the
#' `repair` units whose upper ends are highest after the first pass (by
#' default 20; `Inf` for all), before tightening; the others have `NA` and
#' `repair_status` `"not_made"`, as have all units without the local
#' solves (HiGHS, no budget).
#'
#' **How the units are solved.** The model is merged and built once, as
#' for the plan, and each unit is solved without from it: the linear
#' relaxation with the unit's column bounded to 0, solved again from the
#' basis of the plan's relaxation (a few dozen simplex iterations), gives
#' the bound without the unit. The best plan known with every unit (the
#' plan's, or the shared solve's of "Tightening"), where it leaves the
#' unit out, is a plan without it; where it is not within the solver's
#' gap of the bound, the relaxation rounded gives another, and where that
#' is not either, the unit's
#' neighbourhood (the units sharing atoms with the units that share atoms
#' with it) and the units the relaxation leaves fractional are chosen
#' again, every other unit as the best plan known has it. A unit still not within
#' the gap gets the solver's search on the whole model without it, from
#' the best plan so far, for at most 200 nodes (and the solver's time
#' limit);
#' one that is not within the gap after it has status `"feasible"` and the
#' gap it reached, and its interval, which still holds the exact figure,
#' is wider (see "Tightening"). Every plan found is also a plan without
#' each other unit it leaves out: each unit keeps the cheapest of those.
#' Most units take a small fraction of the time of a whole plan. This needs HiGHS and is not made with a budget
#' (whose ties are broken by later solves): there, and for a `plan` that
#' the model does not reproduce, each unit is a whole plan made by
#' [plan_multiscale()] with the unit locked out.
#'
#' **Tightening.** The tight gap is a ten-thousandth (0.01%), or a tenth
#' of the solver's gap where that is smaller. With local solves and
#' `tighten` above 0, the plan's problem is first solved once more, from
#' the plan, to the tight gap (a shared bound: `bound` and
#' `best_objective`). After the first pass, the units whose upper ends are
#' highest are solved again to the tight gap, from the best plan found
#' without them, until the `tighten` highest intervals are each within
#' twice the tight gap of the plan's objective (about 0.02% of its cost
#' wide) or have been solved again: in rounds, as an upper end that comes
#' down lets others up among the highest, at most `tighten` units in all.
#' A unit whose best plan without it is within the tight gap of the best
#' plan known with every unit is not solved again: its upper end could
#' come down by no more than that gap.
#' Each of these solves gets at most 500 nodes of HiGHS's search
#' and the solver's time limit (GLPK, which has no count of nodes, its
#' time limit alone; without the local solves, units are solved again as
#' whole plans). Every bound and plan holds, so the better of each is kept
#' and the intervals only narrow. With `gap = 0` there is nothing to
#' tighten.
#'
#' **The same figures on any machine.** Every step above is capped in
#' work (simplex iterations, nodes of the search), not in seconds, so the
#' same inputs and options give the same table on a loaded laptop and on a
#' cluster. Two limits are in seconds, and each says so where it binds:
#' the solver's `time_limit` bounds each solve (a solve it stops has status
#' `"feasible"` or `"no_solution"`), and `total_time_limit` bounds the
#' whole call (units not done by then have status `"not_done"`). Neither
#' moves the figures of a unit done without reaching it.
#'
#' The solves run in parallel on the backend [future::plan()] sets (the
#' local solves in groups of 25 units, each group solving the relaxation
#' once), with progress through \pkg{progressr} (see "Progress" in
#' [run_scenarios()]: a bar by default in an interactive session). A unit
#' locked in (by the base problem's bounds, `lb` 1, or as a planning
#' decision) cannot be locked out: its replacement cost is `Inf` and its
#' status `"locked_in"`, without a solve. Solves whose worker dies (a
#' killed worker, a lost cluster job) stop the call with an error of class
#' `"quorvel_lost_work"` naming their units.
#'
#' The table also holds the quick ranking of [quick_importance()] for
#' comparison.
#'
#' @param x The inputs, as taken by [plan_multiscale()].
#' @param solver The solver backend, as for [plan_multiscale()]. Its
#'   `time_limit` bounds each solve; `total_time_limit` bounds the call.
#' @param ... Further arguments of [plan_multiscale()] (the planning
#'   decisions, `merge`, ...), the same for the plan and every solve
#'   without a unit.
#' @param plan The plan whose units are scored: by default made here with
#'   [plan_multiscale()] from `x`, `solver` and `...`. A plan given must
#'   have been made from the same inputs and arguments.
#' @param units The chosen units to score, by number: by default all of
#'   them.
#' @param tighten How many of the highest intervals to narrow to the
#'   tight gap (see "Tightening"): a whole number, 0 for no tightening at
#'   all (nor the shared bound). Each solve gets up to 500 nodes of the
#'   search.
#' @param repair How many units get a repair cost (see "The repair
#'   cost"): those whose upper ends are highest after the first pass; a
#'   whole number, `Inf` for all, 0 for none.
#' @param total_time_limit A bound in seconds on the whole call, counted
#'   from its start (the plan made here included; `Inf`, the default, for
#'   none), beside the solver's `time_limit`, which bounds each solve. Units whose solves have not started by then are reported
#'   with status `"not_done"`: those not solved at all without figures
#'   (`NA`), those chosen for tightening and not tightened with the
#'   figures of the first pass. A solve started before then is finished,
#'   so the call may end that solve's time later; the figures of the units
#'   done are those the call gives without the bound.
#'
#' @return A list of class `"multiscale_importance"` with
#' \describe{
#'   \item{`units`}{A data frame with one row per unit scored: `unit`,
#'     `scale`, `block_size` and `name` (from the inputs' `units` table,
#'     `NA` where it has no such column), `replacement_cost`
#'     (`objective_without` less the plan's objective, 0 where that comes
#'     out below 0), `replacement_low` and `replacement_high` (the interval
#'     the solves prove, see above; both `Inf` for a unit that cannot be
#'     replaced, `NA` without an answer), `holds_zero` (`TRUE` where the
#'     interval holds 0), `repair_cost` and `repair_status` (see "The
#'     repair cost"), `objective_without` (the objective of the best
#'     plan without the unit), `bound_without` (the best bound proven
#'     without it: `NA` when none, the objective for a plan proven
#'     optimal with no bound to show), `status`, `gap` and `runtime` of
#'     that solve (`gap` is `NA` without one), and the quick ranking's
#'     `alone_share` and `quick_rank`. The `status` is one of
#'     \describe{
#'       \item{`"optimal"`, `"feasible"`}{a plan without the unit was
#'         found, proven within the solver's gap or not (stopped at the
#'         time limit, or at the end of the short search of "How the units
#'         are solved"): the replacement cost is a number;}
#'       \item{`"infeasible"`}{no plan meets the targets (and the
#'         decisions) without the unit: `Inf`;}
#'       \item{`"infeasible_or_unbounded"`}{HiGHS found no plan without
#'         telling infeasible from unbounded apart, which for these
#'         problems means no plan: `Inf`;}
#'       \item{`"locked_in"`}{the unit is locked in and was not solved
#'         without: `Inf`;}
#'       \item{`"no_solution"`}{the solve stopped (at its time limit)
#'         without a plan: `NA`;}
#'       \item{`"unbounded"`}{the problem without the unit has no finite
#'         optimum (only with continuous columns of the base problem that
#'         nothing bounds): `NA`;}
#'       \item{`"not_done"`}{the whole call reached `total_time_limit`
#'         before the unit was done: `NA`, or the figures of the first pass
#'         for a unit not tightened.}
#'     }}
#'   \item{`plan`}{The plan scored.}
#'   \item{`objective`}{Its objective.}
#'   \item{`best_objective`, `bound`}{The least objective known and the
#'     best bound proven of the problem with every unit (the plan's, or
#'     those of the shared solve of "Tightening"), from which the intervals
#'     are made.}
#' }
#' print() shows the units whose upper ends are highest (10 by default,
#' `print(x, n = )`), and says what "may be 0" means; `x$units` has them
#' all.
#' `map_replacement_costs()` and `plot()` map the replacement costs.
#'
#' @inheritSection run_scenarios Progress
#' @seealso [quick_importance()], [map_replacement_costs()],
#'   [alternative_plans()].
#' @export
#' @examplesIf requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE)
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' importance <- replacement_costs(x, default_solver(time_limit = 30))
#' # Each replacement cost as the interval the solves prove.
#' importance
#' importance$units[order(-importance$units$replacement_cost),
#'                  c("unit", "replacement_cost", "replacement_low",
#'                    "replacement_high", "holds_zero")]
#' # A smaller gap narrows the intervals (gap 0: to the exact figures).
#' replacement_costs(x, default_solver(gap = 0, time_limit = 30))
#' plot(importance)
replacement_costs <- function(x, solver = default_solver(), ..., plan = NULL,
                              units = NULL, tighten = 20L, repair = 20L,
                              total_time_limit = Inf) {
  with_progress_when_wanted(function() {
    scored_replacement_costs(x, solver, ..., plan = plan, units = units,
                             tighten = tighten, repair = repair,
                             total_time_limit = total_time_limit)
  })
}

# replacement_costs() itself, its progress shown by the caller.
scored_replacement_costs <- function(x, solver, ..., plan, units, tighten,
                                     repair, total_time_limit) {
  check_total_time_limit(total_time_limit)
  deadline <- elapsed_seconds() + total_time_limit
  check_solver(solver)
  npu <- checked_plan_inputs(x)$units
  args <- resolved_decision_areas(x, c(list(solver = solver), list(...)),
                                  npu)
  made <- is.null(plan)
  plan <- importance_plan(x, args, plan)
  units <- scored_units(units, plan$selected_units)
  check_tighten(tighten)
  # A unit whose bounds keep it in every plan is not solved without: no
  # plan could leave it out.
  fixed <- always_chosen(units, x$problem, plan)
  check_count(repair, "repair", "a whole number of units, at least 0, or Inf",
              got = TRUE)
  solved <- solved_replacement_figures(x, args, plan, units[!fixed], made,
                                       requested_gap(solver), tighten,
                                       repair, deadline)
  with <- solved$with
  structure(list(units = importance_table(x, units, plan,
                                          with_locked_in(solved$figures,
                                                         fixed), with),
                 plan = plan, objective = plan$objective,
                 best_objective = with$objective, bound = with$bound),
            class = "multiscale_importance")
}

# The plan the replacement costs are measured from: the caller's, or one
# made here from x and the arguments when `plan` is NULL.
importance_plan <- function(x, args, plan) {
  if (is.null(plan)) {
    task <- list(inputs = x, args = args, file = NULL, label = "the plan")
    record <- plan_tasks(list(task), task_progress(0L))[[1L]]
    if (is_lost_task(record)) {
      lost_work_error("plans", "the plan the replacement costs are measured from",
                      1L, list(record), paste0(
                        "Call replacement_costs() again, or give it the ",
                        "plan (plan =)."))
    }
    if (!is.null(record$condition)) stop(record$condition)
    plan <- record$plan
    plan$inputs <- x
  }
  if (!inherits(plan, "multiscale_solution") || is.null(plan$inputs)) {
    input_error("plan must be a plan made by plan_multiscale() from x (got ",
                describe_value(plan), ").")
  }
  if (identical(plan$status, "evaluated")) {
    input_error("plan was evaluated, not solved: replacement costs are ",
                "measured against a plan made by plan_multiscale(); give ",
                "one, or leave plan NULL to make it.")
  }
  if (!plan$status %in% c("optimal", "feasible")) no_plan_error(plan)
  plan
}

# The figures without each of the `solved` units, one row per unit (see
# whole_replacements()): by local solves where they can be made, else by
# whole plans, then tightened. `made`: whether the plan was made here (a
# step of the progress bar).
solved_replacement_figures <- function(x, args, plan, solved, made, gap,
                                       tighten, repair, deadline) {
  setup <- if (length(solved) > 0L) local_replacement_setup(x, args, plan)
  # One bar: a step for the plan made here, then one per unit.
  progress <- task_progress(length(solved) + made)
  if (made) progress("the plan")
  with <- shared_plan_figures(if (tighten > 0L) setup, plan, gap, deadline)
  if (!is.null(setup)) setup$known <- known_plan(setup, with)
  starts <- NULL
  figures <- if (is.null(setup)) {
    without_repairs(whole_replacements(x, args, solved, progress, deadline))
  } else {
    solves <- local_replacements(setup, solved, progress, deadline)
    starts <- lapply(solves, function(solve) solve$units)
    local_figures(solves)
  }
  # Every plan found leaves out more units than the one it was found
  # for (see pooled_figures()): before the repairs, which go to the
  # highest upper ends, and after them, with the repaired plans.
  if (!is.null(setup)) {
    pooled <- pooled_figures(figures, starts, solved, with, gap)
    figures <- pooled$figures
    starts <- pooled$starts
  }
  if (!is.null(setup) && repair > 0L) {
    repaired <- repaired_figures(figures, starts, setup, solved, with,
                                 repair, gap, deadline)
    figures <- repaired$figures
    starts <- repaired$starts
  }
  if (!is.null(setup)) {
    pooled <- pooled_figures(figures, starts, solved, with, gap)
    figures <- pooled$figures
    starts <- pooled$starts
  }
  # Units the local solves could say nothing of (their relaxation ended
  # without an optimum, or no plan was found) are planned whole.
  open <- figures$status == "no_solution"
  if (!is.null(setup) && any(open)) {
    whole <- whole_replacements(x, args, solved[open],
                                deadline = deadline)
    figures[open, ] <- combined_figures(figures[open, ], whole, gap)
    figures$status[open][whole$status == "not_done"] <- "not_done"
  }
  list(figures = tightened_figures(figures, x, args, solved, with, tighten,
                                   deadline, setup, starts),
       with = with)
}

# Figures of whole plans, which repair nothing: the repair is made from
# the plan's model alone (see repaired_without()).
without_repairs <- function(figures) {
  figures$repair_status <- rep("not_made", nrow(figures))
  figures$repair_objective <- rep(NA_real_, nrow(figures))
  figures
}

# The figures of the solved units placed among all the scored ones: a
# unit `fixed` in every plan is "locked_in", with no plan without it.
with_locked_in <- function(figures, fixed) {
  scored <- length(fixed)
  all_figures <- data.frame(status = rep("locked_in", scored),
                            objective = rep(Inf, scored),
                            bound = rep(NA_real_, scored),
                            gap = rep(NA_real_, scored),
                            runtime = rep(0, scored),
                            repair_status = rep("locked_in", scored),
                            repair_objective = rep(Inf, scored),
                            stringsAsFactors = FALSE)
  all_figures[!fixed, ] <- figures[names(all_figures)]
  all_figures
}

# The units table of replacement_costs(): the units' own columns, then
# each one's replacement cost and its range from the figures, and the
# quick importance beside them.
importance_table <- function(x, units, plan, figures, with) {
  without <- figures$objective
  bound_without <- figures$bound
  bound_without[is.infinite(without)] <- Inf
  range <- replacement_range(without, bound_without, with$objective,
                             with$bound)
  table <- unit_table(x, units)
  table$replacement_cost <- at_least_zero(without - plan$objective,
                                          plan$objective)
  table$replacement_low <- range$low
  table$replacement_high <- range$high
  table$holds_zero <- range$low == 0
  table$repair_cost <- repair_difference(figures$repair_objective,
                                         plan$objective)
  table$repair_status <- figures$repair_status
  table$objective_without <- without
  table$bound_without <- bound_without
  table$status <- figures$status
  table$gap <- figures$gap
  table$runtime <- figures$runtime
  quick <- quick_importance(plan)
  position <- match(units, quick$unit)
  table$alone_share <- quick$alone_share[position]
  table$quick_rank <- quick$rank[position]
  table
}

# The figures of whole plans without each of `units`, one row per unit
# (see local_figures()). The plan met the planning decisions, so a
# conflict with them now (a base row that the locks and the unit's
# absence break together) is the unit's doing: no plan does without it.
# A unit whose plan has not started by `deadline` (see elapsed_seconds())
# is "not_done", without figures.
whole_replacements <- function(x, args, units,
                               progress = task_progress(length(units)),
                               deadline = Inf) {
  tasks <- lapply(units, function(unit) {
    inputs <- x
    inputs$problem <- with_unit_locked_out(x$problem, unit)
    list(inputs = inputs, args = args, file = NULL,
         label = sprintf("without unit %d", unit))
  })
  if (length(tasks) == 0L) {
    return(data.frame(status = character(0), objective = numeric(0),
                      bound = numeric(0), gap = numeric(0),
                      runtime = numeric(0), stringsAsFactors = FALSE))
  }
  run <- task_runner(progress)
  values <- in_futures(tasks, function(task) {
    if (elapsed_seconds() < deadline) return(run(task))
    progress(task$label)
    list(figures = unplanned_figures("not_done", 0))
  })
  figures <- figures_table(lost_units_or_values(values, units))
  status <- sub("^decision_conflict$", "infeasible", figures$status)
  objective <- figures$objective
  objective[status %in% c("infeasible", "infeasible_or_unbounded")] <- Inf
  bound <- proven_bound(figures$bound, objective, figures$gap)
  bound[is.infinite(objective)] <- Inf
  data.frame(status = status, objective = objective, bound = bound,
             gap = figures$gap, runtime = figures$runtime,
             stringsAsFactors = FALSE)
}

# The local solves' figures (see local_replacement()) as rows of the
# form whole_replacements() gives: a unit the local solves could say
# nothing of is "no_solution", to be solved the whole way.
local_figures <- function(solves) {
  rows <- lapply(solves, function(solve) {
    if (is.null(solve)) {
      solve <- list(status = "no_solution", objective = NA_real_,
                    bound = NA_real_, runtime = 0,
                    repair_status = "not_made", repair_objective = NA_real_)
    }
    data.frame(status = solve$status, objective = solve$objective,
               bound = solve$bound,
               gap = solve_gap(solve$objective, solve$bound),
               runtime = solve$runtime, repair_status = solve$repair_status,
               repair_objective = solve$repair_objective,
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# The relative gap between a plan's objective and a bound on it; NA when
# either is unknown, or for a problem with no plan.
solve_gap <- function(objective, bound) {
  known <- is.finite(objective) & is.finite(bound)
  gap <- rep(NA_real_, length(objective))
  gap[known] <- as.numeric(mapply(relative_gap, objective[known],
                                  bound[known], "feasible"))
  gap
}

# Two sets of figures of the same units combined: every bound proven and
# every plan found hold, so the better of each (the higher bound, the
# cheaper plan) makes an interval no wider than either. A unit without a
# plan in either keeps the second's status; "infeasible" in either holds.
# Columns of the first other than these (the repair's) are kept.
combined_figures <- function(first, second, gap) {
  objective <- pmin(first$objective, second$objective, na.rm = TRUE)
  bound <- pmax(first$bound, second$bound, na.rm = TRUE)
  infeasible <- first$status == "infeasible" | second$status == "infeasible"
  objective[infeasible] <- Inf
  bound[infeasible] <- Inf
  status <- ifelse(is.na(objective), second$status,
                   ifelse(!is.na(bound) & within_gap(objective, bound, gap),
                          "optimal", "feasible"))
  status[infeasible] <- "infeasible"
  combined <- first
  combined$status <- status
  combined$objective <- objective
  combined$bound <- bound
  combined$gap <- solve_gap(objective, bound)
  combined$runtime <- first$runtime + second$runtime
  combined
}

# The repair cost: the repaired plan's objective less the plan's, exact
# (not clipped at 0: dropping a unit of a plan not proven optimal may
# save money), a difference within rounding of 0 being 0.
repair_difference <- function(repaired, objective) {
  difference <- repaired - objective
  difference[near_zero(difference, objective)] <- 0
  difference
}

check_tighten <- function(tighten) {
  check_count(tighten, "tighten", "a whole number of units, at least 0",
              got = TRUE)
}

# The best bound proven on an objective: the solver's bound, the objective
# itself for a plan proven optimal with no bound to show (gap 0), NA when
# nothing is proven.
proven_bound <- function(bound, objective, gap) {
  bound <- as.numeric(bound)
  proven <- is.na(bound) & !is.na(gap) & gap == 0
  bound[proven] <- objective[proven]
  bound
}

# What the solves prove of a replacement cost. The optimum without the
# unit lies between its bound and the objective of the plan found without
# it, and the plan's optimum between the plan's bound and its objective:
# the replacement cost, the difference of the two optima, lies between
# the bound without the unit less the plan's objective and the objective
# without the unit less the plan's bound. Below, it is also at least 0:
# the problem without the unit is the problem with one more constraint,
# so its optimum is never below the plan's optimum. A bound not known
# leaves the low end at 0 and the high end at Inf. Inf (no plan without
# the unit) stays Inf at both ends, NA (no answer) NA.
replacement_range <- function(without, bound_without, objective, bound) {
  low <- at_least_zero(bound_without - objective, objective)
  low[is.na(low) & !is.na(without)] <- 0
  high <- at_least_zero(without - bound, objective)
  high[is.na(high) & !is.na(without)] <- Inf
  high <- pmax(high, low)
  list(low = low, high = high)
}

# Differences of optima read from plans found within a gap can fall below
# 0 where the true one cannot (see replacement_range()), and a difference
# of two sums that agree but for rounding is not exactly 0: both are 0,
# by the tolerance of figures of the size of the plan's `objective`.
at_least_zero <- function(x, objective) {
  x[!is.na(x) & (x < 0 | near_zero(x, objective))] <- 0
  x
}

scored_units <- function(units, chosen) {
  if (is.null(units)) return(chosen)
  if (!is.numeric(units) || anyNA(units)) {
    input_error("units must be numbers of chosen units (got ",
                describe_value(units), ").")
  }
  other <- setdiff(units, chosen)
  if (length(other) > 0L) {
    input_error("units must be units the plan chose: unit ", other[1L],
                " is not one of them.")
  }
  as.integer(unique(units))
}

# The base problem with a unit's column bounded to 0.
with_unit_locked_out <- function(problem, unit) {
  upper <- as.numeric(problem$ub)
  if (length(upper) < unit) {
    # The builder gives missing bounds of unit columns the value 1.
    upper <- c(upper, rep(1, unit - length(upper)))
  }
  upper[unit] <- 0
  problem$ub <- upper
  problem
}

#' A quick ranking of the chosen units
#'
#' Ranks the units of a plan without solving anything, by the share of the
#' targets each holds alone: for each feature with a target to reach (sense
#' `">="` or `"="` and a target above 0), the amount on the atoms that this
#' unit covers and no other chosen unit does, relative to the target (at
#' most 1), averaged over those features.
#'
#' This is an approximation of how much a unit matters. A unit that alone
#' holds much of a target leaves a gap that the plan must fill elsewhere,
#' but how much that costs depends on what else could fill it, which only
#' a solve tells: [replacement_costs()] gives that. A unit may hold a large
#' share of a target that other plans reach cheaply, or a small share that
#' nothing else can replace.
#'
#' @param plan A plan from [plan_multiscale()], holding its inputs.
#' @return A data frame with one row per chosen unit: `unit`, `scale`,
#'   `block_size` and `name` (from the inputs' `units` table, `NA` where it
#'   has no such column), `alone_share` (from 0 to 1) and `rank` (1 for the
#'   largest share; ties share a rank).
#' @seealso [replacement_costs()].
#' @export
#' @examplesIf requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE)
#' x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 1)
#' plan <- plan_multiscale(x, default_solver(time_limit = 30))
#' quick_importance(plan)
quick_importance <- function(plan) {
  inputs <- solution_inputs(plan)
  npu <- unit_count(inputs)
  units <- plan$selected_units
  incidence <- cover_incidence(inputs$cover_by_atom, npu)[, units,
                                                          drop = FALSE]
  # Atoms the plan leaves out (excluded ones) hold nothing for a unit.
  alone <- as.numeric(Matrix::rowSums(incidence) == 1 &
                        plan$atom_values > 0.5)
  amounts <- methods::as(inputs$feature_atom_matrix, "CsparseMatrix")
  amounts@x <- pmax(amounts@x, 0)
  held_alone <- as.matrix(Matrix::crossprod(incidence * alone, amounts))
  target <- as.numeric(inputs$targets$value)
  sense <- as.character(inputs$targets$sense)
  needed <- which(sense %in% c(">=", "=") & target > 0)
  share <- if (length(needed) == 0L) {
    rep(0, length(units))
  } else {
    rowMeans(pmin(sweep(held_alone[, needed, drop = FALSE], 2,
                        target[needed], "/"), 1))
  }
  table <- unit_table(inputs, units)
  table$alone_share <- as.numeric(share)
  table$rank <- as.integer(rank(-table$alone_share, ties.method = "min"))
  table
}

#' Print replacement costs
#'
#' Prints the plan's objective and the bound proven on it, how many units
#' cannot be replaced, got no answer or may cost nothing to replace, and
#' the `n` units whose upper ends are highest (all of them are in
#' `x$units`).
#'
#' @param x Replacement costs from [replacement_costs()].
#' @param n How many units to show: those whose replacement costs may be
#'   highest.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @keywords internal
#' @method print multiscale_importance
#' @export
print.multiscale_importance <- function(x, n = 10L, ...) {
  units <- x$units
  # Replacement costs saved before repairs were made have none.
  if (is.null(units$repair_cost)) units$repair_cost <- NA_real_
  gap <- format_plan_gap(x$plan)
  cat(sprintf("Replacement costs of %d chosen units of a plan of objective %s%s\n",
              nrow(units), format(signif(x$objective, 6)),
              if (is.null(gap)) "" else paste0(", gap ", gap)))
  bound <- x$bound
  if (!is.null(bound) && !is.na(bound)) {
    cat(sprintf("  optimum with every unit proven between %s and %s\n",
                format(signif(bound, 6)),
                format(signif(x$best_objective, 6))))
  }
  cat(sprintf(paste0("  cannot be replaced: %d; no answer in time: %d; ",
                     "may be 0 within the solvers' gaps: %d\n"),
              sum(units$replacement_cost == Inf, na.rm = TRUE),
              sum(is.na(units$replacement_cost)),
              sum(units$holds_zero, na.rm = TRUE)))
  ranked <- units[order(-units$replacement_high, -units$replacement_low,
                        -units$repair_cost), ]
  shown <- utils::head(ranked, n)
  rest <- ranked$replacement_high[-seq_len(nrow(shown))]
  shown <- data.frame(
    shown[c("unit", intersect(c("scale", "block_size", "name"),
                              names(shown)[colSums(!is.na(shown)) > 0]))],
    replacement_cost = replacement_text(shown$replacement_low,
                                        shown$replacement_high),
    holds_zero = shown$holds_zero,
    repair_cost = format_figure(shown$repair_cost),
    status = shown$status,
    gap = ifelse(is.na(shown$gap), NA_character_,
                 vapply(shown$gap, format_percent, character(1))),
    check.names = FALSE, stringsAsFactors = FALSE
  )
  print(shown, row.names = FALSE)
  if (length(rest) > 0L) {
    cat(sprintf("  ... and %d more units%s: all are in x$units\n",
                length(rest),
                if (any(!is.na(rest))) {
                  paste0(", each at most ",
                         format_figure(max(rest, na.rm = TRUE)))
                } else ""))
  }
  cat(paste0("  replacement_cost: how much the optimum rises without the ",
             "unit, within the interval the solves prove; \"may be 0\" ",
             "(holds_zero): the interval starts at 0, so the solves cannot ",
             "tell the unit from one that costs nothing to replace\n"))
  cat(paste0("  repair_cost: the exact cost of mending this plan without the ",
             "unit, every other unit kept\n"))
  invisible(x)
}

# Each replacement cost as the interval the solves prove, "low to high";
# "Inf" where no plan does without the unit, NA without an answer.
replacement_text <- function(low, high) {
  text <- paste(format_figure(low), "to", format_figure(high))
  text[is.infinite(low)] <- "Inf"
  text[is.na(low)] <- NA_character_
  text
}

format_figure <- function(x) {
  vapply(x, function(value) format(signif(value, 4)), character(1))
}

# The values of the solves without each of `units`, stopping with class
# "quorvel_lost_work" when the backend lost any of them, naming the units.
lost_units_or_values <- function(values, units) {
  values_or_lost_error(values, units, "units' replacement costs",
                       "Call replacement_costs() again for these units.")
}
