# Narrowing the replacement costs' intervals where they matter. An
# interval is as wide as the plan's own gap (its objective less its
# bound) plus the gap of the problem without the unit, so the plan's
# problem is proven once to a tight gap for every unit (a shared bound),
# and the units whose upper ends are highest are solved again to the same
# tight gap. Both are capped in nodes of the search, never in seconds, so
# that the intervals are the same on any machine and load.

# The tight gap: a ten-thousandth of the objective on each side of an
# interval (or a tenth of the solver's gap, when that is smaller), so that
# an interval solved to it on both sides is at most about 0.02% of the
# plan's cost wide.
tight_gap <- function(gap) min(gap / 10, 1e-4)

# The most nodes of the search each tightening solve gets, with HiGHS (the
# shared bound's and each unit's): the tight gap can take far longer than
# the solver's own (measurements in bench/README.md), and tightening is to
# narrow a few intervals, not to run for the solver's time limit. GLPK has
# no such count: its tightening solves run to the gap or its time limit.
tighten_nodes <- 500L

# The best objective and bound known of the plan's problem, with every
# unit: the plan's own, or, where the local solves are made (`setup`, see
# local_replacement_setup()) and the plan is not within the tight gap, the
# better of those and of a solve of the whole model from the plan to the
# tight gap, within tighten_nodes nodes. Not made after `deadline`.
# `units`: the units of the plan of that best objective, a plan without
# every unit it leaves out (see local_replacement()).
shared_plan_figures <- function(setup, plan, gap, deadline = Inf) {
  own <- list(objective = plan$objective,
              bound = proven_bound(plan$bound, plan$objective, plan$gap),
              units = as.integer(plan$selected_units))
  tight <- tight_gap(gap)
  if (is.null(setup) || gap == 0 || elapsed_seconds() >= deadline ||
      (!is.na(own$bound) && within_gap(own$objective, own$bound, tight))) {
    return(own)
  }
  program <- setup$program
  raw <- setup$solver$solve(program, tight_options(setup$solver, tight),
                            start = setup$columns)
  columns <- solved_plan_columns(raw, program, setup)
  if (!is.null(columns) && sum(columns * program$obj) < own$objective) {
    own$objective <- sum(columns * program$obj)
    own$units <- which(columns[setup$layout$units] > 0.5)
  }
  if (!is.na(raw$bound)) own$bound <- max(own$bound, raw$bound, na.rm = TRUE)
  own
}

# Every plan found is a plan without each unit it leaves out, not only
# without the unit it was found for: each unit's best plan becomes the
# cheapest of those known that leave it out (`starts`, the units of the
# plan found without each unit, of objective `figures$objective`, and the
# best plan with every unit, `with`). Taken before tightening, it lowers
# the upper ends of the units whose own solves found only dearer plans,
# and starts their tightening from a cheaper plan; it solves nothing.
pooled_figures <- function(figures, starts, units, with, gap) {
  plans <- c(starts, list(with$units))
  objectives <- c(figures$objective, with$objective)
  known <- which(!vapply(plans, is.null, logical(1)) & is.finite(objectives))
  known <- known[order(objectives[known])]
  for (row in seq_len(nrow(figures))) {
    # A unit the local solves said nothing of is planned whole, for a
    # bound as well as a plan.
    if (figures$status[row] %in% c("infeasible", "not_done",
                                   "no_solution")) next
    for (k in known) {
      if (!is.na(figures$objective[row]) &&
          objectives[k] >= figures$objective[row]) break
      if (units[row] %in% plans[[k]]) next
      figures$objective[row] <- objectives[k]
      figures$gap[row] <- solve_gap(objectives[k], figures$bound[row])
      figures$status[row] <- if (!is.na(figures$bound[row]) &&
                                 within_gap(objectives[k],
                                            figures$bound[row], gap)) {
        "optimal"
      } else {
        "feasible"
      }
      starts[row] <- list(plans[[k]])
      break
    }
  }
  list(figures = figures, starts = starts)
}

# A solver's options for a tightening solve: the tight gap, and with
# HiGHS at most tighten_nodes nodes.
tight_options <- function(solver, gap) {
  options <- solver$options
  options$gap <- gap
  options$verbose <- FALSE
  if (identical(solver$package, "highs")) {
    options <- with_node_cap(options, tighten_nodes)
  }
  options
}

