#' Build the multiscale atom min-set model
#'
#' Turns a single-zone conservation planning problem into its *multiscale
#' atom min-set* variant. Costs and feature amounts sit on fine-scale
#' **atoms**, each covered by one or more **planning units**; in the model the
#' chosen planning units pay each covered atom's cost once, and meet every
#' feature target with the amounts of the atoms they cover, each atom counted
#' once however many chosen units cover it.
#'
#' The result keeps the base problem's rows, columns and entries (with the
#' base objective coefficients set to 0) and appends:
#' \itemize{
#'   \item one continuous column in \[0, 1\] per atom (`col_ids` `"ms_atom"`),
#'     whose objective coefficient is the atom's cost;
#'   \item per atom, one `"ms_atom_upper"` row (the atom's column is at most
#'     the sum of its covering units) and one `"ms_atom_lower"` row per
#'     covering unit (the atom's column is at least that unit's column), so
#'     that the atom's column is 1 exactly when a covering unit is chosen;
#'   \item one `"ms_feature_target"` row per feature column that sums the
#'     amounts held by the atom columns and compares the sum with the target;
#' }
#' and sets `modelsense` to `"min"`. Row and column arrays of the base problem
#' are first filled up to the sizes it implies (added rows are labelled
#' `"neutral_rij_target"`, added columns `"pu"`).
#'
#' The R function makes life easier without changing what the builder does:
#' `feature_atom_matrix` may be any matrix of the \pkg{Matrix} package, sparse
#' or dense, general, symmetric, triangular, diagonal, logical or pattern, or a
#' base numeric or logical matrix; it is converted to a general double
#' column-compressed matrix (`"dgCMatrix"`) before the call (a `"dgCMatrix"`
#' is passed as it is). Covers may be integer or double vectors. Arguments of
#' the wrong type, and a `targets` without `"value"` or `"sense"`, are refused
#' at once with a plain message (an error of class `"quorvel_input_error"`).
#' Every other test is the compiled builder's: its errors reach the caller
#' unchanged, with their message and classes (for example
#' `"Rcpp::exception"`, `"C++Error"`, `"error"`, `"condition"` for
#' "cover_by_atom and atom_costs must have the same length.").
#'
#' @param problem The base optimization problem: a named list with the sixteen
#'   elements `modelsense`, `number_of_features`, `number_of_planning_units`,
#'   `number_of_zones` (must be 1), `A_i`, `A_j`, `A_x` (constraint matrix as
#'   0-based triplets), `obj`, `lb`, `ub`, `vtype`, `col_ids` (one per column,
#'   planning units first: unit v is column v - 1), `rhs`, `sense`, `row_ids`
#'   (one per row) and `compressed_formulation` (must be `TRUE`). Other
#'   elements are carried over unchanged. [simulate_multiscale_landscape()]
#'   makes one.
#' @param targets A list (or data frame) with elements `value`, a numeric
#'   vector of target amounts, and `sense`, a character vector of constraint
#'   senses (usually `">="`), one of each per column of `feature_atom_matrix`.
#' @param atom_costs Numeric vector: the cost of each atom. Its length is the
#'   number of atoms.
#' @param cover_by_atom A list with one element per atom: an integer (or
#'   whole double) vector of the 1-based planning units that cover the atom,
#'   `integer(0)` when none does.
#' @param feature_atom_matrix Matrix of feature amounts with one row per atom
#'   (in the order of `atom_costs`) and one column per feature.
#'
#' @return The multiscale model: a copy of `problem` whose sixteen elements
#'   describe the extended mixed-integer program (`A_i` and `A_j` 0-based
#'   integer vectors; duplicated triplets add up). Solve it with
#'   [solve_multiscale_model()] or pass it to another solver.
#'
#' @seealso [solve_multiscale_model()], [simulate_multiscale_landscape()].
#' @export
#' @examples
#' # The worked example of the README: two planning units over three atoms
#' # in a row. Unit 1 covers atoms 1 and 2, unit 2 covers atoms 2 and 3.
#' # Feature 1 lives on atom 1 (amount 2), feature 2 on atom 2 (amount 1.5).
#' problem <- list(
#'   modelsense = "min", number_of_features = 2, number_of_planning_units = 2,
#'   number_of_zones = 1,
#'   A_i = c(0, 0), A_j = c(0, 1), A_x = c(3, 4),   # one base row over the units
#'   obj = c(10, 20), lb = c(0, 0), ub = c(1, 1),
#'   rhs = numeric(0), sense = character(0), vtype = c("B", "B"),
#'   row_ids = character(0), col_ids = c("pu", "pu"),
#'   compressed_formulation = TRUE
#' )
#' amounts <- Matrix::sparseMatrix(          # 3 atoms x 2 features
#'   i = c(1, 2), j = c(1, 2), x = c(2, 1.5), dims = c(3, 2)
#' )
#' model <- multiscale_atom_min_set_model(
#'   problem,
#'   targets = list(value = c(2, 1), sense = c(">=", ">=")),
#'   atom_costs = c(5, 6, 7),
#'   cover_by_atom = list(1, c(1, 2), 2),    # unit 1 covers atoms 1-2, unit 2 atoms 2-3
#'   feature_atom_matrix = amounts
#' )
#' data.frame(row = model$row_ids, sense = model$sense, rhs = model$rhs)
#' data.frame(column = model$col_ids, type = model$vtype, cost = model$obj)
#'
#' # A larger simulated landscape
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' model <- multiscale_atom_min_set_model(
#'   x$problem, x$targets, x$atom_costs, x$cover_by_atom,
#'   x$feature_atom_matrix
#' )
#' table(model$row_ids)
multiscale_atom_min_set_model <- function(problem, targets, atom_costs,
                                          cover_by_atom,
                                          feature_atom_matrix) {
  feature_atom_matrix <- checked_model_inputs(problem, targets, atom_costs,
                                              cover_by_atom,
                                              feature_atom_matrix)
  built_atom_min_set_model(problem, targets, atom_costs, cover_by_atom,
                           feature_atom_matrix)
}

