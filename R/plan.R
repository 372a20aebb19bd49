#' Plan: from the inputs to a solved plan in one call
#'
#' Builds the multiscale atom min-set model from the five inputs, solves it
#' and reports the plan on the original atoms and units. On the way:
#' \itemize{
#'   \item **Atom merging** (`merge = TRUE`, the default). Atoms covered by
#'     exactly the same set of planning units are covered together in every
#'     plan, so they are merged into one atom carrying their summed cost and
#'     summed amounts before the model is built. The optimum is the same;
#'     the model is often far smaller (on a raster with units of 10 x 10 and
#'     50 x 50 cells, a hundred times). The plan is mapped back to every
#'     original atom.
#'   \item **A starting plan** (`start = TRUE`), handed to backends that
#'     take one (HiGHS), so that a time-limited solve returns a plan. With
#'     HiGHS, the linear relaxation of the model is solved first (by the
#'     simplex method, unless the solver's options choose another) and
#'     **rounded**: units in the order of their values in it until every
#'     target is met, then units whose own atoms the targets do not need
#'     dropped, those saving the most first. A greedy heuristic (cheapest
#'     cost per unit of unmet target, then units the targets do not need
#'     removed) makes another plan, and the cheaper is handed over. The
#'     greedy plan is made before the relaxation when the solver's worker
#'     process (see [solver_highs()]) is not ready yet: the relaxation
#'     waits for it, and a short time limit would leave no time for the
#'     greedy plan after. Units the base problem's bounds lock in (any
#'     lower bound above 0 of a binary unit, which must then be 1) are in
#'     both and units they lock out (any upper bound below 1) are not; a
#'     plan is checked against every
#'     constraint of the model (base rows and `"<="` or `"="` targets
#'     included) and handed over, and reported as `start_objective`, only
#'     when it breaks none. Under a compactness penalty, both plans are
#'     first improved by a local search on the units, which the cost and
#'     amounts alone do not see: in the order of the units, pass after pass
#'     (at most 20), a unit is added or dropped, or a chosen unit swapped
#'     for one that covers or borders its atoms, wherever that lowers cost
#'     plus penalty x boundary while every target and base row still
#'     holds. The relaxation under a penalty is solved by the interior
#'     point method (unless the solver's options choose one), several
#'     times faster there than the simplex method.
#'   \item **The relaxation's bound.** No plan costs less than the
#'     relaxation's optimal value, so it is the plan's bound whenever the
#'     solver proves no better one (a solver stopped by its time limit
#'     before its own relaxation is solved proves none). When the rounded
#'     plan is already within the solver's `gap` of it, the plan is proven
#'     and the mixed-integer solve is skipped (status `"optimal"`, solver
#'     message "the plan is within the gap of the relaxation"; the greedy
#'     plan is then not made either, unless it came first). On landscapes
#'     of a million atoms the rounded plan is typically within 0.2% to
#'     0.5% of the bound. A relaxation too large to solve in the time left
#'     still gives a bound: HiGHS's dual simplex, stopped at the time
#'     limit, leaves row multipliers, and their Lagrangian value (the
#'     right-hand sides times the multipliers, plus each column's reduced
#'     cost at the bound that makes it least) is at most the cost of any
#'     plan. There is then no rounded plan; the greedy plan is the start.
#'   \item **Neighbourhoods re-solved on the largest models.** When the
#'     relaxation took at least 3 s and the time left is less than 60
#'     times that, HiGHS's search would not get past its first node (on
#'     the largest models its cut rounds and the analytic centre it
#'     computes take many times the relaxation, and no option shortens
#'     them). The time
#'     goes instead to re-solving small neighbourhoods (a unit and the
#'     units no larger than it that share atoms with it; under a
#'     penalty, a unit that overlaps no smaller one takes in the units no
#'     larger than it that share an edge with it), every other unit
#'     kept as it is, those where the plan is furthest from the relaxation
#'     first: each is small and mostly solved to the end, and the plan
#'     is kept whenever it gets cheaper. The plan breaks no constraint
#'     throughout; its bound is the relaxation's, and its status
#'     `"optimal"` once it is within the gap, `"feasible"` otherwise. Should
#'     no neighbourhood make the plan cheaper before the time is up, the
#'     search gets the rest of it, from the improved plan.
#'   \item **Redundant units removed** (`remove_redundant = TRUE`). Unit
#'     columns cost nothing in the model, so a solver may choose a unit
#'     whose atoms are all covered by other chosen units. Such units are
#'     dropped, the largest first and pass after pass until none can go;
#'     the covered atoms, the cost and every held amount stay the same. A
#'     unit locked in by its lower bound (any above 0) always stays, and a unit is kept
#'     where dropping it would break a base constraint.
#' }
#' Before anything is built, the inputs are checked as by
#' [multiscale_atom_min_set_model()], and the base problem as a model is
#' checked before solving (types, lengths, finite values, bounds that leave
#' each column a value, a planning unit count that the columns and covers
#' bear out). A target that no plan could reach even with every atom that
#' an available unit covers is refused, naming the features. Planning unit
#' `v` is column `v` of the problem, whatever its label.
#'
#' **Time.** The solver's time limit bounds the whole call: merging,
#' building, the relaxation, the start and the search count against it,
#' less a little kept back for the removal and the recount at the end
#' (about a second per million atoms). Each step starts only while time is
#' left: the relaxation gets 90% of what is left (HiGHS stops it at that
#' limit, and the rest leaves the rounding time and HiGHS a margin to hand
#' back its multipliers, see "The relaxation's bound"),
#' the greedy plan is given up when the time runs out while it is made,
#' and the solver gets what the steps before it left. A step the time
#' limit leaves no time for is skipped and named in `skipped`. When the
#' time runs out before the solver starts, the starting plan is returned
#' with status `"feasible"`, or, when the time ran out before any plan was
#' made, none, with status `"no_solution"`. A plan proven within the
#' solver's `gap` has status `"optimal"`, whether the solver stopped at the
#' gap or at its time limit; a plan that is not has status `"feasible"`,
#' even when the solver called it optimal (see [solve_multiscale_model()]),
#' and comes with a warning of class `"quorvel_gap_not_reached"` that says
#' the gap reached, as does a call that ends with no plan; [run_scenarios()]
#' and the other runs of many plans give each plan's status and gap in
#' their tables instead. The default solver asks for a 1% gap within 10
#' minutes (see "Defaults" in [solver_highs()]). `steps` gives the time of
#' each step.
#'
#' @section The planner's decisions:
#' Each is one argument, and they combine; all stay exact (the model the
#' builder returns gets bounds, columns and rows; nothing is approximated).
#' \describe{
#'   \item{Locked units}{`locked_in` units are in every plan, `locked_out`
#'     units in none. Give them by number, by name (`x$units$name`), as a
#'     logical vector over the units or, on inputs from
#'     [spatial_multiscale_inputs()], as an area: polygons (terra
#'     `SpatVector` or sf) or a raster on the atom grid (cells other than
#'     `NA` and 0 are inside). An area locks each unit with at least
#'     `lock_share` of its atoms inside (an atom is inside when its cell
#'     centre is). A unit both in and out, a locked-in unit with more than
#'     `exclude_share` of its atoms excluded, a lock against the bounds of
#'     `x$problem` or one that leaves a base row unable to hold is refused
#'     (class `"quorvel_decision_conflict"`) naming the units; locks that leave a
#'     target out of reach are refused naming the features and the most
#'     that can still be held (class `"quorvel_unreachable_targets"`).}
#'   \item{Existing reserves and areas kept out}{`protected` atoms are
#'     already protected: they count toward every target from the start,
#'     whether or not a chosen unit covers them, and their cost is part of
#'     the plan's cost (`protected_cost = "paid"`) or not (`"free"`).
#'     `excluded` atoms (a town, a road) are never part of the reserve. A
#'     unit with more than `exclude_share` of its atoms excluded is locked
#'     out; with the default 0, every unit covering an excluded atom is. A
#'     unit under the share may be chosen (or locked in), and its excluded
#'     atoms are left out: not paid, not counted toward any target, not
#'     covered in `atom_values` nor on the maps. On a land-cover raster with
#'     scattered developed cells, `exclude_share = 0.1` keeps out the units
#'     that are mostly developed, not every unit touching one cell. Both are
#'     given as atom indices, a logical vector over the atoms, or an area as
#'     above. `features$held_protected` reports how much of each target the
#'     protected atoms hold.}
#'   \item{A budget}{With `budget`, the plan no longer has to meet every
#'     target at least cost: it minimises the weighted shortfall of the
#'     ">=" and "=" targets, each relative to the size of its target,
#'     \eqn{\sum_k w_k s_k / |t_k|}, with a cost (as reported in `cost`) of
#'     at most `budget`. The shortfall \eqn{s_k} is \eqn{\max(0, t_k -
#'     h_k)} for a plan holding \eqn{h_k}, however far below the target
#'     (where amounts are negative, a plan may fall short by more than the
#'     target); it is the `features$shortfall` reported. A plan may fall
#'     short of an "=" target but not hold more. `weights` (one per feature,
#'     or named by feature; 1 by default) are the \eqn{w_k}. "<=" targets
#'     and targets of 0 stay hard. Without a penalty, a budget at least the
#'     least-cost plan's cost meets every target of positive weight, and
#'     budget 0 (with positive costs) holds only what the protected atoms
#'     hold. With `shortfall_objective = "largest"` the plan minimises
#'     instead the largest weighted relative shortfall, \eqn{\max_k w_k
#'     s_k / |t_k|}: every feature as close to its target as the money
#'     allows. **Ties** are broken in turn: among the plans of the least objective
#'     (penalty included), those of the least total shortfall (after the
#'     least largest one), and among those the cheapest. So a budget at
#'     or above the least cost gives the least-cost plan, not a dearer one
#'     that meets every target too. Each tie-break is a solve of its own:
#'     the objective before it is capped at its plan's value (and 1e-9 of
#'     it) and the next minimised, starting from that plan, which is kept
#'     unless the new plan is worse on an earlier objective. With a gap of
#'     0 the plan is the exact optimum of the objectives in turn; a stage
#'     proven only within a gap caps the next at the plan it found.
#'     `status`, `bound` and `gap` are those of the first objective, and
#'     `tie_break` reports each later one.}
#'   \item{Compactness}{`penalty` adds `penalty x boundary` to the
#'     objective, where the boundary is the total length of the edges
#'     between reserved atoms (covered by a chosen unit, or protected) and
#'     the others, plus, when `outer_edge` is `TRUE`, the reserved atoms'
#'     edges that border no atom (the study area's edge). The edges come from
#'     `boundary`, or from `x$boundary`, which
#'     [spatial_multiscale_inputs()] (rook neighbours, cell side lengths) and
#'     [simulate_multiscale_landscape()] make. [boundary_tradeoff()] shows
#'     cost against boundary for a few penalties.}
#' }
#'
#' @param x The inputs: a list with elements `problem`, `targets`,
#'   `atom_costs`, `cover_by_atom` and `feature_atom_matrix` (as taken by
#'   [multiscale_atom_min_set_model()]), such as the result of
#'   [simulate_multiscale_landscape()]. Feature names are taken from
#'   `x$features$name` or the column names of the matrix.
#' @param solver A solver backend, by default [default_solver()]: HiGHS
#'   when installed, otherwise GLPK. Its time limit bounds the whole call:
#'   the solver gets what merging, building, the relaxation and the start
#'   have left.
#' @param merge Logical: merge atoms covered by the same units first?
#' @param start Logical: hand the solver a starting plan (from the
#'   relaxation and the greedy heuristic)? Or plans to start from as well:
#'   a plan made from the same inputs (a `"multiscale_solution"`), a vector
#'   of unit numbers, or a list of these. Each is taken as the start when
#'   it keeps to every target and decision and is the least under this
#'   plan's objective, so a plan made with another penalty or target can
#'   only help.
#' @param remove_redundant Logical: drop chosen units that cover no atom of
#'   their own? (A unit that [alternative_plans()]' `differ` rule counts
#'   stays when dropping it would bring the plan below that rule.)
#' @param locked_in,locked_out Units every plan must hold, or none may:
#'   unit numbers, unit names, a logical vector over the units, or (spatial
#'   inputs) polygons or a raster, or the path of their file (a GeoPackage,
#'   shapefile, GeoJSON or GeoTIFF, told by its extension). `NULL` for none.
#' @param lock_share The share of a unit's atoms that must lie inside an
#'   area given to `locked_in` or `locked_out` to lock it: above 0 and at
#'   most 1.
#' @param protected Atoms already protected: atom indices, a logical vector
#'   over the atoms, or (spatial inputs) polygons or a raster, or the path
#'   of their file, as for `locked_in`. `NULL` for none.
#' @param protected_cost `"paid"`: the protected atoms' cost is part of the
#'   plan's cost (and of the budget); `"free"`: it is not.
#' @param excluded Atoms never part of the reserve, given as `protected`.
#' @param exclude_share From 0 to 1: a unit with more than this share of
#'   its atoms excluded is locked out (0: any excluded atom locks it out).
#'   Excluded atoms of a unit under the share are left out of the plan.
#' @param budget `NULL` for the least-cost plan that meets every target, or
#'   a non-negative number: the most the plan may cost, with the objective
#'   of the least weighted shortfall.
#' @param weights Feature weights of the budget objective: one per feature,
#'   a single one, or named by feature; `NULL` gives each feature 1.
#' @param shortfall_objective With a budget, `"total"` (the default) for
#'   the least total weighted relative shortfall, or `"largest"` for the
#'   least largest one, the total breaking ties. Without a budget it is not
#'   used (`"largest"` then warns).
#' @param .differ Internal, for [alternative_plans()]: rows that make the
#'   plan differ from earlier plans. `NULL` for none.
#' @param penalty Non-negative: the cost of one unit of boundary length
#'   added to the objective (0, the default, for none).
#' @param boundary `NULL` to use `x$boundary`, or a symmetric atoms x atoms
#'   matrix (sparse or dense): off the diagonal the length of edge two atoms
#'   share, on the diagonal the length of each atom's edge that borders no
#'   atom.
#' @param outer_edge Logical: does the edge that reserved atoms share with
#'   no atom (the diagonal of the boundary matrix) count in the boundary?
#'
#'
#' @return A `"multiscale_solution"` (see [solve_multiscale_model()]) for
#'   the original atoms: `atom_values` has one value per atom of `x`,
#'   `objective` and the `held` amounts are recounted from them, and
#'   `features$name` carries the feature names, and `runtime` is the time
#'   of the whole call. It also holds `inputs` (`x`
#'   itself), `model_size` (rows, columns and atoms of the model solved,
#'   and the atoms before merging), `start_objective` (the cost of the
#'   first plan, rounded or greedy, compacted under a penalty, before any
#'   neighbourhood was re-solved; `NA` without one), `steps` (the elapsed seconds of each
#'   step: `merge` (with the input and reachability checks), `build`,
#'   `relaxation`
#'   (solving it), `rounding` (the plan from it), `start` (the greedy plan,
#'   the local search under a penalty, and the choice),
#'   `improvement` (re-solving neighbourhoods), `solve`, `removal` and
#'   `recount`) and `skipped` (the names of the steps the time limit left
#'   no time for, among `relaxation`, `rounding`, `start`, `improvement`
#'   and `solve`; empty when none was). With every
#'   decision recounted from the plan: `cost` (the covered atoms' costs,
#'   each once, and the protected atoms' when paid), `boundary` (the
#'   reserved atoms' boundary length, `NA` without boundary data),
#'   `objective` (`cost`, or the weighted relative shortfall with a budget,
#'   plus `penalty x boundary`), `features$held` (protected atoms
#'   included), `features$held_protected`, `features$shortfall`,
#'   `features$relative_shortfall` (the shortfall as a share of the size of
#'   the target) and, with a budget, `features$weight`; and `decisions`, a
#'   list of the locked units (`locked_in`, `locked_out`, with those locked
#'   out by excluded atoms, and `excluded_out`, the units locked out only
#'   by their excluded atoms),
#'   the `protected` and `excluded` atoms, and the other decisions as given.
#'   With a budget, `tie_break` is a data frame with one row per objective
#'   that breaks ties (`"total_shortfall"` after the largest one, then
#'   `"cost"`): its `status` (`"optimal"` when proven within the solver's
#'   gap, `"feasible"`, `"not solved"` when the time ran out or no plan was
#'   found, `"not kept"` when the plan found was worse on an earlier
#'   objective; the plan then stays that of the stage before) and the
#'   `gap` proven.
#'
#' @seealso [solve_multiscale_model()], [solver_highs()], [evaluate_plan()]
#'   for the figures of a plan one already has.
#' @export
#' @examplesIf requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE)
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' plan <- plan_multiscale(x, solver = default_solver(time_limit = 30))
#' plan
#' plan$features
#' plan$model_size
#'
#' # Unit 1 locked in, units 5 and 6 out, atoms 1 to 10 already protected.
#' plan_multiscale(x, locked_in = 1, locked_out = 5:6, protected = 1:10)
#' # Scattered excluded atoms lock out only units with more than a quarter
#' # of their atoms excluded; the others may be chosen without them.
#' kept <- plan_multiscale(x, excluded = c(7, 30, 45, 60),
#'                         exclude_share = 0.25)
#' kept$atom_values[c(7, 30, 45, 60)]
#' kept$decisions$excluded_out
#' # The least shortfall for half the cost; feature 2 counts double.
#' short <- plan_multiscale(x, budget = plan$cost / 2,
#'                          weights = c(1, 2, 1, 1))
#' short$features
#' # Every feature as close to its target as the money allows.
#' even <- plan_multiscale(x, budget = plan$cost / 2,
#'                         shortfall_objective = "largest")
#' even$features$shortfall / even$features$target
#' even$tie_break
#' # A budget above the least cost gives the least-cost plan.
#' plan_multiscale(x, budget = 2 * plan$cost)$cost == plan$cost
#' # A more compact plan: each unit of boundary costs 2.
#' y <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 3)
#' loose <- plan_multiscale(y)
#' compact <- plan_multiscale(y, penalty = 2)
#' rbind(loose = c(cost = loose$cost, boundary = loose$boundary),
#'       compact = c(cost = compact$cost, boundary = compact$boundary))
plan_multiscale <- function(x, solver = default_solver(), merge = TRUE,
                            start = TRUE, remove_redundant = TRUE,
                            locked_in = NULL, locked_out = NULL,
                            lock_share = 0.5, protected = NULL,
                            protected_cost = c("paid", "free"),
                            excluded = NULL, exclude_share = 0,
                            budget = NULL, weights = NULL,
                            penalty = 0, boundary = NULL,
                            outer_edge = TRUE,
                            shortfall_objective = c("total", "largest"),
                            .differ = NULL) {
  planned_multiscale(
    x, solver, merge = merge, start = start,
    remove_redundant = remove_redundant, locked_in = locked_in,
    locked_out = locked_out, lock_share = lock_share, protected = protected,
    protected_cost = protected_cost, excluded = excluded,
    exclude_share = exclude_share, budget = budget, weights = weights,
    penalty = penalty, boundary = boundary, outer_edge = outer_edge,
    shortfall_objective = shortfall_objective, .differ = .differ,
    settings = plan_settings()
  )
}

