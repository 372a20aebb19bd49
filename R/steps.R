# The steps of a plan between the model and the search: the relaxation,
# its rounding, the greedy start, the neighbourhoods re-solved in the
# search's place, and the search. Each is a function of its own, and each
# starts only when the time limit leaves time for it: the time a step
# needs is not known before it runs, but a step that starts once the time
# is spent only makes the call late. What a step may not start for lack
# of time is recorded as skipped (plan$skipped).

# What the steps go by. plan_multiscale() takes the defaults; the tests
# give other values, so that small models reach the paths that only large
# models take on their own.
#
# `quick_relaxation_seconds` and `root_node_relaxations`: the
# neighbourhoods are re-solved in the search's place when the relaxation
# took at least `quick_relaxation_seconds` and the time left is less than
# `root_node_relaxations` times that (see improvement_wanted()). On the
# largest models HiGHS's root node takes many times the relaxation (its
# cut rounds and an analytic centre that ignores the time limit), so the
# search would return its start; a quicker relaxation is mostly the
# worker starting and says nothing of the root node.
#
# `relaxation_share`: the share of the time left that the relaxation's
# solver is given. A relaxation stopped by its time limit still bounds the
# plan by its row multipliers (see solve_relaxation()), but only when the
# solver returns them before it is ended (see `overrun_share`); the rest
# of the time is the solver's margin and then the rounding's.
#
# `neighbourhood_seconds`: the most each neighbourhood's model gets (most
# are solved to the end well within it).
#
# `end_seconds_per_atom`: the time kept back from the limit, per atom of
# the inputs, for the redundant units' removal and the recount after the
# search, which both go over the original atoms (the recount, with
# boundary data, over their edges too).
#
# `overrun_share` and `overrun_seconds`: a solve in the worker process
# that goes on past its time limit (HiGHS's analytic centre on the largest
# models does) is ended `overrun_share` of the call's limit plus
# `overrun_seconds` after it, so that the whole call ends within 5% of its
# limit plus a second.
#
# Measurements behind these defaults: bench/README.md, "Why the planning
# steps' thresholds are what they are".
#
# `worker_ready`: whether the solver's worker process is ready for a
# solve (see first_plan()).
#
# `clock`: the elapsed seconds the time limit and the steps are counted in.
plan_settings <- function(quick_relaxation_seconds = 3,
                          root_node_relaxations = 60,
                          relaxation_share = 0.9,
                          neighbourhood_seconds = 2,
                          end_seconds_per_atom = 1e-6,
                          overrun_share = 0.025, overrun_seconds = 0.5,
                          worker_ready = solver_worker_ready,
                          clock = elapsed_seconds) {
  list(quick_relaxation_seconds = quick_relaxation_seconds,
       root_node_relaxations = root_node_relaxations,
       relaxation_share = relaxation_share,
       neighbourhood_seconds = neighbourhood_seconds,
       end_seconds_per_atom = end_seconds_per_atom,
       overrun_share = overrun_share, overrun_seconds = overrun_seconds,
       worker_ready = worker_ready, clock = clock)
}

# The solver with the overrun its solves in a plan are allowed (see
# plan_settings()), under a finite time limit.
with_overrun <- function(solver, settings) {
  limit <- time_limit_of(solver)
  if (is.finite(limit)) {
    solver$options$overrun <- settings$overrun_share * limit +
      settings$overrun_seconds
  }
  solver
}

# The value of `run()` when `time_left()` is above 0; otherwise `step` is
# recorded as skipped in `steps` (a step_timer()) and the value is NULL.
in_time <- function(step, run, time_left, steps) {
  if (time_left() > 0) return(run())
  steps$skip(step)
  NULL
}