# The columns of the plan a solve of `program` found, remade from its
# units so that they meet every row (NULL when there is none).
solved_plan_columns <- function(raw, program, setup) {
  if (!raw$status %in% c("optimal", "feasible") || is.null(raw$columns)) {
    return(NULL)
  }
  units <- which(raw$columns[setup$layout$units] > 0.5)
  feasible_plan_columns(units, program, setup$layout, setup$incidence,
                        setup$complete)
}

# The figures with the units whose upper ends are highest solved again to
# the tight gap, until the `tighten` highest intervals are each within
# twice the tight gap of the plan's objective or have been solved again
# (as solving one lowers its upper end, others move up among the highest:
# in rounds, at most `tighten` units in all). They are solved from
# the model, starting at the best plan the first pass found (`starts`,
# the units of each), where the local solves were made (`setup`), else as
# whole plans. The new bounds and plans are combined with the first (see
# combined_figures()), so an interval only narrows. A unit chosen whose
# solve has not started by `deadline` keeps the figures of the first
# pass, as "not_done": without the time bound it would have been
# tightened. `with`: the plan's best objective and bound (see
# shared_plan_figures()).
tightened_figures <- function(figures, x, args, units, with, tighten,
                              deadline = Inf, setup = NULL, starts = NULL) {
  gap <- requested_gap(args$solver)
  if (tighten == 0L || gap == 0) return(figures)
  tight <- tight_gap(gap)
  tried <- logical(nrow(figures))
  repeat {
    high <- figures$objective - with$bound
    width <- figures$objective - figures$bound
    known <- which(is.finite(high) & figures$status != "not_done")
    highest <- known[order(-high[known])][seq_len(min(length(known),
                                                      tighten))]
    # An upper end within the tight gap of the best plan known with every
    # unit is settled: no plan without the unit is cheaper than the
    # optimum with it, so a solve again could lower it by at most that
    # gap, and at the nodes it gets its bound rises little above the
    # relaxation's (bench/README.md).
    settled <- figures$objective <= with$objective +
      tight * abs(with$objective)
    wide <- highest[!is.na(width[highest]) &
                      width[highest] > 2 * tight * abs(with$objective) &
                      !settled[highest] & !tried[highest]]
    chosen <- utils::head(wide, tighten - sum(tried))
    if (length(chosen) == 0L) return(figures)
    tried[chosen] <- TRUE
    again <- if (is.null(setup)) {
      tighter <- args
      tighter$solver$options <- tight_options(args$solver, tight)
      whole_replacements(x, tighter, units[chosen], deadline = deadline)
    } else {
      tightened_locally(setup, units[chosen], starts[chosen], tight,
                        deadline)
    }
    figures[chosen, ] <- combined_figures(figures[chosen, ], again, gap)
    figures$status[chosen][again$status == "not_done"] <- "not_done"
  }
}

# Each of `units` solved again on the model without it to the `tight` gap,
# from the plan of units `starts[[k]]`, in futures: rows of the form
# whole_replacements() gives.
tightened_locally <- function(setup, units, starts, tight, deadline) {
  tasks <- lapply(seq_along(units), function(k) {
    list(unit = units[k], start = starts[[k]])
  })
  values <- in_futures(tasks, function(task) {
    if (elapsed_seconds() >= deadline) {
      return(data.frame(status = "not_done", objective = NA_real_,
                        bound = NA_real_, gap = NA_real_, runtime = 0,
                        stringsAsFactors = FALSE))
    }
    started <- elapsed_seconds()
    program <- setup$program
    program$col_upper[task$unit] <- 0
    start <- feasible_plan_columns(task$start, program, setup$layout,
                                   setup$incidence, setup$complete)
    raw <- setup$solver$solve(program, tight_options(setup$solver, tight),
                              start = start)
    if (raw$status %in% c("infeasible", "infeasible_or_unbounded")) {
      objective <- Inf
      bound <- Inf
      status <- "infeasible"
    } else {
      columns <- solved_plan_columns(raw, program, setup)
      objective <- if (is.null(columns)) NA_real_ else
        sum(columns * program$obj)
      bound <- raw$bound
      status <- if (is.na(objective)) "no_solution" else "feasible"
    }
    data.frame(status = status, objective = objective, bound = bound,
               gap = solve_gap(objective, bound),
               runtime = elapsed_seconds() - started,
               stringsAsFactors = FALSE)
  })
  do.call(rbind, lost_units_or_values(values, units))
}
