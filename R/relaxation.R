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

# The root node of HiGHS's search takes more than this many times as long
# as the relaxation alone, on models where the first plan is too far above
# the relaxation's value for reduced costs to fix many units. Measured at
# 10^6 atoms (40,000 merged atoms, 20 features): the relaxation takes 8 s
# by the simplex method on a quiet machine (12 to 40 s under load), and
# the search's root node more than 300 s: after its presolve, solving the
# relaxation again takes 30 to 47 s (under load), each of at least five
# rounds of cuts 30 to 70 s, and then it computes an analytic centre by an
# interior point method (about ten times as long as the simplex method,
# and deaf to the time limit, which it overran by 14 to 114 s). No option
# changes that: with a smaller cut pool and age limit, more heuristic
# effort, or no restarts and no feasibility jump, the plan stayed the
# start and the bound rose 0.01% in 300 s. At 160,000 atoms (6,400 merged
# atoms), where the first plan is closer, the root node takes about 3
# times the relaxation and the search improves the plan within a minute.
root_node_relaxations <- 60

# A relaxation solved this fast says nothing of the root node: the time
# is mostly the solver's worker starting and loading its package (about a
# second), so the search always gets its chance on such models.
quick_relaxation_seconds <- 3

# The starting plan and what the search is left to do. Backends that
# report the relaxation's value (HiGHS) solve it first, in what is left
# of the time limit of the call that began at `started`, and a plan is
# rounded from it; the greedy plan is made too and the cheaper kept,
# unless the rounded plan is already proven within the requested gap (at
# a million atoms the greedy plan takes half a minute and is several
# percent dearer). When the time left is too short for the search to get
# past its root node, the plan is improved by re-solving neighbourhoods
# of units until the time is up (see improved_plan()), and the search is
# skipped. Returns `columns` (the plan's column values, NULL when no plan
# breaks no constraint), `start_objective` (its cost before any
# improvement, NA without a plan), `bound` (the relaxation's value, NA
# when it was not solved), `settled` (TRUE when the search is skipped: the
# plan is proven within the gap or improved in its place) and `message`
# (what settled it). `decisions` and `decided` are the planning decisions
# and the model they made (see decided_model()): with a budget the greedy
# plan is the budget's, and every plan's added columns are completed.
# `steps` times the relaxation, its rounding, the start and the
# improvement; with `wanted` FALSE there is none of them.
first_plan <- function(program, layout, solved, incidence, target, sense,
                       bounds, solver, started, steps, decisions, decided,
                       wanted = TRUE) {
  complete <- decided$complete
  first <- list(columns = NULL, bound = NA_real_, settled = FALSE,
                message = NA_character_, start_objective = NA_real_)
  relaxation <- list(columns = NULL, seconds = 0)
  gap <- requested_gap(solver)
  if (wanted && solves_relaxation(solver) && !program$maximise) {
    relaxation <- solve_relaxation(program, solver, started)
    first$bound <- relaxation$bound
  }
  steps$done("relaxation")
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
  steps$done("rounding")
  if (wanted && !proven_by_relaxation(first, gap, program)) {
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
  first$start_objective <- if (is.null(first$columns)) NA_real_ else
    sum(first$columns * program$obj)
  limit <- time_limit_of(solver)
  time_left <- limit - (elapsed_seconds() - started)
  if (!is.null(first$columns) && !is.null(relaxation$columns) &&
      !proven_by_relaxation(first, gap, program) &&
      relaxation$seconds >= quick_relaxation_seconds &&
      time_left < root_node_relaxations * relaxation$seconds) {
    # Removal and recount take a few seconds at a million atoms.
    deadline <- started + limit - min(0.05 * limit, 15)
    improved <- improved_plan(
      program, layout, incidence, first$columns, solver, deadline,
      complete = complete,
      bound = first$bound, gap = gap,
      relaxed_units = relaxation$columns[seq_len(ncol(incidence))]
    )
    first$columns <- as.numeric(improved)
    # Neighbourhoods that run out of cheaper choices before the deadline
    # leave the rest of the time to the search, from the improved plan.
    if (identical(attr(improved, "stopped"), "time")) {
      first$settled <- TRUE
      first$message <- "time limit reached while re-solving neighbourhoods"
    } else if (limit - (elapsed_seconds() - started) < 1) {
      first$settled <- TRUE
      first$message <- "no neighbourhood re-solved makes the plan cheaper"
    }
  }
  if (proven_by_relaxation(first, gap, program)) {
    first$settled <- TRUE
    first$message <- "the plan is within the gap of the relaxation"
  }
  steps$done("improvement")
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
# the backend stopped before the optimum, and the seconds it took. HiGHS's
# dual simplex is used
# unless the caller chose a method: at a million atoms it solves the
# relaxation in a tenth of the time of the interior point method.
solve_relaxation <- function(program, solver, started) {
  relaxed <- program
  relaxed$integer[] <- FALSE
  options <- solver$options
  options$time_limit <- options$time_limit - (elapsed_seconds() - started)
  none <- list(columns = NULL, bound = NA_real_, seconds = 0)
  if (!(options$time_limit > 0)) return(none)
  solving <- elapsed_seconds()
  if (is.null(options$extra$solver)) {
    options$extra <- c(options$extra, list(solver = "simplex"))
  }
  # The relaxation takes as long as the search's first node: it goes
  # where the search would (a worker process that an interrupt stops, for
  # all but the smallest models), not by its own count of integer columns.
  if (is.null(getOption("quorvel.solve_in_child"))) {
    restore <- options(quorvel.solve_in_child = solve_in_child(program))
    on.exit(options(restore), add = TRUE)
  }
  raw <- solver$solve(relaxed, options, start = NULL)
  seconds <- elapsed_seconds() - solving
  if (!identical(raw$status, "optimal") || is.null(raw$columns) ||
      is.na(raw$bound)) {
    none$seconds <- seconds
    return(none)
  }
  list(columns = raw$columns, bound = raw$bound, seconds = seconds)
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
