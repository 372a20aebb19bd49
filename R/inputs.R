#' Gather and check the inputs of a multiscale model
#'
#' Puts atom costs, covers, feature amounts and targets together in one
#' checked list, with the default base problem when none is given, so that
#' the model can be built in one call:
#' `multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
#' x$cover_by_atom, x$feature_atom_matrix)`. Every input is checked here, in
#' R, so that a mistake is reported with the argument and the first
#' offending atom, unit or feature named.
#'
#' **Default base problem.** When `problem` is `NULL`, the base problem is the
#' one most plans need: one binary column per planning unit (objective 0,
#' bounds 0 and 1, `col_ids` `"pu"`) and no base rows; `number_of_features`
#' is the number of columns of `feature_atom_matrix`,
#' `number_of_planning_units` the number of units (`nrow(units)` when
#' `units` is given, else the largest unit number in `cover_by_atom`),
#' `number_of_zones` 1, `modelsense` `"min"` and `compressed_formulation`
#' `TRUE`. A `problem` given explicitly is kept as it is; its
#' `number_of_planning_units` then bounds the unit numbers in
#' `cover_by_atom`.
#'
#' **Targets.** `targets` holds one number per feature, or a single number
#' for all of them; a vector named by feature (the column names of
#' `feature_atom_matrix`) may list the features in any order, but must name
#' each of them once. `target_type` says what the numbers are and has no
#' default, since `0.3` could mean either: with `"absolute"` they are
#' amounts; with `"proportion"` each is a fraction in \[0, 1\] of the
#' feature's total amount over all atoms. `target_sense` is recycled in the
#' same way and holds `">="`, `"<="` or `"="`.
#'
#' A unit that covers no atom is allowed here (it can never hold anything),
#' and so is an atom that no unit covers (it can never be chosen). A feature
#' that is 0 on every atom is allowed with a warning naming it: its target
#' is 0 and always met, which is most often a mistake (a mistyped class
#' code, a layer of the wrong area).
#'
#' @param atom_costs Numeric vector: the cost of each atom (finite).
#' @param cover_by_atom A list with one element per atom: the planning units
#'   (1-based whole numbers) that cover it, `integer(0)` when none does.
#' @param feature_atom_matrix Matrix of amounts, one row per atom and one
#'   column per feature: any matrix of the \pkg{Matrix} package or a base
#'   numeric matrix. Its column names name the features (`"feature_1"`,
#'   `"feature_2"`, ... when it has none).
#' @param targets Numeric vector of targets: one per feature, a single value
#'   for all, or named by feature.
#' @param target_type What `targets` are, to be given: `"absolute"`
#'   (amounts) or `"proportion"` (fractions of each feature's total amount).
#' @param target_sense Sense of the target rows: `">="` (at least, the
#'   usual), `"<="` or `"="`; one per feature or a single one.
#' @param problem `NULL` for the default base problem, or a base problem
#'   list (see [multiscale_atom_min_set_model()]), kept as given.
#' @param units `NULL`, or a data frame with one row per planning unit that
#'   describes them (scale, name, ...). Its column `unit` must be `1:n` when
#'   present, and is added when absent.
#'
#' @return A list of class `"multiscale_inputs"` with elements `problem`,
#'   `targets` (list with `value` and `sense`), `atom_costs` (double),
#'   `cover_by_atom` (list of integer vectors), `feature_atom_matrix`
#'   (`"dgCMatrix"` with the feature names as column names), `features`
#'   (data frame with columns `feature`, `name`, `total`, `target` (the
#'   absolute amount) and `sense`) and `units` (data frame with at least the
#'   column `unit`). Bad input is refused with an error of class
#'   `"quorvel_input_error"`.
#'
#' @seealso [spatial_multiscale_inputs()] to make the inputs from rasters and
#'   polygons, [set_targets()] to plan with other targets,
#'   [multiscale_atom_min_set_model()] to build the model.
#' @export
#' @examples
#' # Three atoms in a row, two units: unit 1 covers atoms 1 and 2, unit 2
#' # covers atoms 2 and 3. Two features; hold half of each.
#' amounts <- matrix(c(2, 0, 1,
#'                     0, 1.5, 0), ncol = 2,
#'                   dimnames = list(NULL, c("heath", "fen")))
#' x <- multiscale_inputs(
#'   atom_costs = c(5, 6, 7),
#'   cover_by_atom = list(1, c(1, 2), 2),
#'   feature_atom_matrix = amounts,
#'   targets = 0.5, target_type = "proportion"
#' )
#' x$features
#' model <- multiscale_atom_min_set_model(
#'   x$problem, x$targets, x$atom_costs, x$cover_by_atom,
#'   x$feature_atom_matrix
#' )
#' table(model$row_ids)
multiscale_inputs <- function(atom_costs, cover_by_atom, feature_atom_matrix,
                              targets, target_type, target_sense = ">=",
                              problem = NULL, units = NULL) {
  if (missing(target_type)) {
    missing_target_type_error()
  }
  gather_inputs(atom_costs, cover_by_atom, feature_atom_matrix, targets,
                target_type, target_sense, problem, units)
}

