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
#' @section Defaults:
#' A gap of 1% and a time limit of 10 minutes: a plan's figures carry no
#' more precision than its costs and amounts, which (land prices, habitat
#' models) are seldom known within 1%, and the last fractions of a percent
#' are where a solver spends most of its time: a gap of 0.1% or 0.01% can
#' take many times as long as 1%, or not be reached within minutes. The
#' time limit keeps a one-line call from running unbounded: a plan stopped
#' by it before its gap is proven comes with a warning that says the gap
#' reached (`print()` of a plan shows it beside the gap asked). Ask for less or
#' more with `gap` and `time_limit`; `gap = 0` proves the optimum.
#'
#' @section Stopping a solve:
#' HiGHS and GLPK do not look at R's interrupt flag while they solve, so a
#' solve runs in a separate R process (package \pkg{callr}) while the
#' session waits for it: an interrupt (Ctrl-C, or Esc in RStudio and the R
#' GUIs) stops the solve within a fraction of a second, ends that process
#' and leaves the session ready for the next plan. With `verbose = TRUE`
#' the solver's log appears line by line as the solver writes it.
#'
#' The process starts at the first solve of a session (about a second,
#' most of it loading the solver's package, counted in the time limit) and
#' is kept for the next solves; it ends with the session, or when a solve is
#' interrupted; after the first, a solve there costs a few hundredths of a
#' second more than in the session. Only models of at most 12 integer
#' columns and 2,000 coefficients, which even an exhaustive search solves
#' in well under a second, are solved in the session itself: a model of
#' few planning units over many atoms can take long.
#' `options(quorvel.solve_in_child = TRUE)` sends every solve to the
#' separate process; `FALSE` keeps every solve in the session, where an
#' interrupt waits until the solver returns.
#' In a cluster job (a \pkg{future.batchtools} backend of
#' [run_scenarios()], [alternative_plans()] and [replacement_costs()])
#' solves run in the job's own R unless the job sets the option: nothing
#' interrupts a job but its scheduler, whose time limit bounds it.
#'
#' @section The relaxation:
#' [plan_multiscale()] first solves the model's linear relaxation, whose
#' value bounds every plan and whose point is rounded to the first plan.
#' HiGHS's dual simplex solves it on models of fewer than 100,000 rows;
#' larger ones are solved by the package's own first-order method (a
#' restarted primal-dual hybrid gradient method, in the R process), whose
#' time grows with the model's size where the simplex's grows faster, and
#' whose row multipliers bound the plan at whatever iteration it stops. It
#' stops at a count of iterations, not of seconds, so the same model gets
#' the same bound on every machine; under a compactness penalty the
#' interior point method is used. `options(quorvel.relaxation = "simplex")`
#' (or `"ipm"`, `"first_order"`) chooses the method for every model; a
#' HiGHS option `solver` given here chooses one of HiGHS's.
#'
#' @param gap Relative optimality gap, `|objective - bound| / |objective|`,
#'   at which the solve stops with status `"optimal"` (HiGHS's
#'   `mip_rel_gap`; 0.01 is 1%, the default). The status follows the gap of
#'   the plan returned, whatever stopped HiGHS: a plan its bound does not
#'   prove within `gap` is `"feasible"`, also when an option such as
#'   `mip_abs_gap` stopped the search and HiGHS called it optimal. See
#'   "Defaults" for why 1%.
#' @param time_limit Time limit in seconds for the whole solve (`Inf` for
#'   none; 600, ten minutes, by default). When it is reached, the best plan
#'   found so far is returned with status `"feasible"`, or status
#'   `"no_solution"` when there is none, and [plan_multiscale()] and
#'   [solve_multiscale_model()] warn (class `"quorvel_gap_not_reached"`). A
#'   solve in the worker process still running 2 s and a tenth of the limit
#'   after it is ended (some steps of a solver do not look at its limit);
#'   within [plan_multiscale()], half a second and 2.5% of the limit after
#'   it, and the plan is then its starting plan.
#' @param threads Number of threads HiGHS may use: at most the machine's
#'   cores (`parallel::detectCores()`).
#' @param verbose Logical: print HiGHS's log on the console while it solves
#'   (its progress on long solves)?
#' @param presolve Logical: let HiGHS presolve the model first?
#' @param ... Further HiGHS options by their HiGHS names, such as
#'   `mip_heuristic_effort = 0.1`; `highs::highs_available_solver_options()`
#'   lists them with their types. Each is checked here: an unknown name
#'   (the nearest known one is suggested), an option that an argument above
#'   sets (`mip_rel_gap` is `gap`, `output_flag` and `log_to_console` are
#'   `verbose`, `parallel` is `threads`), a value of the wrong type, or one
#'   that HiGHS refuses (out of the option's range, not one of its choices)
#'   is refused with an error that names the option.
#' @return A solver backend: a list of class `"quorvel_solver"`.
#' @seealso [solver_glpk()], [solve_multiscale_model()], [plan_multiscale()].
#' @export
#' @examples
#' solver_highs()                        # 1% within 10 minutes
#' solver_highs(gap = 0.001, time_limit = 60)
#' if (requireNamespace("highs", quietly = TRUE)) {
#'   solver_highs(mip_heuristic_effort = 0.2, random_seed = 7)
#'   # A misspelt option is refused, with the nearest name.
#'   try(solver_highs(mip_heuristic_efort = 0.2))
#'
#'   # A time limit too short for the gap asked: the plan comes with a
#'   # warning that gives the gap it reached.
#'   x <- simulate_multiscale_landscape(nrow = 40, ncol = 40, seed = 2)
#'   plan <- withCallingHandlers(
#'     plan_multiscale(x, solver_highs(gap = 0, time_limit = 2)),
#'     quorvel_gap_not_reached = function(w) {
#'       message("Not proven: ", conditionMessage(w))
#'       invokeRestart("muffleWarning")
#'     }
#'   )
#'   plan
#' }
solver_highs <- function(gap = 0.01, time_limit = 600, threads = 1L,
                         verbose = FALSE, presolve = TRUE, ...) {
  options <- common_solver_options(gap, time_limit, threads, verbose)
  options$presolve <- check_flag(presolve, "presolve")
  options$extra <- check_highs_options(list(...), solver_argument_names)
  new_solver("HiGHS", "highs", options, highs_solve_program,
             takes_start = TRUE, maker = "solver_highs")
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
  has_rows <- nrow(program$A) > 0L
  in_child <- solve_in_child(program)
  control <- highs_control_options(options)
  # The R interface of HiGHS prints a solve's console log when the solve
  # ends; its log file is written as the solve goes, so a child's log is
  # relayed from there.
  log_file <- NULL
  if (options$verbose && in_child) {
    log_file <- control$log_file
    if (is.null(log_file)) {
      log_file <- tempfile("quorvel-highs-", fileext = ".log")
      on.exit(unlink(log_file), add = TRUE)
      control$log_file <- log_file
    }
    control$log_to_console <- FALSE
  }
  result <- call_solver_routine(
    "HiGHS", "highs", "highs_solve",
    list(L = program$obj, lower = program$col_lower,
         upper = program$col_upper,
         # A matrix of package slam's form: a Matrix one would make the
         # child load the package Matrix.
         A = if (has_rows) simple_triplet_matrix(program$A),
         lhs = if (has_rows) lhs, rhs = if (has_rows) rhs,
         types = ifelse(program$integer, 2L, 1L),
         maximum = program$maximise, start = start, control = control),
    verbose = options$verbose, in_child = in_child,
    shorten = function(args, seconds) {
      limit <- args$control$time_limit
      args$control$time_limit <- max(limit - seconds, 0.01)
      args
    },
    log_file = log_file, time_limit = options$time_limit,
    overrun = overrun_seconds(options, options$time_limit)
  )
  if (is.null(result)) return(overran_solver_answer())
  has_plan <- identical(result$info$primal_solution_status, "Feasible")
  status <- highs_status(result$status, has_plan)
  if (status == "error") {
    stop(errorCondition(
      paste0("HiGHS could not solve the model: ", result$status_message,
             " (status ", result$status, ")."),
      class = "quorvel_solver_error", call = user_call()))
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
    solver_message = result$status_message,
    row_duals = program_row_duals(program, result),
    point = program_point(program, result)
  )
}

