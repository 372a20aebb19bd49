# The prepared plan: everything a plan computes from its inputs and the
# planner's decisions before the first solve, made in one place. A plan
# (plan_multiscale()), the solves without each unit of replacement costs
# and the tests of the steps all start from it, so a change to how a plan
# is prepared is made here once.

# The arguments of plan_multiscale() that are the planner's decisions,
# handed to plan_decisions() as they are.
plan_decision_arguments <- c("locked_in", "locked_out", "lock_share",
                             "protected", "protected_cost", "excluded",
                             "exclude_share", "budget", "weights",
                             "penalty", "boundary", "outer_edge",
                             "shortfall_objective")

# Every argument of plan_multiscale(), in the order it takes them: what a
# scenario table may set (see scenario_rows()). Written out rather than
# read off the function, so a new argument is added here on purpose; a
# test holds the two together.
plan_argument_names <- c("x", "solver", "merge", "start", "remove_redundant",
                         plan_decision_arguments, ".differ")

# The share of a unit's atoms an area must hold to lock the unit, when the
# planner gives none: plan_multiscale()'s default, which areas resolved
# before planning (see resolved_decision_areas()) take too.
default_lock_share <- 0.5

# The decisions among `args` (a named list of plan_multiscale()'s
# arguments, any of which may be left out for its default).
decision_arguments_of <- function(args) {
  args[intersect(names(args), plan_decision_arguments)]
}

# The plan of inputs `x` prepared for its steps: the inputs checked, the
# decisions (`decisions`, a named list of plan_multiscale()'s arguments, of
# which those in plan_decision_arguments are read) resolved, the atoms
# merged when `merge`, and the model and program built with the rows of
# `differ` (see alternative_plans()). `steps` (a step_timer()) times the
# checks and the merging as "merge" and the building as "build". With
# `refuse_unreachable`, a target that no plan could reach even with every
# atom an available unit covers is refused before the model is built (an
# objective that may leave targets short, the budget's, refuses none), as
# are those the decisions put out of reach (see plan_decisions()).
prepare_plan <- function(x, decisions = list(), merge = TRUE, differ = NULL,
                         steps = step_timer(), refuse_unreachable = TRUE) {
  inputs <- checked_plan_inputs(x)
  read <- plan_read_inputs(x)
  feature_names <- plan_feature_names(read, inputs$feature_atom_matrix)
  decided <- do.call(plan_decisions, c(
    list(read, inputs, feature_names), decision_arguments_of(decisions),
    list(refuse_unreachable = refuse_unreachable)
  ))
  units <- inputs$units
  solved <- merged_inputs(decided$inputs, merge)
  incidence <- solved_incidence(decided, solved, units)
  # The original atoms' cover is not read again: it is not kept through
  # the solve.
  decided$incidence <- NULL
  bounds <- unit_bounds(decided$inputs$problem, units)
  target <- as.numeric(decided$inputs$targets$value)
  sense <- as.character(decided$inputs$targets$sense)
  reach <- held_range(solved$feature_atom_matrix,
                      held = logical(length(solved$atom_costs)),
                      open = coverable_atoms(incidence, bounds$available))$most
  if (refuse_unreachable && objective_meets_targets(decided$objective)) {
    report_unreachable_targets(reach, target, sense, feature_names)
  }
  # Decisions count what they leave within reach on the original atoms;
  # without any, the merged atoms' count is the plan's.
  most <- if (is.null(decided$most)) reach else decided$most
  steps$done("merge")
  built <- decided_program(decided, solved, read, incidence, differ)
  steps$done("build")
  new_prepared_plan(
    inputs = inputs, read = read, feature_names = feature_names,
    decisions = decided, solved = solved, incidence = incidence,
    units = units, bounds = bounds, target = target, sense = sense,
    most = most, model = built$model, layout = built$layout,
    decided = built$decided, program = built$program
  )
}

