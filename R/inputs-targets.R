# Targets of planning inputs: the one place where targets given as
# proportions or amounts, one per feature, one for all or named by feature,
# become the amounts and senses the model reads from `x$targets`.

#' Set the targets of planning inputs
#'
#' Returns the inputs with new targets, checked and stored as
#' [multiscale_inputs()] and [spatial_multiscale_inputs()] store them:
#' `x$targets` holds the amounts (`value`) and senses (`sense`) that the
#' model reads, and the columns `target` and `sense` of `x$features`, when
#' it has them, show the same figures. Nothing else of `x` changes, so the
#' inputs need not be made again to plan with other targets.
#'
#' `targets` holds one number per feature, a single number for all of
#' them, or a vector named by feature that names each of them once, in any
#' order. With `target_type = "absolute"` they are amounts; with
#' `"proportion"` each is a fraction in \[0, 1\] of the feature's total
#' amount: its amount on the atoms (`proportion_of = "atoms"`, the
#' default), or, for inputs made by [spatial_multiscale_inputs()], its
#' amount on every cell of the feature raster (`proportion_of =
#' "all_cells"`, from the column `total_all_cells` of `x$features`).
#'
#' @param x Planning inputs: a list such as [multiscale_inputs()],
#'   [spatial_multiscale_inputs()] or [simulate_multiscale_landscape()]
#'   make. It is not modified.
#' @param targets Numeric vector of targets: one per feature, a single value
#'   for all, or named by feature.
#' @param target_type What `targets` are, to be given: `"proportion"`
#'   (fractions of each feature's total amount) or `"absolute"` (amounts).
#' @param target_sense Sense of the target rows: `">="` (at least),
#'   `"<="` or `"="`; one per feature or a single one. By default the
#'   senses `x` has.
#' @param proportion_of What a proportional target is a fraction of:
#'   `"atoms"` (each feature's amount on the atoms) or `"all_cells"` (its
#'   amount on every cell of the feature raster, for inputs made by
#'   [spatial_multiscale_inputs()]). Not used with absolute targets.
#'
#' @return `x` with the new targets. Bad targets are refused with an error
#'   of class `"quorvel_input_error"` that names the first offending
#'   feature.
#'
#' @seealso [multiscale_inputs()] and [spatial_multiscale_inputs()], which
#'   set the first targets; [run_scenarios()] to plan with several sets of
#'   targets.
#' @export
#' @examples
#' amounts <- matrix(c(2, 0, 1,
#'                     0, 1.5, 0), ncol = 2,
#'                   dimnames = list(NULL, c("heath", "fen")))
#' x <- multiscale_inputs(
#'   atom_costs = c(5, 6, 7),
#'   cover_by_atom = list(1, c(1, 2), 2),
#'   feature_atom_matrix = amounts,
#'   targets = 0.5, target_type = "proportion"
#' )
#' # A third of the heath, all of the fen.
#' more <- set_targets(x, c(fen = 1, heath = 1 / 3), "proportion")
#' more$features
#' # Amounts: 2 of heath at least, at most 1 of fen.
#' mixed <- set_targets(x, c(2, 1), "absolute", target_sense = c(">=", "<="))
#' mixed$targets
set_targets <- function(x, targets, target_type,
                        target_sense = x$targets$sense,
                        proportion_of = c("atoms", "all_cells")) {
  if (!is.list(x) || is.null(x$feature_atom_matrix) ||
      is.null(ncol(x$feature_atom_matrix))) {
    input_error("x must be planning inputs, such as multiscale_inputs() ",
                "makes (got ", describe_value(x), ").")
  }
  if (missing(target_type)) {
    missing_target_type_error()
  }
  target_type <- match_choice(target_type, "target_type",
                              c("proportion", "absolute"))
  proportion_of <- match_choice(proportion_of, "proportion_of",
                                c("atoms", "all_cells"))
  with_targets(x, targets, target_type, target_sense,
               proportion_totals(x, proportion_of))
}

# x with its targets set from `targets` and `target_sense`. Every writer of
# the targets goes through here, so that x$targets (what the model reads)
# and the columns of x$features that show them never disagree. `totals`:
# the amounts that proportional targets are fractions of. `where` names a
# scenario, whose table reports bad targets in its own words.
with_targets <- function(x, targets, target_type, target_sense, totals,
                         where = NULL) {
  feature_names <- plan_feature_names(x, x$feature_atom_matrix)
  value <- target_amounts(targets, target_type, feature_names, totals, where)
  sense <- checked_target_senses(target_sense, feature_names)
  x$targets <- list(value = value, sense = sense)
  if (is.data.frame(x$features) && nrow(x$features) == length(value)) {
    if ("target" %in% names(x$features)) x$features$target <- value
    if ("sense" %in% names(x$features)) x$features$sense <- sense
  }
  x
}

# What each feature's proportional target is a fraction of.
proportion_totals <- function(x, proportion_of) {
  n <- ncol(x$feature_atom_matrix)
  if (proportion_of == "all_cells") {
    totals <- x$features$total_all_cells
    if (!is.numeric(totals) || length(totals) != n) {
      input_error("proportion_of = \"all_cells\" needs ",
                  "x$features$total_all_cells, which ",
                  "spatial_multiscale_inputs() makes.")
    }
    return(as.numeric(totals))
  }
  totals <- x$features$total
  if (!is.numeric(totals) || length(totals) != n) {
    totals <- unname(Matrix::colSums(x$feature_atom_matrix))
  }
  as.numeric(totals)
}

# The amount each target asks for, checked.
target_amounts <- function(targets, target_type, feature_names, totals,
                           where = NULL) {
  value <- per_feature(targets, "targets", feature_names)
  if (is.null(where)) {
    if (!is.numeric(value)) {
      input_error("targets must be a numeric vector with one target per ",
                  "feature (got ", describe_value(targets), ").")
    }
    bad <- first_true(!is.finite(value))
    if (!is.na(bad)) {
      input_error("targets must be finite numbers: the target of feature \"",
                  feature_names[bad], "\" is ", value[bad], ".")
    }
  } else if (!is.numeric(value) || any(!is.finite(value))) {
    input_error("scenarios$targets of ", where, " must hold finite ",
                "numbers, one for all features or one per feature (got ",
                describe_value(targets), ").")
  }
  value <- as.numeric(value)
  if (target_type == "proportion") {
    bad <- first_true(value < 0 | value > 1)
    if (!is.na(bad)) {
      input_error(if (is.null(where)) {
        "targets must be proportions between 0 and 1 when target_type is \"proportion\""
      } else {
        paste0("scenarios$targets of ", where,
               " must be proportions between 0 and 1")
      }, ": the target of feature \"", feature_names[bad], "\" is ",
      value[bad], ".")
    }
    value <- value * totals
  }
  value
}

checked_target_senses <- function(target_sense, feature_names) {
  sense <- per_feature(target_sense, "target_sense", feature_names)
  if (!is.character(sense) && !is.factor(sense)) {
    input_error("target_sense must be a character vector such as \">=\" ",
                "(got ", describe_value(target_sense), ").")
  }
  sense <- as.character(sense)
  bad <- first_true(!sense %in% target_senses)
  if (!is.na(bad)) {
    input_error("target_sense must hold \">=\", \"<=\" or \"=\": the sense ",
                "of feature \"", feature_names[bad], "\" is \"", sense[bad],
                "\".")
  }
  sense
}
