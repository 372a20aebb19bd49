# Checks of a planner's arguments shared by every function that takes them:
# a refused value gets a message that names the argument, with the class
# "quorvel_input_error".

# TRUE or FALSE, never NA.
check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    input_error(name, " must be TRUE or FALSE.")
  }
  x
}

# One number, not NA, from `min` to `max`: `above` and `below` leave out
# the ends themselves, `finite` leaves out -Inf and Inf, `whole` leaves out
# fractions. A refused value gets "<name> must be <what><after>", with
# " (got <value>)" before `after` when `got`: each argument keeps its own
# wording, and only the test of the value is shared.
check_number <- function(x, name, what, min = -Inf, max = Inf,
                         above = FALSE, below = FALSE, finite = FALSE,
                         whole = FALSE, got = FALSE, after = ".") {
  fits <- is.numeric(x) && length(x) == 1L && !is.na(x) &&
    (!finite || is.finite(x)) &&
    (if (above) x > min else x >= min) &&
    (if (below) x < max else x <= max) &&
    (!whole || x == round(x))
  if (!fits) {
    input_error(name, " must be ", what,
                if (got) paste0(" (got ", given_value(x), ")"), after)
  }
  invisible(x)
}

# A whole number of at least `min` (0 by default).
check_count <- function(x, name, what, min = 0, ...) {
  check_number(x, name, what, min = min, whole = TRUE, ...)
}

# A share: a number from 0 to 1.
check_share <- function(x, name, what, ...) {
  check_number(x, name, what, min = 0, max = 1, ...)
}

# A refused argument as a message shows it: a single number itself, any
# other value by its type.
given_value <- function(x) {
  if (is.numeric(x) && length(x) == 1L) format(x) else describe_value(x)
}

# The one element of `choices` that `value` names (the first by default),
# refused with a plain message otherwise.
match_choice <- function(value, name, choices) {
  if (identical(value, choices)) {
    return(choices[1L])
  }
  if (!is.character(value) || length(value) != 1L || !value %in% choices) {
    input_error(name, " must be one of ",
                paste0("\"", choices, "\"", collapse = ", "), ".")
  }
  value
}

# One value per feature from a single value, one per feature in order, or
# values named by feature in any order.
per_feature <- function(x, name, feature_names) {
  n <- length(feature_names)
  if (!is.null(names(x))) {
    unknown <- setdiff(names(x), feature_names)
    if (length(unknown) > 0L) {
      input_error(name, " names a feature that does not exist: \"",
                  unknown[1L], "\" (features: ",
                  paste0("\"", feature_names, "\"", collapse = ", "), ").")
    }
    missing_names <- setdiff(feature_names, names(x))
    if (length(missing_names) > 0L || anyDuplicated(names(x))) {
      first <- if (length(missing_names) > 0L) missing_names[1L] else
        names(x)[anyDuplicated(names(x))]
      input_error(name, " named by feature must name each feature once: ",
                  "feature \"", first, "\" is ",
                  if (length(missing_names) > 0L) "missing" else "repeated",
                  ".")
    }
    return(unname(x[feature_names]))
  }
  if (length(x) == 1L) {
    return(rep(x, n))
  }
  if (length(x) != n) {
    input_error(name, " must have one value per feature (", n, ") or a ",
                "single value, not ", length(x), ".")
  }
  x
}

# The position of the first TRUE of `x` (NA when none is), which messages
# name as the first offending atom, unit or feature.
first_true <- function(x) match(TRUE, x)

# A count read leniently, as a number without its fraction, or NA when it is
# not one finite number: a count of the problem list (which the compiled
# routine then refuses with its own message) or a count argument whose
# caller words its own message for NA.
single_count <- function(x) {
  if (is.numeric(x) && length(x) == 1L && is.finite(x)) trunc(x) else NA
}
