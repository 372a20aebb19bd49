# One sequence of checks for a problem list on its way to a solver: the
# base problem a plan starts from (`base = TRUE`, where rows and columns
# the triplets imply may be missing, as the builder fills them) and a model
# passed to solve_multiscale_model(). A solver given a malformed list fails
# in its own way (an assertion that stops R, a recycled vector that shifts
# every coefficient, an "optimal" plan of the wrong problem), so every
# element is checked for type, length and value first, and the message
# names the element and its first offending entry.
check_problem_list <- function(p, what = "model", base = FALSE) {
  element <- function(name) paste0(what, "$", name)
  check_problem_types(p, element)
  npu <- p[["number_of_planning_units"]]
  size <- check_problem_sizes(p, npu, base, element)
  check_indices(p[["A_i"]], element("A_i"),
                if (base) Inf else size$rows, "row")
  check_indices(p[["A_j"]], element("A_j"), size$columns, "column")
  check_problem_values(p, element)
  if (!base) check_unit_links(p, npu, element)
  invisible(p)
}

# Every element of the right type, the model's sense and its number of
# planning units.
check_problem_types <- function(p, element) {
  numeric_elements <- c("number_of_planning_units", "A_i", "A_j", "A_x",
                        "obj", "lb", "ub", "rhs")
  text_elements <- c("modelsense", "sense", "vtype", "row_ids", "col_ids")
  for (name in numeric_elements) {
    value <- p[[name]]
    if (!is.numeric(value) || is.object(value)) {
      input_error(element(name), " must be a numeric vector (got ",
                  describe_value(value), ").")
    }
  }
  for (name in text_elements) {
    value <- p[[name]]
    if (!is.character(value) && !is.factor(value)) {
      input_error(element(name), " must be a character vector (got ",
                  describe_value(value), ").")
    }
  }
  sense <- as.character(p[["modelsense"]])
  if (length(sense) != 1L || !sense %in% c("min", "max")) {
    input_error(element("modelsense"), " must be \"min\" or \"max\".")
  }
  npu <- p[["number_of_planning_units"]]
  if (length(npu) != 1L || !is.finite(npu) || npu < 0 || npu != trunc(npu)) {
    input_error(element("number_of_planning_units"), " must be a whole ",
                "number of at least 0.")
  }
}

# The triplets, the row arrays and (but for a base problem) the column
# arrays agree in length; returns the numbers of rows and columns.
check_problem_sizes <- function(p, npu, base, element) {
  entries <- length(p[["A_x"]])
  if (length(p[["A_i"]]) != entries || length(p[["A_j"]]) != entries) {
    input_error(element("A_i"), ", ", element("A_j"), " and ",
                element("A_x"), " must have the same length (they have ",
                length(p[["A_i"]]), ", ", length(p[["A_j"]]), " and ",
                entries, "): one row, column and value per entry.")
  }
  row_sizes <- lengths(p[c("rhs", "sense", "row_ids")])
  if (length(unique(row_sizes)) > 1L) {
    input_error(element("rhs"), ", ", element("sense"), " and ",
                element("row_ids"), " must have one element per row (they ",
                "have ", paste(row_sizes, collapse = ", "), ").")
  }
  column_arrays <- c("obj", "lb", "ub", "vtype", "col_ids")
  column_sizes <- lengths(p[column_arrays])
  if (!base && length(unique(column_sizes)) > 1L) {
    input_error(paste(element(column_arrays), collapse = ", "), " must have ",
                "one element per column (they have ",
                paste(column_sizes, collapse = ", "), ").")
  }
  n_columns <- max(column_sizes, npu)
  if (!base && npu > n_columns) {
    input_error(element("number_of_planning_units"), " is ", npu,
                ", but the model has ", n_columns, " columns.")
  }
  list(rows = row_sizes[[1L]], columns = n_columns)
}

