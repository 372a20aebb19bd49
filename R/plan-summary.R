#' A plan's figures in one row
#'
#' The figures a planner compares between plans, as the app shows them and
#' [run_scenarios()] reports them, each read from or recounted on the plan:
#' its status, the cost of its covered atoms, the boundary, the gap and
#' bound the solver proved, the objective it minimised, the chosen units,
#' the targets met and the relative shortfall.
#'
#' @param plan A plan from [plan_multiscale()] (or a solution from
#'   [solve_multiscale_model()]).
#' @return A data frame of one row with the columns `status`, `cost` (of
#'   the covered atoms), `objective` (the cost, unless a penalty or a
#'   budget makes it otherwise), `gap`, `bound`, `boundary` (`NA` where
#'   the plan has no boundary data), `relative_shortfall` (the sum over
#'   features of each shortfall relative to its target, 0 when every
#'   target is met), `targets_met`, `targets` (the number of features),
#'   `units` (the chosen units), `runtime` (seconds) and `message` (the
#'   solver's word on why there is no plan, `NA` where there is one).
#' @seealso [plan_multiscale()], [run_scenarios()].
#' @export
#' @examplesIf requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE)
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' plan <- plan_multiscale(x, default_solver(time_limit = 30))
#' plan_summary(plan)
plan_summary <- function(plan) {
  check_result_class(plan, "plan", "multiscale_solution",
                     "plan_multiscale()")
  figures <- plan_figures(plan)
  summary <- data.frame(
    figures[c("status", "cost", "objective", "gap", "bound", "boundary",
              "relative_shortfall", "targets_met")],
    targets = nrow(plan$features),
    figures[c("units", "runtime", "message")],
    stringsAsFactors = FALSE
  )
  summary
}