# plan_multiscale() with the `settings` its steps go by (see
# plan_settings()): the tests give other thresholds and clocks here.
planned_multiscale <- function(x, solver, merge, start, remove_redundant,
                               locked_in, locked_out, lock_share, protected,
                               protected_cost, excluded, exclude_share = 0,
                               budget, weights, penalty, boundary, outer_edge,
                               shortfall_objective = "total", .differ = NULL,
                               settings = plan_settings()) {
  clock <- settings$clock
  started <- clock()
  # The input checks take a share of a second at a million atoms: they are
  # timed with the merging, so the steps account for the whole call.
  steps <- step_timer(clock)
  check_solver(solver)
  check_flag(merge, "merge")
  starts <- starting_plans(start)
  start <- !isFALSE(start)
  check_flag(remove_redundant, "remove_redundant")
  prepared <- prepare_plan(
    x, list(locked_in = locked_in, locked_out = locked_out,
            lock_share = lock_share, protected = protected,
            protected_cost = protected_cost, excluded = excluded,
            exclude_share = exclude_share, budget = budget,
            weights = weights, penalty = penalty, boundary = boundary,
            outer_edge = outer_edge,
            shortfall_objective = shortfall_objective),
    merge = merge, differ = .differ, steps = steps
  )
  # The removal and the recount come after the search whatever happens:
  # every step before them gets the time limit less what they take.
  reserve <- settings$end_seconds_per_atom * length(prepared$inputs$atom_costs)
  time_left <- function() {
    time_limit_of(solver) - reserve - (clock() - started)
  }
  solver <- with_overrun(solver, settings)
  feature_names <- prepared$feature_names
  decisions <- prepared$decisions
  incidence <- prepared$incidence
  model <- prepared$model
  program <- prepared$program
  layout <- prepared$layout
  first <- first_plan(prepared, solver, time_left, steps,
                      wanted = start && solver$takes_start,
                      settings = settings, starts = starts)
  merged_solution <- search_step(model, prepared, solver, first, feature_names,
                                 time_left, steps)
  merged_solution <- tie_broken_solution(
    merged_solution, model, program, prepared$decided, layout, incidence,
    solver, time_left, feature_names
  )
  steps$done("solve")

  selected <- merged_solution$selected_units
  if (remove_redundant) {
    selected <- without_redundant_units(prepared, merged_solution)
  }
  steps$done("removal")

  covered <- covered_atoms(selected, incidence)[prepared$solved$group]
  plan <- original_plan(merged_solution, selected, covered, decisions$inputs,
                        feature_names, prepared$most, requested_gap(solver))
  plan <- report_decisions(plan, decisions, prepared$inputs, prepared$most,
                           merged_solution$status, requested_gap(solver))
  steps$done("recount")
  plan$inputs <- x
  plan$model_size <- c(rows = length(model$rhs), columns = length(model$obj),
                       atoms = length(prepared$solved$atom_costs),
                       original_atoms = length(prepared$inputs$atom_costs))
  plan$start_objective <- first$start_objective
  plan$steps <- steps$times()
  plan$skipped <- steps$skipped()
  plan$runtime <- clock() - started
  warn_if_unproven(plan, solver, plan$runtime)
}