# The routine's model of inputs that checked_model_inputs() has passed
# (the feature matrix as it returns it). A plan checks its inputs once, in
# checked_plan_inputs(), and builds from what they become after the
# decisions and the merging, so it calls this rather than the wrapper; the
# routine's own checks run either way.
built_atom_min_set_model <- function(problem, targets, atom_costs,
                                     cover_by_atom, feature_atom_matrix) {
  # The routine draws nothing, but its entry saves and restores R's random
  # number state all the same, which in a session without .Random.seed
  # makes one: the caller's state is put back as it was.
  restore <- saved_random_stream()
  on.exit(restore(), add = TRUE)
  rcpp_build_multiscale_atom_min_set_model(problem, targets, atom_costs,
                                           cover_by_atom, feature_atom_matrix)
}

# Every check the wrapper makes before the routine runs, in order; returns
# the feature matrix converted to a "dgCMatrix".
checked_model_inputs <- function(problem, targets, atom_costs, cover_by_atom,
                                 feature_atom_matrix) {
  check_problem_argument(problem)
  check_targets_argument(targets)
  check_atom_costs_argument(atom_costs)
  check_cover_argument(cover_by_atom)
  feature_atom_matrix <- as_feature_atom_matrix(feature_atom_matrix)
  check_planning_values(problem, targets, atom_costs, cover_by_atom,
                        feature_atom_matrix)
  feature_atom_matrix
}

check_problem_argument <- function(problem) {
  if (!is.list(problem)) {
    input_error("problem must be a named list in the optimization problem ",
                "list format (got ", describe_value(problem), ").")
  }
  invisible(problem)
}

