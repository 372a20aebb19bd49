# What the benchmark scripts share to report: each line said is printed
# and, with `out` given, the whole report so far written to that file
# (so an interrupted run keeps what it measured).
bench_reporter <- function(out = "") {
  lines <- character(0)
  function(...) {
    line <- sprintf(...)
    cat(line, "\n", sep = "")
    lines <<- c(lines, line)
    if (nzchar(out)) writeLines(lines, out)
  }
}

load_average <- function() {
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}

# The value of `expr` and the seconds it took.
timed <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}