# The units of the `solution` on the merged model with its redundant units
# removed (see remove_redundant_units()): a unit is dropped only where the
# base rows and the rows that make the plan differ from earlier plans
# still hold without it, and never when its bounds lock it in.
without_redundant_units <- function(prepared, solution) {
  model <- prepared$model
  program <- prepared$program
  layout <- prepared$layout
  incidence <- prepared$incidence
  selected <- solution$selected_units
  base_allows <- base_rows_allow_removal(model, program, solution$solution,
                                         layout)
  differ <- differ_rows_allow_removal(model, program, layout, selected,
                                      incidence)
  remove_redundant_units(
    selected, removal_incidence(incidence, prepared$decisions,
                                prepared$solved$group),
    function(unit) {
      differ$allows(unit) && base_allows(unit) && differ$remove(unit)
    },
    locked = prepared$bounds$locked
  )
}

# The steps of a plan, in the order plan$steps gives them.
plan_step_names <- c("merge", "build", "relaxation", "rounding", "start",
                     "improvement", "solve", "removal", "recount")

# Records the elapsed time of each step of a plan as it ends (the time
# since the step before it ended, added to the step's), by `clock`, and
# the steps skipped because the time limit left no time for them.
step_timer <- function(clock = elapsed_seconds) {
  times <- numeric(length(plan_step_names))
  names(times) <- plan_step_names
  skipped <- character(0)
  last <- clock()
  list(
    done = function(step) {
      now <- clock()
      times[[step]] <<- times[[step]] + now - last
      last <<- now
    },
    skip = function(step) skipped <<- union(skipped, step),
    times = function() times,
    skipped = function() intersect(plan_step_names, skipped)
  )
}