check_targets_argument <- function(targets) {
  if (!is.list(targets)) {
    input_error("targets must be a list with elements \"value\" and ",
                "\"sense\" (got ", describe_value(targets), ").")
  }
  target_names <- names(targets)
  for (element in c("value", "sense")) {
    if (!element %in% target_names) {
      input_error("targets must have an element \"", element, "\": ",
                  "one target amount (\"value\") and one constraint sense ",
                  "(\"sense\") per feature.")
    }
  }
  # The builder takes the first element of each name, as [[ does.
  value <- targets[[match("value", target_names)]]
  sense <- targets[[match("sense", target_names)]]
  if (!is.numeric(value)) {
    input_error("targets$value must be a numeric vector of target amounts ",
                "(got ", describe_value(value), ").")
  }
  if (!is.character(sense) && !is.factor(sense)) {
    input_error("targets$sense must be a character vector of constraint ",
                "senses such as \">=\" (got ", describe_value(sense), ").")
  }
  invisible(targets)
}

check_atom_costs_argument <- function(atom_costs) {
  if (!is.numeric(atom_costs)) {
    input_error("atom_costs must be a numeric vector with one cost per atom ",
                "(got ", describe_value(atom_costs), ").")
  }
  invisible(atom_costs)
}

check_cover_argument <- function(cover_by_atom) {
  if (!is.list(cover_by_atom)) {
    input_error("cover_by_atom must be a list with one element per atom, ",
                "each a vector of the planning units (1-based) that cover ",
                "it (got ", describe_value(cover_by_atom), ").")
  }
  # Each element on its own: unlist() would hide a factor (read by its codes)
  # or a logical element among numbers. is.numeric() is FALSE for both.
  numeric_element <- vapply(cover_by_atom, is.numeric, logical(1),
                            USE.NAMES = FALSE)
  if (!all(numeric_element)) {
    bad <- which(!numeric_element)[1L]
    input_error("cover_by_atom[[", bad, "]] must be an integer or double ",
                "vector of planning units (1-based), integer(0) for an atom ",
                "that no planning unit covers (got ",
                describe_value(cover_by_atom[[bad]]), ").")
  }
  invisible(cover_by_atom)
}

# Values the routine passes through but a planner never means. Each message
# names the argument and the first offending atom, feature or row, which
# the routine's own messages cannot do.
check_planning_values <- function(problem, targets, atom_costs,
                                  cover_by_atom, feature_atom_matrix) {
  check_atom_cost_values(atom_costs)
  check_cover_values(cover_by_atom, single_count(problem[["number_of_planning_units"]]))
  check_feature_amounts(feature_atom_matrix)
  check_target_values(targets)
  check_base_rows(problem)
  check_base_triplets(problem)
  invisible(NULL)
}

check_atom_cost_values <- function(atom_costs) {
  bad <- first_true(!is.finite(atom_costs))
  if (!is.na(bad)) {
    input_error("atom_costs[", bad, "] is ", format(atom_costs[bad]),
                ": every atom needs a finite cost (cells outside the ",
                "planning region are not atoms; leave them out).")
  }
  invisible(NULL)
}

# Finite costs and amounts summed over merged atoms, and a target less
# what protected atoms hold, can overflow to Inf: the values a plan builds
# its model from are refused as the wrapper refuses them, in its order.
# Only these can go wrong once checked_plan_inputs() has passed the inputs.
check_derived_values <- function(targets, atom_costs, feature_atom_matrix) {
  check_atom_cost_values(atom_costs)
  check_feature_amounts(feature_atom_matrix)
  check_target_values(targets)
  invisible(NULL)
}

# planning_units: the number of units, NA when not known; count_label says
# where that number comes from.
check_cover_values <- function(cover_by_atom, planning_units,
                               count_label = "problem$number_of_planning_units") {
  values <- unlist(cover_by_atom, use.names = FALSE)
  if (length(values) == 0L) return(invisible(NULL))
  wrong <- is.na(values) | values != trunc(values) | values < 1
  if (!is.na(planning_units)) wrong <- wrong | values > planning_units
  position <- first_true(wrong)
  if (!is.na(position)) {
    atom <- first_true(cumsum(lengths(cover_by_atom)) >= position)
    input_error("cover_by_atom[[", atom, "]] holds ",
                format(values[position]), ": planning units are whole ",
                "numbers from 1",
                if (!is.na(planning_units)) {
                  paste0(" to ", count_label, " (", planning_units, ")")
                }, ".")
  }
  invisible(NULL)
}