# The column values HiGHS ended with on a program without integer columns
# (NULL otherwise), whether or not they meet every row: a relaxation
# stopped by its time limit still orders the units for a rounded plan.
program_point <- function(program, result) {
  if (any(program$integer)) return(NULL)
  point <- result$primal_solution
  if (length(point) != ncol(program$A) || anyNA(point)) return(NULL)
  as.numeric(point)
}

# The row multipliers HiGHS ended with on a program without integer
# columns, one per row (NULL otherwise): the dual simplex keeps them as it
# goes, so a solve stopped by its time limit still has them, and they give
# a bound (see lagrangian_bound()). Any multipliers give a valid bound, so
# one that is not a finite number is taken as 0.
program_row_duals <- function(program, result) {
  if (any(program$integer)) return(NULL)
  duals <- as.numeric(result$solver_msg$row_dual)
  if (length(duals) != nrow(program$A)) return(NULL)
  duals[!is.finite(duals)] <- 0
  duals
}

# The options of a solve as highs::highs_solve() takes them (a list of
# HiGHS options by their names).
highs_control_options <- function(options) {
  c(
    list(threads = options$threads, time_limit = options$time_limit,
         log_to_console = options$verbose, output_flag = options$verbose,
         mip_rel_gap = options$gap,
         presolve = if (options$presolve) "on" else "off"),
    options$extra
  )
}
