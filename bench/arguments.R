# Reads `--key=value` arguments of a benchmark script into `defaults`, a
# named list of strings: each key must be one of its names, and its value
# replaces the default. Anything else is refused, naming it.
bench_arguments <- function(defaults, args = commandArgs(TRUE)) {
  for (arg in args) {
    key <- sub("^--([a-z-]+)=.*$", "\\1", arg)
    if (!grepl("^--[a-z-]+=", arg) || !key %in% names(defaults)) {
      stop("unknown argument: ", arg)
    }
    defaults[[key]] <- sub("^--[a-z-]+=", "", arg)
  }
  defaults
}

