# A solver backend is a list of class "quorvel_solver": its name, the
# package it needs, its options and a function that takes the standard
# program (see standard_program()), the options and an optional starting
# plan, and returns the raw answer: list(status = one of the statuses of
# new_multiscale_solution(), columns = column values or NULL, bound,
# solver_status = the solver's own code, solver_message = its own words).
# `maker` is the name of the exported function that made it, so that
# update() makes it again with other options.
new_solver <- function(name, package, options, solve, takes_start,
                       maker = NULL) {
  structure(list(name = name, package = package, options = options,
                 solve = solve, takes_start = takes_start, maker = maker),
            class = "quorvel_solver")
}

#' The default solver
#'
#' HiGHS ([solver_highs()]) when the package \pkg{highs} is installed,
#' otherwise GLPK ([solver_glpk()]) when \pkg{Rglpk} is, with their
#' defaults: a gap of 1% and a time limit of 600 s (ten minutes; see
#' "Defaults" in [solver_highs()]). A plan that stops at the time limit
#' before its gap is proven comes with a warning of class
#' `"quorvel_gap_not_reached"`.
#'
#' @param ... Options passed to the backend's constructor (such as
#'   `time_limit`, `gap`, `threads` or `verbose`).
#' @return A solver backend.
#' @seealso [solver_highs()], [solver_glpk()].
#' @export
#' @examples
#' default_solver()
#' # A closer gap, with the time for it.
#' default_solver(gap = 0.001, time_limit = 3600)
default_solver <- function(...) {
  if (requireNamespace("highs", quietly = TRUE)) return(solver_highs(...))
  if (requireNamespace("Rglpk", quietly = TRUE)) return(solver_glpk(...))
  input_error("Solving needs a mixed-integer solver: install the package ",
              "highs (install.packages(\"highs\")) or Rglpk ",
              "(install.packages(\"Rglpk\"); on Debian, apt-get install ",
              "r-cran-rglpk), or pass the model to another solver (see ",
              "?solve_multiscale_model).")
}

#' Print a solver backend
#'
#' @param x A solver backend, such as [solver_highs()] makes.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @keywords internal
#' @method print quorvel_solver
#' @export
print.quorvel_solver <- function(x, ...) {
  options <- vapply(x$options, function(v) {
    if (is.list(v)) {
      if (length(v) == 0L) return("none")
      return(paste(names(v), vapply(v, format, character(1)), sep = " = ",
                   collapse = ", "))
    }
    format(v)
  }, character(1))
  cat(sprintf("Solver backend: %s (package %s)\n", x$name, x$package))
  cat(paste0("  ", names(options), ": ", options, "\n"), sep = "")
  invisible(x)
}

# The named arguments of the shipped backends (solver_highs(),
# solver_glpk()), which take the same ones: an option passed through `...`
# under a near name is refused with the nearest of these. A test holds
# them to the functions' own arguments.
solver_argument_names <- c("gap", "time_limit", "threads", "verbose",
                           "presolve")

#' A solver backend with other options
#'
#' Makes the solver again with its constructor ([solver_highs()] or
#' [solver_glpk()]), its options as they are but for those given, which
#' are checked as the constructor checks them.
#'
#' @param object A solver backend, such as [solver_highs()] makes.
#' @param ... Options of the solver's constructor to change (such as
#'   `time_limit` or `gap`).
#' @return A solver backend of the same kind.
#' @method update quorvel_solver
#' @importFrom stats update
#' @export
#' @examples
#' solver <- default_solver(gap = 0.001)
#' # The same gap, with a shorter time limit.
#' update(solver, time_limit = 30)
update.quorvel_solver <- function(object, ...) {
  if (!is.character(object$maker) || length(object$maker) != 1L ||
      !object$maker %in% names(solver_makers())) {
    input_error("update() makes a solver again with its constructor: the ",
                "solver ", object$name, " has none.")
  }
  options <- object$options
  extra <- options$extra
  options$extra <- NULL
  changed <- list(...)
  options[names(changed)] <- NULL
  extra[names(changed)] <- NULL
  do.call(solver_makers()[[object$maker]], c(options, extra, changed))
}

# The constructors a solver's `maker` may name: a saved solver is read
# back by name, and only these are made again from it.
solver_makers <- function() {
  list(solver_highs = solver_highs, solver_glpk = solver_glpk)
}

common_solver_options <- function(gap, time_limit, threads, verbose) {
  check_share(gap, "gap", "a relative gap between 0 and 1 (1e-4 is 0.01%)",
              below = TRUE)
  check_number(time_limit, "time_limit",
               "a positive number of seconds (or Inf)", min = 0, above = TRUE)
  check_count(threads, "threads", "a whole number of at least 1", min = 1)
  check_threads_within_cores(threads)
  list(gap = as.numeric(gap), time_limit = as.numeric(time_limit),
       threads = as.integer(threads),
       verbose = check_flag(verbose, "verbose"))
}

# More threads than cores only slow a solver down, and a number in the
# thousands starts as many operating-system threads: refuse them.
check_threads_within_cores <- function(threads, cores = machine_cores()) {
  if (!is.na(cores) && threads > cores) {
    input_error("threads = ", format(threads), " is more than the ", cores,
                " core", if (cores > 1L) "s", " of this machine: use at most ",
                "threads = ", cores, ".")
  }
  if (threads > .Machine$integer.max) {
    input_error("threads = ", format(threads), " is more than any machine ",
                "has.")
  }
  invisible(threads)
}

# The machine's logical cores, NA when the system does not tell. Asked
# once per session: parallel::detectCores() runs a shell command.
machine_cores <- function() {
  if (is.null(machine_facts$cores)) {
    cores <- parallel::detectCores()
    machine_facts$cores <- if (is.na(cores) || cores < 1L) {
      NA_integer_
    } else {
      as.integer(cores)
    }
  }
  machine_facts$cores
}

machine_facts <- new.env(parent = emptyenv())

check_solver <- function(solver) {
  if (!inherits(solver, "quorvel_solver")) {
    input_error("solver must be a solver backend such as solver_highs() or ",
                "solver_glpk() (got ", describe_value(solver), ").")
  }
  invisible(solver)
}

require_solver_package <- function(solver) {
  if (!requireNamespace(solver$package, quietly = TRUE)) {
    input_error("The solver ", solver$name, " needs the package ",
                solver$package, ": install it with install.packages(\"",
                solver$package, "\").")
  }
  invisible(solver)
}

# A sparse matrix (a "dgCMatrix") as the triplets of package slam, which
# Rglpk takes as they are (it would make other sparse matrices dense) and
# highs too. Built without slam, and free of the package Matrix, so that a
# solver's child process loads neither.
simple_triplet_matrix <- function(mat) {
  columns <- rep.int(seq_len(ncol(mat)), diff(mat@p))
  structure(list(i = mat@i + 1L, j = columns, v = mat@x,
                 nrow = nrow(mat), ncol = ncol(mat), dimnames = NULL),
            class = "simple_triplet_matrix")
}