# Finite coefficients, usable bounds and known column types and senses.
check_problem_values <- function(p, element) {
  finite <- c(A_x = "entry", obj = "column", rhs = "row")
  for (name in names(finite)) {
    bad <- first_true(!is.finite(p[[name]]))
    if (!is.na(bad)) {
      input_error(element(name), "[", bad, "] is ", format(p[[name]][bad]),
                  ": a solver needs a finite number for every ",
                  finite[[name]], ".")
    }
  }
  check_column_bounds(p[["lb"]], p[["ub"]], p[["vtype"]], element)
  unknown <- setdiff(unique(as.character(p[["vtype"]])), c("B", "I", "C"))
  if (length(unknown) > 0L) {
    input_error(element("vtype"), " must hold \"B\", \"I\" or \"C\" (found ",
                paste0("\"", unknown, "\"", collapse = ", "), ").")
  }
  unknown <- setdiff(unique(as.character(p[["sense"]])), names(row_senses))
  if (length(unknown) > 0L) {
    input_error(element("sense"), " must hold ",
                quoted_alternatives(names(row_senses)), " (found ",
                paste0("\"", unknown, "\"", collapse = ", "), ").")
  }
}

# 0-based whole-number indices below `limit`.
check_indices <- function(index, name, limit, kind) {
  bad <- first_true(!is.finite(index) | index < 0 | index >= limit |
                      index != trunc(index))
  if (!is.na(bad)) {
    input_error(name, "[", bad, "] is ", format(index[bad]), ": ", kind,
                " indices are 0-based whole numbers",
                if (is.finite(limit)) paste0(" below ", limit), ".")
  }
}

# Bounds may be infinite but not NA, and must leave each column a value:
# a binary or integer column a whole one (column_bounds()), which a solver
# would otherwise be handed as bounds that cross. Columns beyond the
# shorter of the arrays take the builder's defaults (0, 1 and binary),
# which are consistent.
check_column_bounds <- function(lb, ub, vtype, element) {
  for (name in c("lb", "ub")) {
    bound <- if (name == "lb") lb else ub
    bad <- first_true(is.na(bound))
    if (!is.na(bad)) {
      input_error(element(name), "[", bad, "] is ", format(bound[bad]),
                  ": a column bound must be a number (or -Inf, Inf).")
    }
  }
  n <- max(length(lb), length(ub))
  lower <- c(lb, rep(0, n - length(lb)))
  upper <- c(ub, rep(1, n - length(ub)))
  bad <- first_true(lower > upper | lower == Inf | upper == -Inf)
  if (!is.na(bad)) {
    input_error(element("lb"), "[", bad, "] is ", format(lower[bad]),
                " and ", element("ub"), "[", bad, "] is ", format(upper[bad]),
                ": column ", bad, " can take no value.")
  }
  type <- as.character(vtype)[seq_len(n)]
  type[is.na(type)] <- "B"
  whole <- column_bounds(lower, upper, type)
  bad <- first_true(whole$lower > whole$upper)
  if (!is.na(bad)) {
    input_error(element("lb"), "[", bad, "] is ", format(lower[bad]),
                " and ", element("ub"), "[", bad, "] is ", format(upper[bad]),
                ": column ", bad, if (type[bad] == "B") {
                  " is binary and can take neither 0 nor 1."
                } else {
                  " is integer and can take no whole value between them."
                })
  }
}

# The planning units are the first number_of_planning_units columns: the
# rows that tie atoms to their covering units must name only those, or the
# plan would cover atoms without choosing any unit.
check_unit_links <- function(p, npu, element) {
  linked <- p[["row_ids"]][p[["A_i"]] + 1] == model_labels$atom_lower_row &
    p[["A_x"]] > 0
  linked[is.na(linked)] <- FALSE
  beyond <- first_true(p[["A_j"]][linked] >= npu)
  if (!is.na(beyond)) {
    column <- p[["A_j"]][linked][beyond] + 1
    input_error(element("number_of_planning_units"), " is ", npu, ", but ",
                "the atom rows tie atoms to column ", column, ": the ",
                "planning units are the first number_of_planning_units ",
                "columns.")
  }
}