time_limit_of <- function(solver) {
  limit <- solver$options$time_limit
  if (is.numeric(limit) && length(limit) == 1L && !is.na(limit)) limit else Inf
}

# Where the parts of a model are, by position: the one account of the
# model's layout that everything reading or extending the model by
# position takes (the decisions in decided_model(), the objectives,
# decisions-boundary.R, decisions-locks.R; the heuristics in
# steps-relaxation.R and steps-improve.R), rather than counting for
# itself. The builder keeps the base problem's columns first
# and appends one column per atom, in atom order; it keeps the base rows
# first and appends the atom rows and then one target row per feature, in
# feature order. The planner's decisions append their columns (and rows)
# after all of these. The value holds
#   units         the planning units' columns: unit v is column v,
#                 whatever its label;
#   base_columns  the base problem's columns, the units first;
#   atom_columns  the atoms' columns;
#   added         the columns the decisions appended, by block, as the
#                 blocks record them (add_block_columns()): `shortfall` (a
#                 budget's, one per feature that may fall short),
#                 `largest` (the least largest shortfall's single column),
#                 `boundary` (a penalty's, one per edge) and `constant`
#                 (the column fixed at 1 that carries a constant cost);
#                 empty until decided_model() adds the blocks, and a block
#                 not added is absent;
#   added_rows    the rows the decisions appended, by block, likewise
#                 (add_block_rows());
#   base_rows     the base problem's rows;
#   target_rows   the feature target rows.
model_layout <- function(model, units, n_atoms, n_features) {
  n_columns <- length(model$obj)
  n_rows <- length(model$rhs)
  first_atom <- n_columns - n_atoms + 1L
  atom_rows <- sum(model$row_ids == model_labels$atom_upper_row |
                     model$row_ids == model_labels$atom_lower_row)
  list(units = seq_len(units),
       base_columns = seq_len(first_atom - 1L),
       atom_columns = seq.int(first_atom, length.out = n_atoms),
       added = list(), added_rows = list(),
       base_rows = seq_len(n_rows - n_features - atom_rows),
       target_rows = seq.int(n_rows - n_features + 1L,
                             length.out = n_features))
}