check_feature_amounts <- function(feature_atom_matrix) {
  position <- first_true(!is.finite(feature_atom_matrix@x))
  if (!is.na(position)) {
    atom <- feature_atom_matrix@i[position] + 1L
    feature <- findInterval(position - 1L, feature_atom_matrix@p)
    name <- colnames(feature_atom_matrix)[feature]
    input_error("feature_atom_matrix holds ",
                format(feature_atom_matrix@x[position]), " for atom ", atom,
                " and feature ", feature,
                if (!is.null(name)) paste0(" (\"", name, "\")"),
                ": amounts must be finite numbers (0 where a feature is ",
                "absent).")
  }
  invisible(NULL)
}

check_target_values <- function(targets) {
  value <- targets[[match("value", names(targets))]]
  sense <- as.character(targets[[match("sense", names(targets))]])
  bad <- first_true(!is.finite(value))
  if (!is.na(bad)) {
    input_error("targets$value[", bad, "] is ", format(value[bad]),
                ": every target must be a finite amount.")
  }
  bad <- first_true(!sense %in% target_senses)
  if (!is.na(bad)) {
    input_error("targets$sense[", bad, "] is \"", sense[bad],
                "\": a target's sense must be ",
                quoted_alternatives(target_senses), ".")
  }
  invisible(NULL)
}

# The senses a target row may have.
target_senses <- c(">=", "<=", "=")

# '"a", "b" or "c"', for messages.
quoted_alternatives <- function(x) {
  x <- paste0("\"", x, "\"")
  if (length(x) < 2L) return(x)
  paste(paste(x[-length(x)], collapse = ", "), "or", x[length(x)])
}

check_base_rows <- function(problem) {
  row_arrays <- c("rhs", "sense", "row_ids")
  sizes <- lengths(problem[row_arrays])
  if (length(unique(sizes)) > 1L) {
    input_error("problem$rhs, problem$sense and problem$row_ids must have ",
                "one element per base row (they have ",
                paste(sizes, collapse = ", "), ").")
  }
  invisible(NULL)
}

check_base_triplets <- function(problem) {
  rows <- problem[["A_i"]]
  columns <- problem[["A_j"]]
  if (is.numeric(rows)) {
    bad <- first_true(rows < 0)
    if (!is.na(bad)) {
      input_error("problem$A_i[", bad, "] is ", format(rows[bad]),
                  ": row indices are 0-based and cannot be negative.")
    }
  }
  column_arrays <- c("obj", "lb", "ub", "vtype", "col_ids")
  base_columns <- max(lengths(problem[column_arrays]),
                      single_count(problem[["number_of_planning_units"]]),
                      na.rm = TRUE)
  if (is.numeric(columns)) {
    bad <- first_true(columns < 0 | columns >= base_columns)
    if (!is.na(bad)) {
      input_error("problem$A_j[", bad, "] is ", format(columns[bad]),
                  ": the base problem has ", base_columns, " columns, ",
                  "numbered from 0 (planning unit v is column v - 1), and ",
                  "the columns after them are the atoms'.")
    }
  }
  invisible(NULL)
}

# Any Matrix-package matrix, or a base numeric or logical matrix, becomes a
# general double column-compressed matrix ("dgCMatrix"). A "dgCMatrix" is
# returned as it is.
as_feature_atom_matrix <- function(x) {
  if (methods::is(x, "dgCMatrix")) {
    return(x)
  }
  base_matrix <- is.matrix(x) && (is.numeric(x) || is.logical(x))
  if (!base_matrix && !methods::is(x, "Matrix")) {
    input_error("feature_atom_matrix must be a matrix with one row per atom ",
                "and one column per feature: a Matrix-package matrix or a ",
                "base numeric matrix (got ", describe_value(x), ").")
  }
  x <- methods::as(x, "CsparseMatrix")
  x <- methods::as(x, "generalMatrix")
  methods::as(x, "dMatrix")
}
