#' Solve a multiscale model with GLPK
#'
#' Solves a model made by [multiscale_atom_min_set_model()] (or any problem
#' in the same list format) with the GLPK mixed-integer solver, through the
#' \pkg{Rglpk} package, and returns what a planner needs: the status, the
#' objective value, the selected planning units, the atom columns' values and,
#' per feature, the amount held against its target.
#'
#' The triplets `A_i`, `A_j`, `A_x` (0-based) become a sparse constraint
#' matrix of `length(rhs)` rows and `length(obj)` columns in which duplicated
#' triplets add up. Row senses `">="`, `"<="`, `">"`, `"<"`, `"="` and `"=="`
#' are understood; column types `"B"` (binary), `"I"` (integer) and `"C"`
#' (continuous), with the bounds `lb` and `ub` (a binary column is an integer
#' column within `[max(lb, 0), min(ub, 1)]`, so a unit fixed by its bounds
#' stays fixed). `modelsense` `"min"` minimises and `"max"` maximises.
#'
#' \pkg{Rglpk} is a suggested package: install it with
#' `install.packages("Rglpk")` (on Debian, `apt-get install r-cran-rglpk`;
#' building it from source needs GLPK's headers, e.g. `libglpk-dev`).
#'
#' @param model A model from [multiscale_atom_min_set_model()]: a list with
#'   the elements `modelsense`, `number_of_planning_units`, `A_i`, `A_j`,
#'   `A_x`, `obj`, `lb`, `ub`, `rhs`, `sense`, `vtype`, `row_ids` and
#'   `col_ids`.
#' @param time_limit Time limit of the solver in seconds (`Inf`, the default,
#'   for none). When it is reached, the best solution found so far is
#'   returned with status `"feasible"`.
#' @param verbose Logical: print GLPK's progress messages?
#' @param ... Further GLPK control parameters passed to
#'   [Rglpk::Rglpk_solve_LP()] (for example `presolve = TRUE`).
#'
#' @return A list of class `"multiscale_solution"` with elements:
#' \describe{
#'   \item{`status`}{`"optimal"`, `"feasible"` (a solution that is not proven
#'     optimal, e.g. at the time limit), `"infeasible"`, `"unbounded"` or
#'     `"undefined"` (no solution found).}
#'   \item{`solver_status`}{GLPK's status code (5 is optimal).}
#'   \item{`objective`}{Objective value of the solution: in a multiscale
#'     model, the total cost of the covered atoms.}
#'   \item{`selected_units`}{Integer vector of the selected planning units,
#'     1-based: the columns labelled `"pu"` among the first
#'     `number_of_planning_units` columns whose value exceeds 0.5.}
#'   \item{`atom_values`}{Values of the atom columns (labelled
#'     `"ms_atom"`), in atom order: 1 for a covered atom, 0 otherwise.}
#'   \item{`features`}{Data frame with one row per feature target row
#'     (labelled `"ms_feature_target"`), in feature order: `feature`,
#'     `held` (the amount held by the solution), `sense`, `target`, `met`
#'     (whether the target is met, within a relative tolerance of 1e-6) and
#'     `shortfall` (how far the held amount falls short of the target, 0 when
#'     it is met).}
#'   \item{`solution`}{Values of all columns.}
#'   \item{`runtime`}{Elapsed solving time in seconds.}
#' }
#'
#' @seealso [multiscale_atom_min_set_model()],
#'   [simulate_multiscale_landscape()].
#' @export
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' model <- multiscale_atom_min_set_model(
#'   x$problem, x$targets, x$atom_costs, x$cover_by_atom,
#'   x$feature_atom_matrix
#' )
#' if (requireNamespace("Rglpk", quietly = TRUE)) {
#'   s <- solve_multiscale_model(model)
#'   print(s)
#'   s$selected_units
#'   s$features
#' }
solve_multiscale_model <- function(model, time_limit = Inf, verbose = FALSE,
                                   ...) {
  if (!requireNamespace("Rglpk", quietly = TRUE)) {
    input_error("solve_multiscale_model() needs the package Rglpk (the GLPK ",
                "solver). Install it with install.packages(\"Rglpk\") or, on ",
                "Debian, apt-get install r-cran-rglpk; or pass the model to ",
                "another solver (see ?solve_multiscale_model).")
  }
  check_model_for_solving(model)
  if (!is.numeric(time_limit) || length(time_limit) != 1L ||
      is.na(time_limit) || time_limit <= 0) {
    input_error("time_limit must be a positive number of seconds (or Inf).")
  }
  if (!is.logical(verbose) || length(verbose) != 1L || is.na(verbose)) {
    input_error("verbose must be TRUE or FALSE.")
  }

  n_cols <- length(model$obj)
  mat <- constraint_matrix(model)
  dir <- glpk_senses(model$sense)
  vtype <- as.character(model$vtype)
  lb <- as.numeric(model$lb)
  ub <- as.numeric(model$ub)
  types <- vtype
  binary <- vtype == "B"
  types[binary] <- "I"
  lb[binary] <- pmax(lb[binary], 0)
  ub[binary] <- pmin(ub[binary], 1)
  bounds <- list(
    lower = list(ind = seq_len(n_cols), val = lb),
    upper = list(ind = seq_len(n_cols), val = ub)
  )
  control <- list(verbose = verbose, canonicalize_status = FALSE, ...)
  if (is.finite(time_limit)) {
    control$tm_limit <- as.integer(min(ceiling(time_limit * 1000),
                                       .Machine$integer.max))
  }
  solve <- function(types, control) {
    Rglpk::Rglpk_solve_LP(
      obj = as.numeric(model$obj), mat = mat, dir = dir,
      rhs = as.numeric(model$rhs), bounds = bounds, types = types,
      max = identical(model$modelsense, "max"), control = control
    )
  }
  started <- proc.time()[["elapsed"]]
  result <- solve(types, control)
  status <- glpk_status_text(result$status)
  if (status == "undefined" && any(types != "C")) {
    # GLPK leaves the status of a mixed-integer program undefined when its
    # continuous relaxation has no optimum: tell why from the relaxation.
    relaxation <- solve(rep("C", n_cols),
                        list(verbose = FALSE, presolve = FALSE,
                             canonicalize_status = FALSE))
    if (glpk_status_text(relaxation$status) %in%
        c("infeasible", "unbounded")) {
      status <- glpk_status_text(relaxation$status)
    }
  }
  runtime <- proc.time()[["elapsed"]] - started

  solution <- as.numeric(result$solution)
  has_solution <- status %in% c("optimal", "feasible")
  if (!has_solution) {
    solution[] <- NA_real_
  }
  npu <- as.numeric(model$number_of_planning_units)
  pu_columns <- which(model$col_ids == "pu")
  pu_columns <- pu_columns[pu_columns <= npu]
  selected <- if (has_solution) {
    pu_columns[solution[pu_columns] > 0.5]
  } else {
    integer(0)
  }
  atom_values <- solution[model$col_ids == "ms_atom"]

  target_rows <- which(model$row_ids == "ms_feature_target")
  held <- if (has_solution) {
    as.numeric(mat[target_rows, , drop = FALSE] %*% solution)
  } else {
    rep(NA_real_, length(target_rows))
  }
  target <- as.numeric(model$rhs[target_rows])
  sense <- as.character(model$sense[target_rows])
  met <- target_met(held, sense, target)
  shortfall <- ifelse(sense %in% c(">=", ">"), pmax(target - held, 0),
               ifelse(sense %in% c("<=", "<"), pmax(held - target, 0),
                      abs(held - target)))
  shortfall[met %in% TRUE] <- 0
  features <- data.frame(
    feature = seq_along(target_rows), held = held, sense = sense,
    target = target, met = met, shortfall = shortfall,
    stringsAsFactors = FALSE
  )

  structure(
    list(
      status = status,
      solver_status = as.integer(result$status),
      objective = if (has_solution) sum(solution * model$obj) else NA_real_,
      selected_units = as.integer(selected),
      atom_values = atom_values,
      features = features,
      solution = solution,
      runtime = runtime
    ),
    class = "multiscale_solution"
  )
}