# Every column that is neither a planning unit nor an atom: the base
# problem's other columns and those the decisions added.
other_columns <- function(layout) {
  c(setdiff(layout$base_columns, layout$units),
    unlist(layout$added, use.names = FALSE))
}

# Which units the base problem's bounds fix, the one place that says so:
# `locked` units must be chosen, units not `available` can never be. The
# bounds are read as column_bounds() reads them and hands them to the
# solver, so a binary or integer unit with any lower bound above 0 is
# locked, and a binary one with any upper bound below 1 is not available;
# a continuous unit column is chosen when its value is above 0.5. Columns
# the base problem leaves out take the defaults 0, 1 and binary.
unit_bounds <- function(problem, units) {
  bounds <- column_bounds(unit_lower_bounds(problem, units),
                          unit_upper_bounds(problem, units),
                          unit_types(problem, units))
  list(locked = which(bounds$lower > 0.5), available = bounds$upper > 0.5)
}

# The starting plan as the solution (status "feasible"; "no_solution"
# without one), when the time limit ran out before the solver could start
# or the solver stopped without a plan of its own.
unsolved_plan <- function(model, program, solver, feature_names, layout,
                          message, start_columns = NULL,
                          solver_status = NA_integer_, bound = NA_real_,
                          runtime = 0) {
  new_multiscale_solution(
    model, status = if (is.null(start_columns)) "no_solution" else "feasible",
    columns = start_columns, bound = bound, solver = solver$name,
    solver_status = solver_status, solver_message = message,
    runtime = runtime, feature_names = feature_names, mat = program$A,
    atom_columns = layout$atom_columns, target_rows = layout$target_rows
  )
}

