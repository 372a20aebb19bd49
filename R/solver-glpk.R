#' GLPK as the solver
#'
#' A solver backend for [solve_multiscale_model()] and [plan_multiscale()]
#' that uses GLPK through the suggested package \pkg{Rglpk}. GLPK is small
#' and everywhere, but slow on multiscale models beyond about a thousand
#' atoms; [solver_highs()] is much faster.
#'
#' Through \pkg{Rglpk}, GLPK has no gap setting: it goes on until it has
#' proven its plan optimal or reaches the time limit, whatever `gap` says,
#' and it reports no bound for a plan it has not proven, so a plan it
#' stopped with is never reported as within a gap; a plan it proved optimal
#' has its objective as its bound (gap 0). `gap` is taken so that
#' the backends have the same arguments, and checked, but changes nothing.
#' GLPK takes no starting plan and runs on one thread.
#'
#' Like HiGHS, GLPK runs in a child R process that an interrupt stops at
#' once (see "Stopping a solve" in [solver_highs()]).
#'
#' Install \pkg{Rglpk} with `install.packages("Rglpk")` (on Debian,
#' `apt-get install r-cran-rglpk`).
#'
#' @param gap Relative optimality gap. GLPK cannot stop at one (see
#'   Details): it proves its plans optimal, so this changes nothing.
#' @param time_limit Time limit in seconds for the whole solve (`Inf` for
#'   none; 600, ten minutes, by default: see "Defaults" in
#'   [solver_highs()]). When it is reached, the best plan found so far is
#'   returned with status `"feasible"`, or status `"no_solution"` when there
#'   is none, and [plan_multiscale()] and [solve_multiscale_model()] warn
#'   (class `"quorvel_gap_not_reached"`). A
#'   solve in the worker process still running 2 s and a tenth of the limit
#'   after it is ended (some steps of a solver do not look at its limit);
#'   within [plan_multiscale()], half a second and 2.5% of the limit after
#'   it, and the plan is then its starting plan.
#' @param threads Number of threads, at most the machine's cores. GLPK uses
#'   one whatever this says.
#' @param verbose Logical: print GLPK's log on the console while it solves?
#' @param presolve Logical: let GLPK presolve the model first?
#' @param ... Nothing: GLPK takes no further options through \pkg{Rglpk}. A
#'   misspelt argument is refused with the nearest argument's name.
#' @return A solver backend: a list of class `"quorvel_solver"`.
#' @seealso [solver_highs()], [solve_multiscale_model()].
#' @export
#' @examples
#' solver_glpk(time_limit = 60)
solver_glpk <- function(gap = 0.01, time_limit = 600, threads = 1L,
                        verbose = FALSE, presolve = TRUE, ...) {
  refuse_glpk_options(list(...), solver_argument_names)
  options <- common_solver_options(gap, time_limit, threads, verbose)
  options$presolve <- check_flag(presolve, "presolve")
  new_solver("GLPK", "Rglpk", options, glpk_solve, takes_start = FALSE,
             maker = "solver_glpk")
}

refuse_glpk_options <- function(extra, arguments) {
  if (length(extra) == 0L) return(invisible(NULL))
  labels <- names(extra)
  if (is.null(labels) || any(is.na(labels) | !nzchar(labels))) {
    input_error("solver_glpk() takes its options by name (gap, time_limit, ",
                "threads, verbose, presolve).")
  }
  refuse_unknown_option("GLPK takes no option ", labels[1], arguments,
                        "?solver_glpk")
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
  mat <- simple_triplet_matrix(program$A)
  in_child <- solve_in_child(program)
  run <- function(types, time_limit, presolve, verbose) {
    control <- list(verbose = verbose, presolve = presolve,
                    canonicalize_status = FALSE)
    if (is.finite(time_limit)) {
      control$tm_limit <- as.integer(min(max(1, ceiling(time_limit * 1000)),
                                         .Machine$integer.max))
    }
    call_solver_routine(
      "GLPK", "Rglpk", "Rglpk_solve_LP",
      list(obj = program$obj, mat = mat,
           dir = ifelse(program$sense == "=", "==", program$sense),
           rhs = program$rhs, bounds = bounds, types = types,
           max = program$maximise, control = control),
      verbose = verbose, in_child = in_child,
      shorten = function(args, seconds) {
        limit <- args$control$tm_limit
        if (!is.null(limit)) {
          args$control$tm_limit <- as.integer(max(1, limit - seconds * 1000))
        }
        args
      },
      time_limit = time_limit, overrun = overrun_seconds(options, time_limit)
    )
  }
  result <- run(types, options$time_limit, options$presolve, options$verbose)
  if (is.null(result)) return(overran_solver_answer())
  status <- glpk_status(result$status)
  code <- as.integer(result$status)
  # An integer program whose solve ends undefined may have a relaxation
  # with no optimum: solving that tells infeasible and unbounded apart, in
  # whatever time the limit leaves.
  remaining <- options$time_limit - (elapsed_seconds() - started)
  if (code == 1L && any(program$integer) && remaining >= 1) {
    relaxation <- run(rep("C", n_columns), remaining, FALSE, FALSE)
    relaxed <- if (is.null(relaxation)) "no_solution" else
      glpk_status(relaxation$status)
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