# The starting plan and what the search is left to do, in the seconds that
# `time_left()` gives. `parts` are what the steps read of the plan (the
# prepared plan, see prepare_plan()): the `program` and its `layout` (see
# model_layout()), the `solved` (merged) inputs with their `incidence`, the
# model's `target` and `sense`, the unit `bounds` (see unit_bounds()), the
# `decisions` (see plan_decisions()) and `complete`, which sets a plan's
# added columns (see decided_model()). Backends that report the relaxation's
# value (HiGHS) solve it first and a plan is rounded from it; the greedy
# plan is made too and the cheaper kept, unless the rounded plan is already
# proven within the requested gap (on large models the greedy plan is
# slower and dearer). The greedy plan comes first when the solver's worker
# process is not ready (the first solve of a session starts it): the
# relaxation waits for the worker, and on small models, where the greedy
# plan is quick, a short time limit may leave no time after the
# relaxation (measurements in bench/README.md). When the time
# left is too short for the search to get past its root node, the plan is
# improved by re-solving neighbourhoods of units instead (see
# improvement_wanted()).
# Returns `columns` (the plan's column values, NULL when no plan breaks no
# constraint), `start_objective` (its cost before any improvement, NA
# without a plan), `bound` (the relaxation's value, NA when it was not
# solved), `settled` (TRUE when the search is skipped: the plan is proven
# within the gap or improved in its place) and `message` (what settled
# it). `steps` (a step_timer()) times the relaxation, its rounding, the
# start and the improvement; with `wanted` FALSE there is none of them.
first_plan <- function(parts, solver, time_left, steps, wanted = TRUE,
                       settings = plan_settings(), starts = list()) {
  program <- parts$program
  gap <- requested_gap(solver)
  first <- list(columns = NULL, bound = NA_real_, settled = FALSE,
                message = NA_character_, start_objective = NA_real_)
  relaxation <- list(columns = NULL, bound = NA_real_, seconds = 0)
  greedy_first <- wanted && !settings$worker_ready()
  greedy <- if (greedy_first) made_in_time(parts, time_left, steps)
  steps$done("start")
  if (wanted && solves_relaxation(solver) && !program$maximise) {
    solved <- in_time("relaxation", function() {
      solve_relaxation(program, solver,
                       settings$relaxation_share * time_left(),
                       settings$clock,
                       relaxation_method(parts$layout, program))
    }, time_left, steps)
    if (!is.null(solved)) relaxation <- solved
    first$bound <- relaxation$bound
  }
  steps$done("relaxation")
  # The rounding meets every target: under an objective that may leave
  # targets short, the objective's own start is the start.
  if (!is.null(relaxation$columns) &&
      objective_meets_targets(parts$decisions$objective)) {
    first$columns <- in_time("rounding", function() {
      rounding_step(parts, relaxation)
    }, time_left, steps)
  }
  steps$done("rounding")
  # Under a penalty the rounded plan and the plans given in `starts` are
  # compacted (see least_compacted_plan()) and the least kept; the
  # greedy plan, when it is made, is compacted before it is compared.
  compacts <- length(parts$layout$added$boundary) > 0L
  if (wanted && (compacts || length(starts) > 0L)) {
    given <- lapply(starts, function(s) start_plan_columns(parts, s))
    compacted <- in_time("start", function() {
      least_compacted_plan(parts, c(list(first$columns), given),
                           time_left = time_left)
    }, time_left, steps)
    if (!is.null(compacted)) first$columns <- compacted
  }
  # A rounded plan proven within the gap is the start whether or not the
  # greedy plan was made first: which came first depends on whether the
  # worker process was running, which must not change the plan.
  if (!proven_by_relaxation(first, gap, program)) {
    if (wanted && !greedy_first) greedy <- made_in_time(parts, time_left, steps)
    if (compacts && !is.null(greedy)) {
      compacted <- in_time("start", function() {
        least_compacted_plan(parts, list(greedy), time_left = time_left)
      }, time_left, steps)
      if (!is.null(compacted)) greedy <- compacted
    }
    first$columns <- cheaper_plan(first$columns, greedy, program)
  }
  steps$done("start")
  first$start_objective <- if (is.null(first$columns)) NA_real_ else
    sum(first$columns * program$obj)
  if (improvement_wanted(first, relaxation, time_left(), gap, program,
                         settings)) {
    improved <- in_time("improvement", function() {
      improvement_step(parts, first, relaxation, solver, time_left, settings)
    }, time_left, steps)
    if (!is.null(improved)) first <- improved
  }
  if (proven_by_relaxation(first, gap, program)) {
    first$settled <- TRUE
    first$message <- "the plan is within the gap of the relaxation"
  }
  steps$done("improvement")
  first
}

# The plan rounded from the relaxation (see rounded_relaxation()), as
# column values, or NULL when it breaks a constraint.
rounding_step <- function(parts, relaxation) {
  rounded <- rounded_relaxation(
    relaxation$columns[parts$layout$units], parts$solved$atom_costs,
    parts$incidence, parts$solved$feature_atom_matrix, parts$target,
    parts$sense, parts$bounds
  )
  feasible_plan_columns(rounded, parts$program, parts$layout,
                        parts$incidence, parts$complete)
}

