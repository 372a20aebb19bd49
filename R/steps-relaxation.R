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
# by the backend within `time_limit` seconds: its column values (when the
# backend stopped before the optimum, those it ended with, which need not
# meet every row but still order the units for the rounding; NULL without
# a bound), a bound and the seconds it took by `clock`. The bound is the
# optimal value, or, when the backend stopped at its time limit, the
# Lagrangian value of the row multipliers it ended with (see
# lagrangian_bound()): the dual simplex raises that value as it goes, soon
# close to the optimum, so a relaxation too large to finish still bounds
# the plan. NA when the backend stopped without multipliers.
# HiGHS's dual simplex is used unless the caller chose a method: on these
# relaxations it is several times faster than the interior point method
# and than the parallel dual simplex (measurements in bench/README.md).
# `method` replaces it: with the compactness penalty's edge rows the
# interior point method (with its crossover to a vertex) is several times
# faster than the dual simplex (relaxation_method()).
# `method` "first_order" solves it by the first-order method in the R
# process instead (see solve_relaxation_first_order()), unless the
# solver's options choose a method of HiGHS's.
solve_relaxation <- function(program, solver, time_limit,
                             clock = elapsed_seconds, method = "simplex") {
  if (identical(method, "first_order") && is.null(solver$options$extra$solver)) {
    return(solve_relaxation_first_order(program, clock))
  }
  relaxed <- program
  relaxed$integer[] <- FALSE
  options <- solver$options
  options$time_limit <- time_limit
  solving <- clock()
  if (is.null(options$extra$solver)) {
    options$extra <- c(options$extra, list(solver = method))
  }
  # HiGHS's presolve finds nothing to remove from these relaxations and
  # takes long to say so, time that a relaxation stopped by the time limit
  # then lacks (measurements in bench/README.md).
  options$presolve <- FALSE
  # The relaxation takes as long as the search's first node: it goes
  # where the search would (a worker process that an interrupt stops, for
  # all but the smallest models), not by its own count of integer columns.
  if (is.null(getOption("quorvel.solve_in_child"))) {
    restore <- options(quorvel.solve_in_child = solve_in_child(program))
    on.exit(options(restore), add = TRUE)
  }
  raw <- solver$solve(relaxed, options, start = NULL)
  seconds <- clock() - solving
  optimal <- identical(raw$status, "optimal") && !is.null(raw$columns) &&
    !is.na(raw$bound)
  bound <- if (optimal) {
    raw$bound
  } else if (!is.null(raw$row_duals)) {
    lagrangian_bound(relaxed, raw$row_duals)
  } else {
    NA_real_
  }
  columns <- if (optimal) raw$columns else if (!is.na(bound)) raw$point
  list(columns = columns, bound = bound, seconds = seconds)
}

# The method a plan's relaxation is solved by, unless the solver's options
# choose one of HiGHS's: the one the option quorvel.relaxation names when
# it is set; otherwise the interior point method when the model has the
# compactness penalty's edges (at 285,000 atoms with 28,000 columns, 9.5 s
# where the dual simplex took 72 s), the first-order method on programs
# of at least `first_order_rows` rows, the dual simplex on smaller ones
# (measurements in bench/README.md).
relaxation_method <- function(layout, program,
                              first_order_from = first_order_rows) {
  chosen <- getOption("quorvel.relaxation")
  if (!is.null(chosen)) return(checked_relaxation_method(chosen))
  if (length(layout$added$boundary) > 0L) return("ipm")
  if (nrow(program$A) >= first_order_from) "first_order" else "simplex"
}

relaxation_methods <- c("simplex", "ipm", "first_order")

checked_relaxation_method <- function(method) {
  match_choice(method, "The option quorvel.relaxation", relaxation_methods)
}

# A lower bound on every solution of `program` (and of its relaxation)
# from any row multipliers `duals`, whether or not they are optimal: with
# y the multipliers, each set to 0 where its sign would not suit its row
# (">=" rows take y >= 0, "<=" rows y <= 0), the Lagrangian value
#   sum(rhs * y) + sum over columns j of min over [lower_j, upper_j] of
#   (obj - A'y)_j x_j
# is at most the objective of every column vector within the bounds that
# meets the rows. NA when a column without a finite bound on the side
# its reduced cost points to makes the value minus infinity. Minimising
# programs only.
lagrangian_bound <- function(program, duals) {
  y <- duals
  y[program$sense == ">=" & y < 0] <- 0
  y[program$sense == "<=" & y > 0] <- 0
  reduced <- program$obj - as.numeric(Matrix::crossprod(program$A, y))
  at <- ifelse(reduced > 0, program$col_lower, program$col_upper)
  term <- ifelse(reduced == 0, 0, reduced * at)
  bound <- sum(program$rhs * y) + sum(term)
  if (is.finite(bound)) bound else NA_real_
}

# A plan from the units' values in the relaxation: the units in order of
# their values (locked units first) until every ">=" and "=" target is
# met, then units whose own atoms the targets do not need dropped, those
# saving the most first, and units that add nothing. Units the bounds
# lock out are never taken. NULL when even every unit available does not
# meet the targets in that order (amounts below 0 can do that).
rounded_relaxation <- function(unit_values, atom_costs, incidence, amounts,
                               target, sense, bounds) {
  need_rows <- sense %in% c(">=", "=") & target > 0
  amounts <- amounts[, need_rows, drop = FALSE]
  target <- target[need_rows]
  slack <- tolerance(target)
  value <- unit_values
  value[!bounds$available] <- -Inf
  value[bounds$locked] <- Inf
  order_of_units <- order(-value)
  meets <- function(k) {
    held <- Matrix::crossprod(amounts,
                              covered_atoms(order_of_units[seq_len(k)],
                                            incidence))
    all(as.numeric(held) >= target - slack)
  }
  # The fewest units, in order, that meet every target: found by halving,
  # since with amounts of at least 0 more units never hold less. The units
  # the relaxation uses meet them when it was solved to its optimum; a
  # relaxation stopped before may need the others too, in order.
  enough <- sum(value > 1e-9)
  if (!meets(enough)) {
    enough <- sum(value > -Inf)
    if (!meets(enough)) return(NULL)
  }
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

# The plan when the search is skipped: proven within the requested gap of
# the relaxation's bound ("optimal"), or improved by re-solving
# neighbourhoods until the time limit ("feasible").
settled_plan <- function(model, program, solver, first, feature_names,
                         layout) {
  proven <- proven_by_relaxation(first, requested_gap(solver), program)
  new_multiscale_solution(
    model, status = if (proven) "optimal" else "feasible",
    columns = first$columns, bound = first$bound, solver = solver$name,
    solver_status = NA_integer_, solver_message = first$message,
    runtime = 0, feature_names = feature_names, mat = program$A,
    requested_gap = requested_gap(solver),
    atom_columns = layout$atom_columns, target_rows = layout$target_rows
  )
}

# Whether the first plan is already within the requested gap of the
# relaxation's bound.
proven_by_relaxation <- function(first, gap, program) {
  if (is.null(first$columns) || is.na(first$bound)) return(FALSE)
  within_gap(sum(first$columns * program$obj), first$bound, gap)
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
