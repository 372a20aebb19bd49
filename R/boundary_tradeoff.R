#' Cost against boundary for a few compactness penalties
#'
#' Plans the same inputs with several values of `penalty` (see
#' [plan_multiscale()]) and reports, for each, the plan's cost and boundary
#' length, so that a planner can see how much compactness each extra unit
#' of cost buys and choose a penalty. A larger penalty never gives a longer
#' boundary or a lower cost (between plans solved to optimality).
#'
#' Without `penalties`, the inputs are first planned without a penalty; the
#' penalties are then 0 and that plan's cost per unit of boundary times
#' 0.03, 0.1, 0.3 and 1, rounded to two significant digits: at the last, a
#' boundary one tenth shorter is worth one tenth of the cost.
#'
#' @param x The inputs, as for [plan_multiscale()], with boundary data
#'   (`x$boundary`, which [spatial_multiscale_inputs()] and
#'   [simulate_multiscale_landscape()] make, or `boundary` in `...`).
#' @param penalties Non-negative numbers: the penalties to plan with, or
#'   `NULL` for a range chosen from the plan without a penalty.
#' @param ... Further arguments of [plan_multiscale()] (`solver`, locks,
#'   `protected`, `budget`, `boundary`, `outer_edge`, ...), the same for
#'   every plan.
#'
#' @return A data frame with one row per penalty: `penalty`, `cost` and
#'   `boundary` of the plan, its `objective` (cost, or weighted shortfall
#'   with a budget, plus penalty x boundary), `status`, `gap` and the number
#'   of chosen `units`. The plans themselves are in its attribute `"plans"`.
#' @inheritSection run_scenarios Progress
#' @seealso [plan_multiscale()] and its argument `penalty`.
#' @export
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 3)
#' if (requireNamespace("highs", quietly = TRUE) ||
#'     requireNamespace("Rglpk", quietly = TRUE)) {
#'   tradeoff <- boundary_tradeoff(x, penalties = c(0, 0.5, 2),
#'                                 solver = default_solver(time_limit = 20))
#'   tradeoff
#'   plot(tradeoff$boundary, tradeoff$cost, type = "b",
#'        xlab = "boundary length", ylab = "cost")
#'   # The most compact plan
#'   attr(tradeoff, "plans")[[3]]
#' }
boundary_tradeoff <- function(x, penalties = NULL, ...) {
  arguments <- list(...)
  if ("penalty" %in% names(arguments)) {
    input_error("boundary_tradeoff() sets penalty itself: give the ",
                "penalties to compare in penalties.")
  }
  if (progress_wanted()) {
    return(progressr::with_progress(boundary_tradeoff(x, penalties, ...)))
  }
  # One step per plan: without penalties, the plan without a penalty and
  # four more.
  progress <- task_progress(if (is.null(penalties)) 5L else
    length(penalties))
  # The table gives each plan's status and gap: an unproven plan does not
  # warn as well.
  plan_with <- function(penalty) {
    plan <- without_gap_warnings(plan_multiscale(x, ..., penalty = penalty))
    progress(sprintf("penalty %s", format(penalty)))
    plan
  }
  plans <- list()
  if (is.null(penalties)) {
    plans[[1L]] <- plan_with(0)
    first <- plans[[1L]]
    if (is.na(first$boundary)) {
      input_error("boundary_tradeoff() needs the boundary between atoms: ",
                  "x$boundary, or boundary passed on to plan_multiscale().")
    }
    ratio <- if (isTRUE(first$boundary > 0) && isTRUE(first$cost > 0)) {
      first$cost / first$boundary
    } else {
      1
    }
    penalties <- c(0, signif(ratio * c(0.03, 0.1, 0.3, 1), 2))
  } else if (!is.numeric(penalties) || length(penalties) == 0L ||
             anyNA(penalties) || any(!is.finite(penalties)) ||
             any(penalties < 0)) {
    input_error("penalties must be non-negative numbers, the penalties to ",
                "compare (or NULL for a range chosen from the inputs).")
  }
  for (k in setdiff(seq_along(penalties), seq_along(plans))) {
    plans[[k]] <- plan_with(penalties[k])
  }
  table <- data.frame(
    penalty = as.numeric(penalties),
    cost = vapply(plans, function(p) p$cost, numeric(1)),
    boundary = vapply(plans, function(p) p$boundary, numeric(1)),
    objective = vapply(plans, function(p) p$objective, numeric(1)),
    status = vapply(plans, function(p) p$status, character(1)),
    gap = vapply(plans, function(p) p$gap, numeric(1)),
    units = vapply(plans, function(p) length(p$selected_units), integer(1)),
    stringsAsFactors = FALSE
  )
  attr(table, "plans") <- plans
  table
}