# The elements of the inputs that a plan reads: plan_multiscale() sees x
# through plan_read_inputs(), and the digest of a resumed scenario run
# covers the same elements, so an element a plan comes to read cannot be
# left out of the digest. Besides the model's five inputs: the feature and
# unit names (`features`, `units`), the edges between atoms for the
# compactness penalty (`boundary`), and the atom grid on which areas are
# read (`grid`, `atom_cells`).
plan_input_elements <- c("problem", "targets", "atom_costs", "cover_by_atom",
                         "feature_atom_matrix", "features", "units",
                         "boundary", "grid", "atom_cells")

plan_read_inputs <- function(x) {
  unclass(x)[intersect(plan_input_elements, names(x))]
}

# The inputs as the model wrapper takes them, checked the same way.
checked_plan_inputs <- function(x) {
  elements <- c("problem", "targets", "atom_costs", "cover_by_atom",
                "feature_atom_matrix")
  if (!is.list(x) || !all(elements %in% names(x))) {
    input_error("x must be a list with the elements ",
                quoted_alternatives(elements) |> sub(pattern = " or ",
                                                     replacement = " and "),
                ", such as simulate_multiscale_landscape() makes.")
  }
  check_problem_argument(x$problem)
  check_problem_list(x$problem, "x$problem", base = TRUE)
  problem <- text_elements_as_character(x$problem)
  amounts <- checked_model_inputs(problem, x$targets, x$atom_costs,
                                  x$cover_by_atom, x$feature_atom_matrix)
  check_unit_count(problem, x$cover_by_atom)
  units <- unit_count(x)
  targets <- list(
    value = x$targets[[match("value", names(x$targets))]],
    sense = as.character(x$targets[[match("sense", names(x$targets))]])
  )
  n_atoms <- length(x$atom_costs)
  sizes <- list(
    c("x$cover_by_atom must have one element", length(x$cover_by_atom),
      "per atom (the length of x$atom_costs)", n_atoms),
    c("x$feature_atom_matrix must have one row", nrow(amounts),
      "per atom (the length of x$atom_costs)", n_atoms),
    c("x$targets$value must have one target", length(targets$value),
      "per feature (column of x$feature_atom_matrix)", ncol(amounts)),
    c("x$targets$sense must have one sense", length(targets$sense),
      "per feature (column of x$feature_atom_matrix)", ncol(amounts))
  )
  for (size in sizes) {
    if (size[2] != size[4]) {
      input_error(size[1], " ", size[3], " (", size[4], "), not ", size[2],
                  ".")
    }
  }
  list(problem = problem, targets = targets,
       atom_costs = as.numeric(x$atom_costs), cover_by_atom = x$cover_by_atom,
       feature_atom_matrix = amounts, units = units)
}

