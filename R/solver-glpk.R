#' GLPK as the solver
#'
#' A solver backend for [solve_multiscale_model()] and [plan_multiscale()]
#' that uses GLPK through the suggested package \pkg{Rglpk}. GLPK is small
#' and everywhere, but slow on multiscale models beyond about a thousand
#' atoms; [solver_highs()] is much faster.
#'
#' Through \pkg{Rglpk}, GLPK always tries to prove its plan optimal: it
#' cannot stop at a relative gap, so `gap` only says when a plan counts as
#' optimal in the report, and GLPK reports no bound for a plan it has not
#' proven. It takes no starting plan and runs on one thread.
#'
#' Install \pkg{Rglpk} with `install.packages("Rglpk")` (on Debian,
#' `apt-get install r-cran-rglpk`).
#'
#' @param gap Relative optimality gap, `|objective - bound| / |objective|`,
#'   at which a plan is reported optimal.
#' @param time_limit Time limit in seconds for the whole solve (`Inf` for
#'   none). When it is reached, the best plan found so far is returned with
#'   status `"feasible"`, or status `"no_solution"` when there is none.
#' @param threads Number of threads. GLPK uses one whatever this says.
#' @param verbose Logical: print GLPK's log on the console while it solves?
#' @param presolve Logical: let GLPK presolve the model first?
#' @return A solver backend: a list of class `"quorvel_solver"`.
#' @seealso [solver_highs()], [solve_multiscale_model()].
#' @export
#' @examples
#' solver_glpk(time_limit = 60)
solver_glpk <- function(gap = 1e-4, time_limit = Inf, threads = 1L,
                        verbose = FALSE, presolve = TRUE) {
  options <- common_solver_options(gap, time_limit, threads, verbose)
  options$presolve <- check_flag(presolve, "presolve")
  new_solver("GLPK", "Rglpk", options, glpk_solve, takes_start = FALSE)
}

# GLPK's own status codes (glp_get_status for a linear program,
# glp_mip_status for an integer one; GLPK reference manual), their names and
# what they mean here. 3 is "the current basic solution is infeasible": GLPK
# stopped before finding any feasible point, so there is no plan, but no
# proof either.
glpk_statuses <- data.frame(
  code = 1:6,
  name = c("GLP_UNDEF", "GLP_FEAS", "GLP_INFEAS", "GLP_NOFEAS", "GLP_OPT",
           "GLP_UNBND"),
  status = c("no_solution", "feasible", "no_solution", "infeasible",
             "optimal", "unbounded"),
  stringsAsFactors = FALSE
)

glpk_status <- function(code) {
  status <- glpk_statuses$status[match(code, glpk_statuses$code)]
  if (is.na(status)) "no_solution" else status
}

glpk_status_message <- function(code) {
  glpk_statuses$name[match(code, glpk_statuses$code)]
}

glpk_solve <- function(program, options, start = NULL) {
  started <- elapsed_seconds()
  n_columns <- length(program$obj)
  types <- ifelse(program$integer, "I", "C")
  bounds <- list(
    lower = list(ind = seq_len(n_columns), val = program$col_lower),
    upper = list(ind = seq_len(n_columns), val = program$col_upper)
  )
  run <- function(types, time_limit, presolve, verbose) {
    control <- list(verbose = verbose, presolve = presolve,
                    canonicalize_status = FALSE)
    if (is.finite(time_limit)) {
      control$tm_limit <- as.integer(min(max(1, ceiling(time_limit * 1000)),
                                         .Machine$integer.max))
    }
    Rglpk::Rglpk_solve_LP(
      obj = program$obj, mat = program$A,
      dir = ifelse(program$sense == "=", "==", program$sense),
      rhs = program$rhs, bounds = bounds, types = types,
      max = program$maximise, control = control
    )
  }
  result <- run(types, options$time_limit, options$presolve, options$verbose)
  status <- glpk_status(result$status)
  code <- as.integer(result$status)
  # An integer program whose solve ends undefined may have a relaxation
  # with no optimum: solving that tells infeasible and unbounded apart, in
  # whatever time the limit leaves.
  remaining <- options$time_limit - (elapsed_seconds() - started)
  if (code == 1L && any(program$integer) && remaining >= 1) {
    relaxation <- run(rep("C", n_columns), remaining, FALSE, FALSE)
    relaxed <- glpk_status(relaxation$status)
    if (relaxed %in% c("infeasible", "unbounded")) status <- relaxed
  }
  list(
    status = status,
    columns = if (status %in% c("optimal", "feasible")) result$solution,
    bound = if (status == "optimal") result$optimum else NA_real_,
    solver_status = code,
    solver_message = glpk_status_message(code)
  )
}