#' Print a multiscale solution
#'
#' @param x A solution from [solve_multiscale_model()].
#' @param ... Not used.
#' @return `x`, invisibly.
#' @keywords internal
#' @method print multiscale_solution
#' @export
print.multiscale_solution <- function(x, ...) {
  cat("Multiscale atom min-set solution\n")
  cat(sprintf("  status:          %s\n", x$status))
  cat(sprintf("  objective:       %s\n", format(x$objective)))
  cat(sprintf("  selected units:  %d\n", length(x$selected_units)))
  cat(sprintf("  covered atoms:   %d of %d\n",
              sum(x$atom_values > 0.5, na.rm = TRUE), length(x$atom_values)))
  cat(sprintf("  targets met:     %d of %d\n",
              sum(x$features$met, na.rm = TRUE), nrow(x$features)))
  invisible(x)
}

check_model_for_solving <- function(model) {
  if (!is.list(model)) {
    input_error("model must be a list in the optimization problem list ",
                "format, as made by multiscale_atom_min_set_model() (got ",
                describe_value(model), ").")
  }
  needed <- c("modelsense", "number_of_planning_units", "A_i", "A_j", "A_x",
              "obj", "lb", "ub", "rhs", "sense", "vtype", "row_ids",
              "col_ids")
  missing_names <- setdiff(needed, names(model))
  if (length(missing_names) > 0L) {
    input_error("model lacks the element(s) ",
                paste0("\"", missing_names, "\"", collapse = ", "), ".")
  }
  if (!identical(as.character(model$modelsense), "min") &&
      !identical(as.character(model$modelsense), "max")) {
    input_error("model$modelsense must be \"min\" or \"max\".")
  }
  n_rows <- length(model$rhs)
  n_cols <- length(model$obj)
  n_entries <- length(model$A_x)
  if (length(model$A_i) != n_entries || length(model$A_j) != n_entries) {
    input_error("model$A_i, model$A_j and model$A_x must have the same ",
                "length.")
  }
  if (length(model$sense) != n_rows || length(model$row_ids) != n_rows) {
    input_error("model$sense and model$row_ids must have one element per ",
                "row (the length of model$rhs).")
  }
  if (length(model$lb) != n_cols || length(model$ub) != n_cols ||
      length(model$vtype) != n_cols || length(model$col_ids) != n_cols) {
    input_error("model$lb, model$ub, model$vtype and model$col_ids must ",
                "have one element per column (the length of model$obj).")
  }
  if (n_entries > 0L &&
      (anyNA(model$A_i) || anyNA(model$A_j) ||
       min(model$A_i) < 0 || max(model$A_i) >= n_rows ||
       min(model$A_j) < 0 || max(model$A_j) >= n_cols)) {
    input_error("model$A_i and model$A_j must be 0-based row and column ",
                "indices below the number of rows and columns.")
  }
  unknown_types <- setdiff(unique(model$vtype), c("B", "I", "C"))
  if (length(unknown_types) > 0L) {
    input_error("model$vtype must hold \"B\", \"I\" or \"C\" (found ",
                paste0("\"", unknown_types, "\"", collapse = ", "), ").")
  }
  invisible(model)
}