# A target of 0.3 is a share to some planners and an amount to others: the
# type is asked for rather than guessed.
missing_target_type_error <- function() {
  input_error("target_type must be given: \"proportion\" (targets are ",
              "fractions of each feature's total amount) or \"absolute\" ",
              "(targets are amounts).")
}

# multiscale_inputs() once target_type is known. proportion_totals: the
# amount of each feature that a proportional target is a fraction of (NULL:
# its total over the atoms).
gather_inputs <- function(atom_costs, cover_by_atom, feature_atom_matrix,
                          targets, target_type, target_sense = ">=",
                          problem = NULL, units = NULL,
                          proportion_totals = NULL) {
  target_type <- match_choice(target_type, "target_type",
                              c("absolute", "proportion"))
  atom_costs <- check_atom_costs_values(atom_costs)
  n_atoms <- length(atom_costs)
  feature_atom_matrix <- check_amounts(feature_atom_matrix, n_atoms)
  n_features <- ncol(feature_atom_matrix)
  feature_names <- colnames(feature_atom_matrix)

  if (!is.null(problem)) {
    check_problem_argument(problem)
    npu <- problem_unit_count(problem)
  }
  if (!is.null(units)) {
    units <- check_units_table(units)
    if (!is.null(problem) && nrow(units) != npu) {
      input_error("units must have one row per planning unit of problem ",
                  "(", npu, "), not ", nrow(units), ".")
    }
    npu <- nrow(units)
  }
  cover_by_atom <- check_input_covers(
    cover_by_atom, n_atoms,
    if (is.null(problem) && is.null(units)) NULL else npu
  )
  if (is.null(problem) && is.null(units)) {
    npu <- as.integer(max(0L, unlist(cover_by_atom, use.names = FALSE)))
  }
  if (is.null(units)) {
    units <- data.frame(unit = seq_len(npu))
  }
  if (is.null(problem)) {
    problem <- default_base_problem(npu, n_features)
  }

  totals <- unname(Matrix::colSums(feature_atom_matrix))
  # The targets and their columns of `features` are filled by
  # with_targets(), the one writer of targets.
  x <- structure(
    list(
      problem = problem,
      targets = NULL,
      atom_costs = atom_costs,
      cover_by_atom = cover_by_atom,
      feature_atom_matrix = feature_atom_matrix,
      features = data.frame(feature = seq_len(n_features),
                            name = feature_names, total = totals,
                            target = NA_real_, sense = NA_character_,
                            stringsAsFactors = FALSE),
      units = units
    ),
    class = "multiscale_inputs"
  )
  x <- with_targets(x, targets, target_type, target_sense,
                    if (is.null(proportion_totals)) totals else
                      proportion_totals)
  warn_absent_features(feature_atom_matrix, feature_names)
  x
}

#' Print multiscale inputs
#'
#' @param x Inputs from [multiscale_inputs()] or
#'   [spatial_multiscale_inputs()].
#' @param ... Not used.
#' @return `x`, invisibly.
#' @keywords internal
#' @method print multiscale_inputs
#' @export
print.multiscale_inputs <- function(x, ...) {
  cat("Multiscale atom min-set inputs\n")
  cat(sprintf("  atoms:           %d\n", length(x$atom_costs)))
  cat(sprintf("  planning units:  %d\n", unit_count(x)))
  if ("scale" %in% names(x$units)) {
    counts <- table(factor(x$units$scale, unique(x$units$scale)))
    cat(sprintf("    %-14s %d\n", paste0(names(counts), ":"),
                as.vector(counts)), sep = "")
  }
  cat(sprintf("  features:        %d\n", nrow(x$features)))
  print(x$features, row.names = FALSE)
  invisible(x)
}

