# The words and numbers of the page: figures in the units a planner sets
# and reads (targets and held amounts in % of each feature's total, costs
# in the inputs' unit, boundaries in m or km), tables with column names in
# words, and the package's messages told in the page's terms.

# The unit of the inputs' costs: the one they name, else "cost units".
app_cost_unit <- function(x) {
  unit <- x$cost_unit
  if (is.character(unit) && length(unit) == 1L && !is.na(unit) &&
      nzchar(unit)) unit else "cost units"
}

# Metres in one unit of the inputs' boundary lengths (NA when the grid's
# coordinate reference system gives none). Lengths on a lon/lat grid are
# measured in metres on the sphere.
app_boundary_metres <- function(x) {
  grid <- tryCatch(atom_grid(x), error = function(e) NULL)
  if (is.null(grid)) return(NA_real_)
  if (isTRUE(terra::is.lonlat(grid, perhaps = FALSE, warn = FALSE))) {
    return(1)
  }
  metres <- suppressWarnings(tryCatch(terra::linearUnits(grid),
                                      error = function(e) NA_real_))
  if (length(metres) != 1L || is.na(metres) || metres <= 0) NA_real_ else
    metres
}

# A length of boundary as text: km from 10 km on, m below, in the
# grid's units when it has none.
app_length_text <- function(value, x) {
  if (length(value) != 1L || is.na(value)) return("NA")
  metres <- app_boundary_metres(x)
  if (is.na(metres)) return(paste(app_number(value), "boundary units"))
  value <- value * metres
  if (abs(value) >= 1e4) paste(app_number(value / 1000), "km") else
    paste(app_number(value), "m")
}

# The unit the penalty is per: a metre, or the grid's unit of length.
app_penalty_unit <- function(x) {
  if (identical(app_boundary_metres(x), 1)) "m" else "unit"
}

# The unit the boundary of the inputs is shown in on an axis or a column.
app_length_unit <- function(x, values) {
  metres <- app_boundary_metres(x)
  if (is.na(metres)) return(list(unit = "boundary units", scale = 1))
  km <- any(abs(values * metres) >= 1e4, na.rm = TRUE)
  list(unit = if (km) "km" else "m", scale = metres / if (km) 1000 else 1)
}

app_cost_text <- function(value, x) {
  if (length(value) != 1L || is.na(value)) return("NA")
  paste(app_number(value), app_cost_unit(x))
}

# A share (0.25) as the page shows it: a percentage.
app_share_percent <- function(value, digits = 1L) {
  ifelse(is.na(value), "NA",
         paste0(formatC(100 * value, format = "f", digits = digits), "%"))
}

# A solver's gap in words: how far from the best plan this one is proven
# to be at most.
app_gap_text <- function(gap) {
  ifelse(is.na(gap), "not proven",
         sprintf("proven within %s", app_percent(gap)))
}

app_gap_explained <- paste(
  "The solver proved that no plan meeting the same targets and decisions",
  "is better than this one by more than this share of its objective.")

# Names in words for the columns of the tables the page shows.
app_column_words <- c(
  plan = "plan", status = "status", cost = "cost", boundary = "boundary",
  objective = "objective", gap = "proven within", gap_to_best =
    "above the best plan", proven = "proven", units = "chosen units",
  seconds = "seconds", penalty = "penalty", covered_atoms = "atoms covered",
  shared_atoms = "in common (mean)",
  relative_shortfall = "shortfall (of targets)",
  targets_met = "targets met", replacement_cost = "replacement cost",
  interval = "known within", unit = "unit", scale = "scale",
  feature = "feature"
)

# A table's columns named in words (those without one keep their name).
app_worded_columns <- function(table, extra = character(0)) {
  words <- c(extra, app_column_words)
  named <- names(table) %in% names(words)
  names(table)[named] <- unname(words[names(table)[named]])
  table
}

# The package's messages told for people: a line that says what to do in
# the page's terms, then the package's own message as a detail line.
# Messages that need no telling are shown as they are. Paths of the
# app's temporary files are never shown.
app_explained <- function(message) {
  if (length(message) == 0L) return(NULL)
  vapply(message, app_explained_one, character(1), USE.NAMES = FALSE)
}

app_explained_one <- function(message) {
  detail <- app_without_paths(message)
  told <- app_told(detail)
  if (is.null(told)) return(detail)
  paste0(told, "\nDetail: ", detail)
}

# Temporary directories (R's and the app's upload copies) leave only the
# file's name.
app_without_paths <- function(text) {
  temp <- gsub("\\\\", "/", normalizePath(tempdir(), winslash = "/",
                                          mustWork = FALSE))
  text <- gsub(paste0("\\Q", temp, "\\E/(?:[^/\"]*/)*"), "", text,
               perl = TRUE)
  gsub("/tmp/[^\" ]*/", "", text)
}

# The line a person reads for a message that speaks of arguments, or NULL.
app_told <- function(message) {
  typed <- regmatches(message, regexec(
    "target of feature \"([^\"]*)\" is (-?[0-9]+[.]?[0-9]*(e[+-]?[0-9]+)?)",
    message))[[1L]]
  if (length(typed) >= 3L && grepl("between 0 and 1", message, fixed = TRUE)) {
    return(sprintf(
      "The target of %s is %s%%: a target is between 0%% and 100%% of the feature's total.",
      typed[2L], format(signif(100 * as.numeric(typed[3L]), 6))))
  }
  rules <- list(
    c("^budget must", "The budget must be a cost of 0 or more (empty for the least cost that meets every target)."),
    c("extents do not match|do not match|coordinate reference|projection|must have the same (extent|resolution)",
      "A raster is not on the same grid as the others: the cost, feature and unit rasters must have the same projection, extent and cells (reproject it first, e.g. with terra::project())."),
    c("nlyr|selecting a method|terra can read|not a raster|cannot open|Cannot open|not recognized",
      "A file could not be read as a raster: give GeoTIFF files for the cost and the features."),
    c("^penalty must", "The penalty must be 0 or more."),
    c("not proven within the solver's gap",
      "Some plans were not proven the best in the seconds given to each: the tables say which; allow more seconds per plan to prove them."),
    c("^time_limit must", "The seconds per plan must be a number above 0.")
  )
  file <- regmatches(message, regexpr(
    "\"[^\"/]+\\.[A-Za-z0-9]{2,5}\"", message))
  for (rule in rules) {
    if (grepl(rule[1L], message, ignore.case = FALSE)) {
      return(paste0(rule[2L], if (length(file) == 1L)
        paste0(" (file ", file, ")")))
    }
  }
  NULL
}
