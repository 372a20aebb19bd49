#' Summaries of inputs, plans and their runs
#'
#' `summary()` gives the few figures that say what an object is: of
#' inputs, the counts of atoms, units (per scale) and features and the
#' total cost; of a plan, its status, cost, objective, chosen units,
#' covered atoms and targets met; of a portfolio from [alternative_plans()],
#' the plans, the best objective and how many units every plan or some
#' plan chooses; of replacement costs, the units scored and how many
#' cannot be replaced or got no answer; of a scenario run, the scenarios,
#' how many have a plan and the range of their costs. The tables behind
#' them are given by `as.data.frame()` (see [unit_tables]).
#'
#' @param object Inputs, a plan, a portfolio, replacement costs or a
#'   scenario run.
#' @param ... Not used.
#' @return A list of class `"quorvel_summary"` with `title` and `figures`
#'   (a named list of the figures), printed as a few lines.
#' @seealso [unit_tables] for one row per unit.
#' @name summary.multiscale_inputs
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 1)
#' summary(x)
#' summary(x)$figures$total_cost
#' @examplesIf requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE)
#' summary(plan_multiscale(x))
NULL

#' @rdname summary.multiscale_inputs
#' @method summary multiscale_inputs
#' @export
summary.multiscale_inputs <- function(object, ...) {
  scales <- unit_scale_labels(object)
  counts <- table(factor(scales, unique(scales)))
  new_summary("Multiscale inputs", list(
    atoms = length(object$atom_costs),
    planning_units = nrow(object$units),
    scales = paste(sprintf("%s (%d)", names(counts), as.vector(counts)),
                   collapse = ", "),
    features = nrow(object$features),
    total_cost = sum(object$atom_costs),
    uncovered_atoms = sum(lengths(object$cover_by_atom) == 0L)
  ))
}

#' @rdname summary.multiscale_inputs
#' @method summary multiscale_solution
#' @export
summary.multiscale_solution <- function(object, ...) {
  new_summary("Multiscale plan", list(
    status = object$status,
    cost = plan_cost(object),
    objective = object$objective,
    selected_units = length(object$selected_units),
    covered_atoms = sum(object$atom_values > 0.5, na.rm = TRUE),
    targets_met = sprintf("%d of %d", sum(object$features$met, na.rm = TRUE),
                          nrow(object$features))
  ))
}

#' @rdname summary.multiscale_inputs
#' @method summary multiscale_portfolio
#' @export
summary.multiscale_portfolio <- function(object, ...) {
  new_summary("Alternative plans", list(
    plans = nrow(object$summary),
    best_objective = object$best_objective,
    limit = object$limit,
    stopped = object$stopped,
    units_in_every_plan = sum(object$unit_frequency$frequency == 1),
    units_in_some_plan = sum(object$unit_frequency$plans > 0)
  ))
}

#' @rdname summary.multiscale_inputs
#' @method summary multiscale_importance
#' @export
summary.multiscale_importance <- function(object, ...) {
  units <- object$units
  new_summary("Replacement costs", list(
    units_scored = nrow(units),
    plan_objective = object$objective,
    cannot_be_replaced = sum(units$replacement_cost == Inf, na.rm = TRUE),
    no_answer = sum(is.na(units$replacement_cost)),
    may_be_zero = sum(units$holds_zero, na.rm = TRUE)
  ))
}

#' @rdname summary.multiscale_inputs
#' @method summary multiscale_scenarios
#' @export
summary.multiscale_scenarios <- function(object, ...) {
  results <- object$results
  planned <- results$status %in% c("optimal", "feasible")
  costs <- results$cost[planned]
  new_summary("Scenario run", list(
    scenarios = nrow(results),
    with_a_plan = sum(planned),
    least_cost = if (length(costs) > 0L) min(costs) else NA_real_,
    most_cost = if (length(costs) > 0L) max(costs) else NA_real_
  ))
}

new_summary <- function(title, figures) {
  structure(list(title = title, figures = figures),
            class = "quorvel_summary")
}

#' @rdname summary.multiscale_inputs
#' @param x A summary.
#' @method print quorvel_summary
#' @export
print.quorvel_summary <- function(x, ...) {
  labels <- format(paste0(gsub("_", " ", names(x$figures)), ":"))
  values <- vapply(x$figures, function(value) {
    if (is.numeric(value)) format(signif(value, 6), big.mark = ",") else
      as.character(value)
  }, character(1))
  cat(x$title, "\n", sep = "")
  cat(sprintf("  %s %s\n", labels, values), sep = "")
  invisible(x)
}