# The greedy plan when there is time for it (see greedy_step()); one
# given up when the time ran out is skipped too.
made_in_time <- function(parts, time_left, steps) {
  greedy <- in_time("start", function() greedy_step(parts, time_left),
                    time_left, steps)
  if (is.null(greedy) && time_left() <= 0) steps$skip("start")
  greedy
}

# The objective's greedy plan (see objective_start_units()), as column
# values, or NULL when it breaks a constraint or `time_left()` ran out
# before it was made.
greedy_step <- function(parts, time_left = function() Inf) {
  units <- decided_start_units(parts$decisions, parts$solved,
                               parts$incidence, parts$target, parts$sense,
                               parts$bounds, time_left)
  feasible_plan_columns(units, parts$program, parts$layout, parts$incidence,
                        parts$complete)
}

# The cheaper of two plans' column values (either may be NULL).
cheaper_plan <- function(first, second, program) {
  if (is.null(first)) return(second)
  if (is.null(second)) return(first)
  if (sum(second * program$obj) < sum(first * program$obj)) second else first
}

# Whether the neighbourhoods are re-solved in the search's place: there is
# a plan not yet proven within the gap, and a relaxation that took at
# least `settings$quick_relaxation_seconds` with `time_left` (seconds)
# less than `settings$root_node_relaxations` times that (see
# plan_settings()).
improvement_wanted <- function(first, relaxation, time_left, gap, program,
                               settings) {
  !is.null(first$columns) && !is.null(relaxation$columns) &&
    !proven_by_relaxation(first, gap, program) &&
    relaxation$seconds >= settings$quick_relaxation_seconds &&
    time_left < settings$root_node_relaxations * relaxation$seconds
}

# The first plan improved by re-solving neighbourhoods while `time_left()`
# lasts (see improved_plan()), and settled when the time is up: should no
# neighbourhood make it cheaper with time to spare, the search gets the
# rest of the time, from the improved plan.
improvement_step <- function(parts, first, relaxation, solver, time_left,
                             settings) {
  improved <- improved_plan(
    parts$program, parts$layout, parts$incidence, first$columns, solver,
    time_left, bound = first$bound, gap = requested_gap(solver),
    relaxed_units = relaxation$columns[parts$layout$units],
    complete = parts$complete,
    neighbourhood_seconds = settings$neighbourhood_seconds
  )
  # What the neighbourhoods left, compacted once more under a penalty.
  first$columns <- least_compacted_plan(parts, list(as.numeric(improved)),
                                        time_left = time_left)
  if (identical(attr(improved, "stopped"), "time")) {
    first$settled <- TRUE
    first$message <- "time limit reached while re-solving neighbourhoods"
  } else if (time_left() < 1) {
    first$settled <- TRUE
    first$message <- "no neighbourhood re-solved makes the plan cheaper"
  }
  first
}

# The solution on the merged model: the first plan when it is settled,
# the search's from it in the seconds `time_left()` gives, or the first
# plan (status "feasible"; "no_solution" without one) when there is no
# time for the search or it stopped without a plan of its own. Its bound
# is at least the relaxation's.
search_step <- function(model, parts, solver, first, feature_names,
                        time_left, steps) {
  program <- parts$program
  layout <- parts$layout
  if (first$settled) {
    return(settled_plan(model, program, solver, first, feature_names,
                        layout))
  }
  solution <- in_time("solve", function() {
    searching <- solver
    searching$options$time_limit <- time_left()
    run_solver(model, program, searching, first$columns, feature_names,
               atom_columns = layout$atom_columns,
               target_rows = layout$target_rows)
  }, time_left, steps)
  if (is.null(solution)) {
    solution <- unsolved_plan(model, program, solver, feature_names, layout,
                              "time limit reached before the solver started",
                              first$columns)
  } else if (solution$status == "no_solution" && !is.null(first$columns)) {
    # A solver stopped before it took up the start still leaves the start,
    # which breaks no constraint.
    solution <- unsolved_plan(
      model, program, solver, feature_names, layout,
      solution$solver_message, first$columns, solution$solver_status,
      solution$bound, solution$runtime
    )
  }
  with_relaxation_bound(solution, first$bound)
}