# The number of planning units of inputs `x`, checked or not (both hold
# the base problem): its number_of_planning_units, the one count every
# stage takes. NA when that is not a single finite number.
unit_count <- function(x) {
  as.integer(single_count(x$problem[["number_of_planning_units"]]))
}

# Labels and senses read from a data frame often come as factors, which the
# builder does not take: the plan uses their text.
text_elements_as_character <- function(problem) {
  for (name in c("modelsense", "sense", "vtype", "row_ids", "col_ids")) {
    if (is.factor(problem[[name]])) {
      problem[[name]] <- as.character(problem[[name]])
    }
  }
  problem
}

# Units beyond the base problem's columns and beyond every unit the covers
# name would cover nothing, and the model would still make a column for
# each: a mistyped count (1e7 for 1e3) is refused before anything is
# allocated.
check_unit_count <- function(problem, cover_by_atom) {
  units <- problem[["number_of_planning_units"]]
  columns <- max(lengths(problem[c("obj", "lb", "ub", "vtype", "col_ids")]))
  named <- max(0, unlist(cover_by_atom, use.names = FALSE))
  if (units > max(columns, named)) {
    input_error("x$problem$number_of_planning_units is ", format(units),
                ", but the base problem has ", columns, " columns and ",
                "cover_by_atom names units up to ", named, ": set it to ",
                "the number of planning units.")
  }
  invisible(NULL)
}

plan_feature_names <- function(x, amounts) {
  names <- x$features$name
  if (is.null(names) || length(names) != ncol(amounts)) names <- colnames(amounts)
  if (is.null(names)) names <- sprintf("feature_%d", seq_len(ncol(amounts)))
  as.character(names)
}

