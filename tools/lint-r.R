# `make lint`, the R side: the package's R code keeps to the shape its
# maintainers rely on. Each finding is printed as file:line: message, and
# any finding fails.
# - No function longer than 80 lines, except the simulators, whose
#   landscapes are one long recipe read top to bottom.
# - No argument read through formals(): defaults shared between functions
#   are named constants (see default_lock_share), so that a renamed or
#   moved argument breaks loudly rather than silently.
# - No name defined twice at the top level: the file read last would
#   silently replace the other's function.
longest <- 80L
exempt <- c("simulate_multiscale_landscape", "simulate_irregular_landscape")
findings <- character(0)
defined <- character(0)
for (file in list.files("R", pattern = "[.]R$", full.names = TRUE)) {
  exprs <- parse(file, keep.source = TRUE)
  refs <- attr(exprs, "srcref")
  for (k in seq_along(exprs)) {
    e <- exprs[[k]]
    if (!is.call(e) || !as.character(e[[1L]]) %in% c("<-", "=")) next
    if (!is.call(e[[3L]]) || !identical(e[[3L]][[1L]], as.name("function"))) next
    name <- as.character(e[[2L]])
    where <- sprintf("%s:%d", file, refs[[k]][1L])
    if (name %in% names(defined)) {
      findings <- c(findings, sprintf("%s: %s() is defined at %s too",
                                      where, name, defined[[name]]))
    }
    defined[[name]] <- where
    lines <- refs[[k]][3L] - refs[[k]][1L] + 1L
    if (lines > longest && !name %in% exempt) {
      findings <- c(findings, sprintf("%s:%d: %s() is %d lines (at most %d)",
                                      file, refs[[k]][1L], name, lines,
                                      longest))
    }
  }
  code <- readLines(file, warn = FALSE)
  uses <- grep("formals\\(", sub("#.*$", "", code))
  findings <- c(findings, sprintf("%s:%d: an argument read through formals()",
                                  file, uses))
}
if (length(findings) > 0L) {
  writeLines(findings)
  quit(status = 1L)
}
cat("R code: no function over", longest,
    "lines, no formals() reads, no name defined twice\n")
