# The further HiGHS options of solver_highs(...), checked when the backend
# is made: the package highs sets each option by name and ignores what
# HiGHS refuses (an unknown name, a value of the wrong type or out of
# range), so that a mistyped option would change nothing without a word.

# HiGHS options that solver_highs() sets from its own arguments, each with
# the argument that sets it.
highs_options_set_by_arguments <- c(
  mip_rel_gap = "gap", time_limit = "time_limit", threads = "threads",
  parallel = "threads", presolve = "presolve", output_flag = "verbose",
  log_to_console = "verbose"
)

# What an option of each HiGHS type must be, in words.
highs_option_types <- c(
  bool = "TRUE or FALSE",
  integer = "a whole number",
  double = "a number",
  string = "a string"
)

# The checked options, as HiGHS takes them (whole numbers as integers,
# numbers as doubles). `arguments` are solver_highs()'s own argument names,
# suggested for a misspelt one.
check_highs_options <- function(extra, arguments) {
  if (length(extra) == 0L) return(list())
  labels <- names(extra)
  if (is.null(labels) || any(is.na(labels) | !nzchar(labels))) {
    input_error("Further HiGHS options must be named, such as ",
                "mip_heuristic_effort = 0.1.")
  }
  twice <- labels[duplicated(labels)]
  if (length(twice) > 0L) {
    input_error("The HiGHS option ", twice[1], " is given more than once.")
  }
  clashes <- labels[labels %in% names(highs_options_set_by_arguments)]
  if (length(clashes) > 0L) {
    argument <- highs_options_set_by_arguments[[clashes[1]]]
    input_error("The HiGHS option ", clashes[1], " is set by the argument ",
                argument, " of solver_highs(): use ", argument, " = instead.")
  }
  # The package highs makes a random stream where there is none; the
  # caller's is put back.
  restore <- saved_random_stream()
  on.exit(restore(), add = TRUE)
  known <- highs_option_table()
  if (is.null(known)) return(extra)
  given <- extra
  for (label in labels) {
    type <- known$type[match(label, known$option)]
    if (is.na(type)) {
      refuse_unknown_option("HiGHS has no option ", label,
                            c(arguments, known$option),
                            "highs::highs_available_solver_options()")
    }
    extra[[label]] <- check_highs_option_value(extra[[label]], label, type)
  }
  check_highs_accepts(extra, given)
  extra
}

# The table of HiGHS options (columns option and type), or NULL when the
# package highs is not installed: the names cannot be checked then, and a
# solve will ask for the package.
highs_option_table <- function() {
  if (!requireNamespace("highs", quietly = TRUE)) return(NULL)
  highs::highs_available_solver_options()
}

check_highs_option_value <- function(value, label, type) {
  ok <- length(value) == 1L && is.null(dim(value)) && !is.object(value) &&
    switch(type,
      bool = is.logical(value) && !is.na(value),
      integer = is.numeric(value) && !is.na(value) &&
        abs(value) <= .Machine$integer.max && value == round(value),
      double = is.numeric(value) && !is.nan(value) && !is.na(value),
      string = is.character(value) && !is.na(value),
      FALSE
    )
  if (!ok) {
    input_error("The HiGHS option ", label, " must be ",
                highs_option_types[[type]],
                if (type == "integer") " within R's integer range",
                " (got ", describe_option_value(value), ").")
  }
  switch(type, integer = as.integer(value), double = as.numeric(value),
         value)
}

describe_option_value <- function(value) {
  if (is.null(value)) return("NULL")
  if (is.atomic(value) && length(value) == 1L && !is.object(value) &&
      is.null(dim(value)) && !is.raw(value)) {
    return(paste(deparse(unname(value)), collapse = ""))
  }
  if (is.atomic(value) && !is.object(value) && is.null(dim(value))) {
    return(paste0(describe_value(value), " of length ", length(value)))
  }
  describe_value(value)
}

# Sets every option on a HiGHS instance of its own, with its log off:
# HiGHS refuses values out of an option's range or outside its choices.
# `given` are the values as the planner gave them, for the messages.
check_highs_accepts <- function(extra, given = extra) {
  probe <- highs_probe()
  for (label in names(extra)) {
    status <- highs::hi_solver_set_option(probe, label, extra[[label]])
    if (!identical(as.integer(status), 0L)) {
      input_error("HiGHS refuses the value ",
                  describe_option_value(given[[label]]), " of the option ",
                  label, ": it is outside the option's range or not one of ",
                  "its choices (see the HiGHS documentation of its options).")
    }
  }
  if (identical(extra$solver, "pdlp")) {
    input_error("The HiGHS option solver cannot be \"pdlp\": the package ",
                "highs does not support that solver.")
  }
  invisible(NULL)
}

highs_probe <- function() {
  model <- highs::highs_model(L = 0, lower = 0, upper = 1)
  probe <- highs::hi_new_solver(model)
  highs::hi_solver_set_option(probe, "output_flag", FALSE)
  probe
}

# Refuses a name that is not an option, suggesting the nearest known name
# (a misspelling) and where to find them all.
refuse_unknown_option <- function(what, name, known, listed_by) {
  nearest <- nearest_name(name, known)
  input_error(what, name, "; ",
              if (!is.na(nearest)) paste0("did you mean ", nearest, "? "),
              listed_by, " lists the options.")
}

# The known name nearest to a misspelt one (by edit distance, a quarter of
# its letters at most, two at least), or NA when none is near.
nearest_name <- function(name, known) {
  if (length(known) == 0L) return(NA_character_)
  distance <- utils::adist(name, known, ignore.case = TRUE)[1, ]
  best <- which.min(distance)
  if (distance[best] > max(2, nchar(name) %/% 4)) return(NA_character_)
  known[best]
}