# The prepared plan, every field always present:
#   inputs         the inputs as checked_plan_inputs() gives them, before
#                  the decisions (what the plan is recounted on);
#   read           the elements of x a plan reads (see plan_read_inputs());
#   feature_names  one name per feature;
#   decisions      what plan_decisions() returns, with the inputs the
#                  decisions rewrite in `decisions$inputs`;
#   solved         the (merged) inputs the model is built from, with
#                  `group` mapping each atom to its merged atom;
#   incidence      the merged atoms x units cover (see cover_incidence());
#   units          the number of planning units;
#   bounds         the units the bounds fix (see unit_bounds());
#   target, sense  the model's targets, after the protected atoms' amounts;
#   most           the most each feature can hold, as the plan reports it
#                  (features$most_holdable);
#   model, layout  the model with the decisions added and its layout;
#   decided        what decided_model() returns;
#   program        the model as the solvers take it (standard_program());
#   complete       the function setting a plan's added columns (from
#                  `decided`).
# It holds what the steps of a plan read (see first_plan()).
new_prepared_plan <- function(inputs, read, feature_names, decisions, solved,
                              incidence, units, bounds, target, sense, most,
                              model, layout, decided, program) {
  structure(
    list(inputs = inputs, read = read, feature_names = feature_names,
         decisions = decisions, solved = solved, incidence = incidence,
         units = units, bounds = bounds, target = target, sense = sense,
         most = most, model = model, layout = layout, decided = decided,
         program = program, complete = decided$complete),
    class = "quorvel_prepared_plan"
  )
}

# The inputs (as checked_plan_inputs() and plan_decisions() give them)
# with atoms covered by the same units merged when `merge`, else as they
# are, each atom its own group.
merged_inputs <- function(inputs, merge) {
  if (merge) {
    return(merge_atoms(inputs$atom_costs, inputs$cover_by_atom,
                       inputs$feature_atom_matrix))
  }
  list(atom_costs = inputs$atom_costs, cover_by_atom = inputs$cover_by_atom,
       feature_atom_matrix = inputs$feature_atom_matrix,
       group = seq_along(inputs$atom_costs))
}

# The merged atoms x units cover of a plan (see cover_incidence()), made
# once per plan: a plan whose decisions name units or atoms has the cover
# of the original atoms already (`decisions$incidence`), and each merged
# atom's row is that of the first atom of its group, empty for an excluded
# atom, which its units no longer cover; other plans build it from the
# merged atoms' cover.
solved_incidence <- function(decisions, solved, units) {
  original <- decisions$incidence
  if (is.null(original)) return(cover_incidence(solved$cover_by_atom, units))
  first <- match(seq_along(solved$atom_costs), solved$group)
  incidence <- if (identical(first, seq_len(nrow(original)))) original else
    original[first, , drop = FALSE]
  excluded <- decisions$excluded[first]
  if (any(excluded)) {
    incidence <- Matrix::drop0(Matrix::Diagonal(x = as.numeric(!excluded)) %*%
                                 incidence)
  }
  incidence
}

# The model of a plan from the `solved` (merged) inputs and their
# `incidence`, with the planner's `decisions` (see plan_decisions()) and
# the rows of `differ`: the `model`, its `layout` (see model_layout()),
# what decided_model() returns (`decided`) and the `program` the solvers
# take. The inputs were checked once, by checked_plan_inputs(), so the
# model is built without the wrapper's checks; only the sums the decisions
# and the merging made are checked for overflow.
decided_program <- function(decisions, solved, x, incidence, differ = NULL) {
  inputs <- decisions$inputs
  units <- unit_count(inputs)
  check_derived_values(inputs$targets, solved$atom_costs,
                       solved$feature_atom_matrix)
  model <- built_atom_min_set_model(
    inputs$problem, inputs$targets, solved$atom_costs, solved$cover_by_atom,
    solved$feature_atom_matrix
  )
  layout <- model_layout(model, units, length(solved$atom_costs),
                         length(inputs$targets$value))
  decided <- decided_model(model, decisions, solved, layout, x, incidence)
  model <- with_differ_rows(decided$model, differ, solved$group,
                            layout$atom_columns)
  list(model = model, layout = decided$layout, decided = decided,
       program = standard_program(model))
}
