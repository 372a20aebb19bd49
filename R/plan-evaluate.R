#' Evaluate a plan you already have: a gap analysis
#'
#' Reports how well a given set of planning units (existing reserves, a
#' stakeholder's proposal, a plan made earlier) meets the targets, at what
#' cost and with what boundary, without solving anything. The figures are
#' recounted from the units exactly as [plan_multiscale()] recounts its own
#' plans, so a plan made by the package and the same units evaluated give
#' the same figures.
#'
#' `plan` may be given as
#' \itemize{
#'   \item unit numbers (from 1 to the number of units), unit names
#'     (`x$units$name`) or a logical vector with one value per unit;
#'   \item on inputs from [spatial_multiscale_inputs()], an area: polygons
#'     (terra `SpatVector` or sf) or a raster on the atom grid (cells other
#'     than `NA` and 0 are inside). The plan holds each unit with at least
#'     `lock_share` of its atoms inside, as an area given to `locked_in`
#'     does;
#'   \item a plan, such as [plan_multiscale()] returns: its units, and its
#'     decisions (locks, protected and excluded atoms, budget, weights,
#'     penalty), which a decision given in `...` replaces. A `boundary`
#'     matrix given to [plan_multiscale()] is not kept in the plan: give it
#'     again.
#' }
#' Nothing is refused for falling short: a target the plan does not meet
#' is reported with its shortfall. The units must agree with the locks: a
#' unit locked out (by `locked_out`, by its excluded atoms or by the base
#' problem's bounds) cannot be in the plan, and a unit locked in must be.
#'
#' @param x The inputs, as for [plan_multiscale()].
#' @param plan The units to evaluate: unit numbers, unit names, a logical
#'   vector over the units, polygons or a raster of the area (spatial
#'   inputs), or a plan.
#' @param ... The planner's decisions of [plan_multiscale()] that change the
#'   figures, by name: `protected`, `protected_cost`, `excluded`,
#'   `exclude_share`, `locked_in`, `locked_out`, `lock_share`, `budget`,
#'   `weights`, `shortfall_objective`, `penalty`, `boundary` and
#'   `outer_edge`. With existing reserves as `protected` atoms, their
#'   amounts count toward every target and `features$held_protected` says
#'   how much.
#' @return A `"multiscale_solution"` as [plan_multiscale()] returns, with
#'   status `"evaluated"` (evaluated, not solved) and no bound or gap:
#'   `selected_units`, `atom_values` (1 for each covered atom), `cost`,
#'   `boundary`, `objective`, `features` (held, target, met, shortfall,
#'   relative shortfall, most holdable and held by the protected atoms, per
#'   feature), `decisions` and `inputs`. [print()], [plot()],
#'   [map_selected_units()] and [map_covered_atoms()] work on it as on a
#'   plan.
#' @seealso [plan_multiscale()] to find the least-cost plan.
#' @export
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' # How far do units 1 and 5 go toward the targets?
#' gap <- evaluate_plan(x, c(1, 5))
#' gap
#' gap$features[c("name", "held", "target", "met", "shortfall")]
#' # The same units with atoms 1 to 10 already protected, at no cost.
#' evaluate_plan(x, c(1, 5), protected = 1:10, protected_cost = "free")$cost
evaluate_plan <- function(x, plan, ...) {
  started <- elapsed_seconds()
  given <- checked_evaluation_decisions(list(...))
  decisions <- if (inherits(plan, "multiscale_solution")) {
    utils::modifyList(decisions_of_plan(plan), given, keep.null = TRUE)
  } else {
    given
  }
  prepared <- prepare_plan(x, decisions, refuse_unreachable = FALSE)
  chosen <- evaluated_units(plan, prepared, decisions$lock_share)
  check_units_with_locks(chosen, prepared$decisions, prepared$read)
  evaluated <- evaluated_plan(prepared, which(chosen))
  evaluated$inputs <- x
  evaluated$runtime <- elapsed_seconds() - started
  evaluated
}

# The decisions given to evaluate_plan(): by name, and only those of
# plan_multiscale() (a plan evaluated is not solved, so the solver and
# its steps have nothing to do).
checked_evaluation_decisions <- function(given) {
  given_names <- names(given)
  if (length(given) > 0L &&
      (is.null(given_names) || any(!nzchar(given_names)))) {
    input_error("The arguments after plan must be decisions of ",
                "plan_multiscale() given by name, such as protected = ",
                "or penalty =.")
  }
  unknown <- setdiff(given_names, plan_decision_arguments)
  if (length(unknown) > 0L) {
    input_error(unknown[1L], " is not a decision evaluate_plan() takes: ",
                "the plan is evaluated as given, not solved. The decisions ",
                "are ", paste(plan_decision_arguments, collapse = ", "), ".")
  }
  given
}

