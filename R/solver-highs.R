#' HiGHS as the solver
#'
#' A solver backend for [solve_multiscale_model()] and [plan_multiscale()]
#' that uses the open-source HiGHS solver through the suggested package
#' \pkg{highs}. It is the default solver when installed: on multiscale
#' models it is far faster than GLPK, it stops at a relative gap, starts
#' from a given plan and reports the best bound it proved.
#'
#' Install it with `install.packages("highs")`. CRAN has binaries for
#' Windows and macOS; on Linux the package compiles HiGHS from source,
#' which needs cmake and takes about 10 minutes of one core.
#'
#' @param gap Relative optimality gap, `|objective - bound| / |objective|`,
#'   at which the solve stops with status `"optimal"` (HiGHS's
#'   `mip_rel_gap`; 1e-4 is 0.01%).
#' @param time_limit Time limit in seconds for the whole solve (`Inf` for
#'   none). When it is reached, the best plan found so far is returned with
#'   status `"feasible"`, or status `"no_solution"` when there is none.
#' @param threads Number of threads HiGHS may use.
#' @param verbose Logical: print HiGHS's log on the console while it solves
#'   (its progress on long solves)?
#' @param presolve Logical: let HiGHS presolve the model first?
#' @param ... Further HiGHS options by their HiGHS names, such as
#'   `mip_heuristic_effort = 0.1` (see `highs::highs_available_solver_options()`).
#' @return A solver backend: a list of class `"quorvel_solver"`.
#' @seealso [solver_glpk()], [solve_multiscale_model()], [plan_multiscale()].
#' @export
#' @examples
#' solver_highs(gap = 0.01, time_limit = 60)
solver_highs <- function(gap = 1e-4, time_limit = Inf, threads = 1L,
                         verbose = FALSE, presolve = TRUE, ...) {
  options <- common_solver_options(gap, time_limit, threads, verbose)
  options$presolve <- check_flag(presolve, "presolve")
  extra <- list(...)
  if (length(extra) > 0L &&
      (is.null(names(extra)) || any(!nzchar(names(extra))))) {
    input_error("Further HiGHS options must be named, such as ",
                "mip_heuristic_effort = 0.1.")
  }
  options$extra <- extra
  new_solver("HiGHS", "highs", options, highs_solve_program,
             takes_start = TRUE)
}

# HiGHS's model status codes (HighsModelStatus in HiGHS's HConst.h) in
# words. Limits and interruptions leave a plan or not, as the solution
# status says; the error codes are raised as errors.
highs_statuses <- c(
  "0" = "error",        # kNotset
  "1" = "error",        # kLoadError
  "2" = "error",        # kModelError
  "3" = "error",        # kPresolveError
  "4" = "error",        # kSolveError
  "5" = "error",        # kPostsolveError
  "6" = "optimal",      # kModelEmpty: nothing to decide
  "7" = "optimal",      # kOptimal: within the gap
  "8" = "infeasible",   # kInfeasible
  "9" = "infeasible_or_unbounded",  # kUnboundedOrInfeasible
  "10" = "unbounded",   # kUnbounded
  "11" = "stopped",     # kObjectiveBound
  "12" = "stopped",     # kObjectiveTarget
  "13" = "stopped",     # kTimeLimit
  "14" = "stopped",     # kIterationLimit
  "15" = "stopped",     # kUnknown
  "16" = "stopped",     # kSolutionLimit
  "17" = "stopped",     # kInterrupt
  "18" = "stopped",     # kMemoryLimit
  "19" = "stopped"      # kHighsInterrupt
)

# The status of a solution from HiGHS's code and whether it holds a
# feasible plan.
highs_status <- function(code, has_plan) {
  status <- highs_statuses[as.character(code)]
  if (is.na(status)) status <- "stopped"
  if (status == "stopped") status <- if (has_plan) "feasible" else "no_solution"
  unname(status)
}

highs_solve_program <- function(program, options, start = NULL) {
  lhs <- ifelse(program$sense == "<=", -Inf, program$rhs)
  rhs <- ifelse(program$sense == ">=", Inf, program$rhs)
  control <- c(
    list(threads = options$threads, time_limit = options$time_limit,
         log_to_console = options$verbose, output_flag = options$verbose,
         mip_rel_gap = options$gap,
         presolve = if (options$presolve) "on" else "off"),
    options$extra
  )
  result <- highs::highs_solve(
    L = program$obj, lower = program$col_lower, upper = program$col_upper,
    A = if (nrow(program$A) > 0L) program$A, lhs = if (nrow(program$A) > 0L) lhs,
    rhs = if (nrow(program$A) > 0L) rhs,
    types = ifelse(program$integer, 2L, 1L), maximum = program$maximise,
    start = start, control = do.call(highs::highs_control, control)
  )
  has_plan <- identical(result$info$primal_solution_status, "Feasible")
  status <- highs_status(result$status, has_plan)
  if (status == "error") {
    stop(errorCondition(
      paste0("HiGHS could not solve the model: ", result$status_message,
             " (status ", result$status, ")."),
      class = "quorvel_solver_error", call = NULL))
  }
  bound <- if (any(program$integer)) result$info$mip_dual_bound else NA_real_
  if (!any(program$integer) && status == "optimal") {
    bound <- result$objective_value
  }
  list(
    status = status,
    columns = if (status %in% c("optimal", "feasible")) result$primal_solution,
    bound = if (is.null(bound) || !is.finite(bound)) NA_real_ else bound,
    solver_status = as.integer(result$status),
    solver_message = result$status_message
  )
}