# Every column of a plan that chooses `units`: the units at 1, the atoms
# they cover at 1, every other column at its lower bound (0 where allowed).
plan_columns <- function(program, layout, units, incidence) {
  columns <- pmax(program$col_lower, 0)
  columns[!is.finite(columns)] <- 0
  columns[units] <- 1
  columns[layout$atom_columns] <- covered_atoms(units, incidence)
  columns
}

# 1 for each atom that one of `units` covers, 0 for the others.
covered_atoms <- function(units, incidence) {
  as.numeric(Matrix::rowSums(incidence[, units, drop = FALSE]) > 0)
}

# Whether each row holds, the one test of it: with its activity (the
# row's coefficients times the column values) at least its right-hand side
# for ">=", at most for "<=", equal for "=", within the tolerance() of
# the right-hand side. Given a range of activities, from `least` to `most`, whether
# some activity in it holds the row.
rows_hold <- function(sense, rhs, least, most = least) {
  slack <- tolerance(rhs)
  (sense == "<=" | most >= rhs - slack) & (sense == ">=" | least <= rhs + slack)
}

# The first constraint that column values break, in words, or NULL when
# they break none: bounds, integrality and every row.
first_violation <- function(program, columns) {
  slack <- tolerance(columns)
  bad <- first_true(columns < program$col_lower - slack |
                      columns > program$col_upper + slack |
                      (program$integer & abs(columns - round(columns)) > slack))
  if (!is.na(bad)) return(sprintf("column %d", bad))
  if (nrow(program$A) == 0L) return(NULL)
  activity <- as.numeric(program$A %*% columns)
  bad <- first_true(!rows_hold(program$sense, program$rhs, activity))
  if (!is.na(bad)) return(sprintf("row %d", bad))
  NULL
}

# Removing a unit lowers each base row's activity by its coefficients; the
# removal is allowed when every base row it touches still holds.
base_rows_allow_removal <- function(model, program, columns, layout) {
  base <- layout$base_rows
  if (length(base) == 0L || anyNA(columns)) return(function(unit) TRUE)
  rows <- program$A[base, , drop = FALSE]
  activity <- as.numeric(rows %*% columns)
  sense <- program$sense[base]
  rhs <- program$rhs[base]
  function(unit) {
    entries <- seq.int(rows@p[unit] + 1L, length.out = rows@p[unit + 1L] -
                         rows@p[unit])
    touched <- rows@i[entries] + 1L
    changed <- activity[touched] - rows@x[entries]
    if (all(rows_hold(sense[touched], rhs[touched], changed))) {
      activity[touched] <<- changed
      TRUE
    } else {
      FALSE
    }
  }
}

# The solution on the original atoms: covered atoms from the selected
# units, objective, gap and held amounts recounted from them.
original_plan <- function(solution, selected, covered, inputs,
                          feature_names, most, requested_gap) {
  has_plan <- solution$status %in% plan_statuses
  target <- as.numeric(inputs$targets$value)
  sense <- inputs$targets$sense
  if (has_plan) {
    held <- as.numeric(Matrix::crossprod(inputs$feature_atom_matrix, covered))
    objective <- sum(inputs$atom_costs * covered)
  } else {
    covered <- rep(NA_real_, length(inputs$atom_costs))
    held <- rep(NA_real_, length(target))
    objective <- NA_real_
    selected <- integer(0)
  }
  solution$selected_units <- as.integer(selected)
  solution$atom_values <- covered
  solution <- with_standing(solution, solution$status, objective,
                            requested_gap)
  solution$features <- feature_report(held, sense, target, most,
                                      feature_names)
  solution$solution <- NULL
  solution
}

# The plans that plan_multiscale()'s `start` gives to start from, as a
# list (none for TRUE or FALSE): a plan, a vector of unit numbers, or a
# list of these. Whether each keeps to the model is for the steps to see
# (see start_plan_columns()); here only their kind is checked.
starting_plans <- function(start) {
  if (is.logical(start) && length(start) == 1L && !is.na(start)) {
    return(list())
  }
  is_start <- function(s) {
    inherits(s, "multiscale_solution") ||
      (is.numeric(s) && !is.object(s))
  }
  starts <- if (is_start(start)) list(start) else start
  if (!is.list(starts) || is.object(starts) || length(starts) == 0L ||
      !all(vapply(starts, is_start, logical(1)))) {
    input_error("start must be TRUE or FALSE, or plans to start from: a ",
                "plan made by plan_multiscale(), a vector of unit ",
                "numbers, or a list of these (got ", describe_value(start),
                ").")
  }
  starts
}