# A feature with nothing on any atom gets a target of 0, met by every plan:
# almost always a mistyped class code or a layer of another area.
warn_absent_features <- function(amounts, feature_names) {
  absent <- which(Matrix::colSums(abs(amounts)) == 0)
  if (length(absent) > 0L) {
    quorvel_warn(paste0(
      if (length(absent) == 1L) "feature " else "features ",
      first_few(paste0("\"", feature_names[absent], "\""), 10L),
      if (length(absent) == 1L) " is" else " are",
      " 0 on every atom, so ",
      if (length(absent) == 1L) "its target is" else "their targets are",
      " 0 and always met: check the feature data (a mistyped class code?)."
    ), "quorvel_absent_feature")
  }
  invisible(absent)
}

check_atom_costs_values <- function(atom_costs) {
  check_atom_costs_argument(atom_costs)
  bad <- which(!is.finite(atom_costs))[1L]
  if (!is.na(bad)) {
    input_error("atom_costs must be finite numbers: the cost of atom ", bad,
                " is ", atom_costs[bad], ".")
  }
  as.numeric(atom_costs)
}

# The amounts as a "dgCMatrix" with one row per atom, finite values, no
# row names and feature names as column names.
check_amounts <- function(x, n_atoms) {
  x <- as_feature_atom_matrix(x)
  if (nrow(x) != n_atoms) {
    input_error("feature_atom_matrix must have one row per atom (",
                n_atoms, " atoms), not ", nrow(x), ".")
  }
  if (ncol(x) == 0L) {
    input_error("feature_atom_matrix must have at least one feature column.")
  }
  names <- colnames(x)
  if (is.null(names)) {
    names <- sprintf("feature_%d", seq_len(ncol(x)))
  }
  if (anyNA(names) || any(names == "") || anyDuplicated(names)) {
    input_error("feature_atom_matrix must have distinct, non-empty column ",
                "names (the feature names), or none.")
  }
  bad <- which(!is.finite(x@x))[1L]
  if (!is.na(bad)) {
    feature <- findInterval(bad - 1L, x@p, rightmost.closed = FALSE)
    input_error("feature_atom_matrix must hold finite amounts: feature \"",
                names[feature], "\" has ", x@x[bad], " at atom ",
                x@i[bad] + 1L, ".")
  }
  x@Dimnames <- list(NULL, names)
  x
}

# Cover values as integer vectors, each a whole number in 1..npu (npu NULL:
# no upper bound).
check_input_covers <- function(cover_by_atom, n_atoms, npu) {
  check_cover_argument(cover_by_atom)
  if (length(cover_by_atom) != n_atoms) {
    input_error("cover_by_atom must have one element per atom (", n_atoms,
                " atoms), not ", length(cover_by_atom), ".")
  }
  check_cover_values(cover_by_atom, if (is.null(npu)) NA else npu,
                     "the number of units")
  lapply(unname(cover_by_atom), as.integer)
}

problem_unit_count <- function(problem) {
  npu <- problem$number_of_planning_units
  check_count(npu, "problem$number_of_planning_units", "a whole number")
  as.integer(npu)
}

check_units_table <- function(units) {
  if (!is.data.frame(units)) {
    input_error("units must be a data frame with one row per planning unit ",
                "(got ", describe_value(units), ").")
  }
  if (is.null(units$unit)) {
    units <- cbind(data.frame(unit = seq_len(nrow(units))), units)
  } else if (!identical(as.numeric(units$unit),
                        as.numeric(seq_len(nrow(units))))) {
    bad <- which(as.numeric(units$unit) != seq_len(nrow(units)) |
                   is.na(units$unit))[1L]
    input_error("units$unit must number the planning units 1, 2, ... in ",
                "order: row ", bad, " has ", units$unit[bad], ".")
  }
  units$unit <- as.integer(units$unit)
  rownames(units) <- NULL
  units
}

default_base_problem <- function(npu, n_features) {
  list(
    modelsense = "min",
    number_of_features = as.numeric(n_features),
    number_of_planning_units = as.numeric(npu),
    number_of_zones = 1,
    A_i = integer(0),
    A_j = integer(0),
    A_x = numeric(0),
    obj = rep(0, npu),
    lb = rep(0, npu),
    ub = rep(1, npu),
    rhs = numeric(0),
    sense = character(0),
    vtype = rep("B", npu),
    row_ids = character(0),
    col_ids = rep(model_labels$unit_column, npu),
    compressed_formulation = TRUE
  )
}

