# The first plan of a solve, from the linear relaxation of the model. On
# large landscapes a solver spends its whole time limit on the root node
# (its relaxation and cut rounds) and never runs a heuristic, so the plan
# it returns is the start it was handed. The relaxation itself, solved
# once by the simplex method, points at a far better plan: the units it
# chooses, taken in the order of their values until every target is met
# and then pruned, make a plan a fraction of a percent above its value on
# landscapes of a million atoms. Its value is a lower bound on every plan,
# so the plan is often proven within the requested gap before the
# mixed-integer solve starts, which is then skipped.

# The starting plan handed to the solver and the relaxation's bound: the
# cheapest plan that breaks no constraint of the model (column values,
# NULL when there is none) and the relaxation's optimal value (NA when it
# was not solved). Backends that report the relaxation's value (HiGHS)
# solve it first, in what is left of the time limit of the call that
# began at `started`, and its plan is rounded from it. The greedy plan is
# made too, and the cheaper kept, unless the rounded plan is already
# proven within the requested gap (at a million atoms the greedy plan
# takes half a minute and is several percent dearer). `decisions` and
# `decided` are the planning decisions and the model they made (see
# decided_model()); with a budget the greedy plan is the budget's. `steps`
# times the relaxation and the start; with `wanted` FALSE there is
# neither.
first_plan <- function(program, layout, solved, incidence, target, sense,
                       bounds, solver, started, steps, decisions, decided,
                       wanted = TRUE) {
  none <- list(columns = NULL, bound = NA_real_)
  first <- none
  complete <- decided$complete
  if (wanted && solves_relaxation(solver) && !program$maximise) {
    relaxation <- solve_relaxation(program, solver, started)
    first$bound <- relaxation$bound
    # With a budget the targets may go unmet: the budget's own greedy plan
    # is the start.
    if (!is.null(relaxation$columns) && is.null(decisions$budget)) {
      rounded <- rounded_relaxation(
        relaxation$columns[seq_len(ncol(incidence))], solved$atom_costs,
        incidence, solved$feature_atom_matrix, target, sense, bounds
      )
      first$columns <- feasible_plan_columns(rounded, program, layout,
                                             incidence, complete)
    }
  }
  steps$done("relaxation")
  if (wanted && !proven_by_relaxation(first, requested_gap(solver),
                                      program)) {
    greedy <- feasible_plan_columns(
      decided_start_units(decisions, solved, incidence, target, sense,
                          bounds),
      program, layout, incidence, complete
    )
    if (is.null(first$columns) ||
        (!is.null(greedy) &&
           sum(greedy * program$obj) < sum(first$columns * program$obj))) {
      first$columns <- greedy
    }
  }
  steps$done("start")
  first
}

# The column values of a plan choosing `units` (the columns the planning
# decisions add set by `complete`), or NULL when there is no plan or it
# breaks a constraint: the heuristics know nothing of base rows and "<="
# targets, so a plan is handed over (and reported) only when it breaks
# none.
feasible_plan_columns <- function(units, program, layout, incidence,
                                  complete = identity) {
  if (is.null(units)) return(NULL)
  columns <- complete(plan_columns(program, layout, units, incidence))
  if (is.null(first_violation(program, columns))) columns else NULL
}

# Backends whose answer to a program without integer columns is the
# relaxation's optimum with its value as the bound, in a time that suits a
# first step: HiGHS (GLPK does not honour its time limit there).
solves_relaxation <- function(solver) identical(solver$package, "highs")

# The relaxation of the program (every integer column continuous), solved
# by the backend in what is left of the time limit of the call that began
# at `started`: its column values and optimal value, or NULLs and NA when
# the backend stopped before the optimum. HiGHS's dual simplex is used
# unless the caller chose a method: at a million atoms it solves the
# relaxation in a tenth of the time of the interior point method.
solve_relaxation <- function(program, solver, started) {
  relaxed <- program
  relaxed$integer[] <- FALSE
  options <- solver$options
  options$time_limit <- options$time_limit - (elapsed_seconds() - started)
  none <- list(columns = NULL, bound = NA_real_)
  if (!(options$time_limit > 0)) return(none)
  if (is.null(options$extra$solver)) {
    options$extra <- c(options$extra, list(solver = "simplex"))
  }
  raw <- solver$solve(relaxed, options, start = NULL)
  if (!identical(raw$status, "optimal") || is.null(raw$columns) ||
      is.na(raw$bound)) {
    return(none)
  }
  list(columns = raw$columns, bound = raw$bound)
}

# A plan from the units' values in the relaxation: the units in order of
# their values (locked units first) until every ">=" and "=" target is
# met, then units whose own atoms the targets do not need dropped, those
# saving the most first, and units that add nothing. Units the bounds
# lock out are never taken. NULL when even every unit the relaxation uses
# does not meet the targets (amounts below 0 can do that).
rounded_relaxation <- function(unit_values, atom_costs, incidence, amounts,
                               target, sense, bounds) {
  need_rows <- sense %in% c(">=", "=") & target > 0
  amounts <- amounts[, need_rows, drop = FALSE]
  target <- target[need_rows]
  tolerance <- 1e-9 * pmax(1, abs(target))
  value <- unit_values
  value[!bounds$available] <- -Inf
  value[bounds$locked] <- Inf
  order_of_units <- order(-value)
  meets <- function(k) {
    held <- Matrix::crossprod(amounts,
                              covered_atoms(order_of_units[seq_len(k)],
                                            incidence))
    all(as.numeric(held) >= target - tolerance)
  }
  # The fewest units, in order, that meet every target: found by halving,
  # since with amounts of at least 0 more units never hold less.
  enough <- sum(value > 1e-9)
  if (!meets(enough)) return(NULL)
  fewest <- 0L
  while (enough - fewest > 1L) {
    middle <- (fewest + enough) %/% 2L
    if (meets(middle)) enough <- middle else fewest <- middle
  }
  selected <- order_of_units[seq_len(enough)]
  selected <- prune_greedy_plan(selected, atom_costs, incidence, amounts,
                                target, bounds$locked)
  sort(remove_redundant_units(selected, incidence, locked = bounds$locked))
}

# A plan the relaxation's bound proves within the requested gap, made
# without the mixed-integer solve.
relaxation_proven_plan <- function(model, program, solver, columns, bound,
                                   feature_names, layout) {
  new_multiscale_solution(
    model, status = "optimal", columns = columns, bound = bound,
    solver = solver$name, solver_status = NA_integer_,
    solver_message = "the starting plan is within the gap of the relaxation",
    runtime = 0, feature_names = feature_names, mat = program$A,
    requested_gap = requested_gap(solver),
    atom_columns = layout$atom_columns, target_rows = layout$target_rows
  )
}

# Whether the first plan is already within the requested gap of the
# relaxation's bound.
proven_by_relaxation <- function(first, gap, program) {
  if (is.null(first$columns) || is.na(first$bound)) return(FALSE)
  reached <- relative_gap(sum(first$columns * program$obj), first$bound,
                          "feasible")
  !is.na(reached) && reached <= gap
}

# A solution's bound raised to the relaxation's where the solver proved
# less (or nothing, when stopped at its time limit). The relaxation's
# value bounds every plan, so it holds whatever the solver found.
with_relaxation_bound <- function(solution, bound) {
  if (is.na(bound) || !solution$status %in% c("optimal", "feasible")) {
    return(solution)
  }
  solution$bound <- max(solution$bound, bound, na.rm = TRUE)
  solution
}