# The decisions a plan was made with, as plan_multiscale()'s arguments:
# those it records in `decisions` (units locked out by their excluded
# atoms follow again from `excluded`). None given stay out, so that a
# plan without decisions is evaluated as it was made.
decisions_of_plan <- function(plan) {
  d <- plan$decisions
  if (is.null(d)) return(list())
  planner_out <- setdiff(d$locked_out, d$excluded_out)
  args <- list(
    locked_in = d$locked_in, locked_out = planner_out,
    protected = d$protected, excluded = d$excluded
  )
  args <- Filter(length, args)
  c(args, list(
    lock_share = d$lock_share, protected_cost = d$protected_cost,
    exclude_share = d$exclude_share, budget = d$budget,
    weights = if (!is.null(d$budget)) d$weights,
    shortfall_objective = d$shortfall_objective, penalty = d$penalty,
    outer_edge = d$outer_edge
  )) |> Filter(f = Negate(is.null))
}

# The units `plan` names, as a logical vector over the units of the
# prepared inputs; an area holds each unit with at least `lock_share` of
# its atoms inside.
evaluated_units <- function(plan, prepared, lock_share) {
  units <- prepared$units
  if (inherits(plan, "multiscale_solution")) {
    return(units_of_plan(plan, units))
  }
  if (is.null(plan) || !(is.numeric(plan) || is.logical(plan) ||
                         is.character(plan) || is.factor(plan) ||
                         is_area(plan))) {
    input_error("plan must give the units to evaluate as numbers, names, a ",
                "logical vector over the units, polygons or a raster of ",
                "the area, or a plan made by plan_multiscale() (got ",
                describe_value(plan), ").")
  }
  if (is.null(lock_share)) lock_share <- default_lock_share
  incidence <- if (is_area(plan)) {
    cover_incidence(prepared$inputs$cover_by_atom, units)
  }
  selected_units(plan, "plan", prepared$read, units, incidence, lock_share)
}

# The units of a plan object, which must be units of x.
units_of_plan <- function(plan, units) {
  if (!isTRUE(plan$status %in% plan_statuses)) {
    input_error("plan holds no units to evaluate: its status is \"",
                format(plan$status), "\".")
  }
  selected <- as.integer(plan$selected_units)
  bad <- first_true(is.na(selected) | selected < 1L | selected > units)
  if (!is.na(bad)) {
    input_error("plan: unit ", selected[bad], " is not a unit of x (x has ",
                units, " units); was the plan made from other inputs?")
  }
  seq_len(units) %in% selected
}

# A plan evaluated must keep the locks, as every plan made does: no unit
# locked out in it, every unit locked in.
check_units_with_locks <- function(chosen, decisions, x) {
  out <- first_true(chosen & decisions$fixed_out)
  if (!is.na(out)) {
    why <- if (decisions$base_fixed_out[out]) {
      paste0("its upper bound in x$problem$ub is ",
             format(decisions$base_upper[out]))
    } else if (decisions$excluded_out[out]) {
      if (decisions$exclude_share == 0) "it covers excluded atoms" else
        paste0("more than exclude_share (", format(decisions$exclude_share),
               ") of its atoms are excluded")
    } else {
      "locked_out names it"
    }
    input_error("plan holds unit ", describe_units(out, x), ", which ",
                "cannot be chosen: ", why, ".")
  }
  missing <- first_true(!chosen & decisions$fixed_in)
  if (!is.na(missing)) {
    why <- if (decisions$locked_in[missing]) "locked_in names it" else
      paste0("its lower bound in x$problem$lb is ",
             format(decisions$base_lower[missing]))
    input_error("plan leaves out unit ", describe_units(missing, x),
                ", which must be chosen: ", why, ".")
  }
  invisible(NULL)
}

# The plan that chooses `units`, with status "evaluated": its columns in
# the prepared model made as the plan's steps make a starting plan's, and
# every figure recounted on the original atoms as a solved plan's is.
evaluated_plan <- function(prepared, units) {
  program <- prepared$program
  layout <- prepared$layout
  incidence <- prepared$incidence
  columns <- prepared$complete(plan_columns(program, layout, units,
                                            incidence))
  solution <- new_multiscale_solution(
    prepared$model, status = "evaluated", columns = columns,
    solver = NA_character_, solver_status = NA_integer_,
    feature_names = prepared$feature_names, mat = program$A,
    requested_gap = NA_real_, atom_columns = layout$atom_columns,
    target_rows = layout$target_rows
  )
  covered <- covered_atoms(units, incidence)[prepared$solved$group]
  decisions <- prepared$decisions
  plan <- original_plan(solution, units, covered, decisions$inputs,
                        prepared$feature_names, prepared$most, NA_real_)
  report_decisions(plan, decisions, prepared$inputs, prepared$most,
                   "evaluated", NA_real_)
}