# The constraint matrix, rows x columns, duplicated triplets added up and
# zero entries dropped.
constraint_matrix <- function(model) {
  mat <- Matrix::sparseMatrix(
    i = as.integer(model$A_i) + 1L, j = as.integer(model$A_j) + 1L,
    x = as.numeric(model$A_x),
    dims = c(length(model$rhs), length(model$obj))
  )
  Matrix::drop0(mat)
}

glpk_senses <- function(sense) {
  sense <- as.character(sense)
  dir <- sense
  dir[sense == "="] <- "=="
  unknown <- setdiff(unique(dir), c("<", "<=", ">", ">=", "=="))
  if (length(unknown) > 0L) {
    input_error("model$sense must hold \">=\", \"<=\" or \"=\" (found ",
                paste0("\"", unknown, "\"", collapse = ", "), ").")
  }
  dir
}

# GLPK status codes (glp_get_status, glp_mip_status) as words.
glpk_status_text <- function(code) {
  switch(as.character(code),
         "5" = "optimal",
         "2" = "feasible",
         "3" = "infeasible",
         "4" = "infeasible",
         "6" = "unbounded",
         "undefined")
}

target_met <- function(held, sense, target) {
  tolerance <- 1e-6 * pmax(1, abs(target))
  ifelse(sense %in% c(">=", ">"), held >= target - tolerance,
  ifelse(sense %in% c("<=", "<"), held <= target + tolerance,
  ifelse(sense %in% c("=", "=="), abs(held - target) <= tolerance, NA)))
}
