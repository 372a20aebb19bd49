# Benchmark of the multiscale atom min-set builder. Run from the repository
# root, after installing the package (`make bench` does both):
#
#   Rscript bench/bench.R [--side=1000] [--scales=10,50] [--features=100]
#                         [--density=0.05] [--runs=5] [--seed=1]
#                         [--sizes=0.25,4] [--pause=2] [--no-memory]
#
# --side is the side of the square atom grid (n = side^2 atoms) and must be a
# multiple of every block scale; --sizes lists the factors (in atoms) of the
# other instances at which, and at the default one, the build alone is timed
# to show how its cost grows (empty for none).
# Each time is the median of --runs runs after one warm-up; build, floor and
# r_vectorised are timed in interleaved rounds, so that the load of this busy
# machine weighs on all three alike. Before each run, R collects its garbage
# and the script pauses --pause seconds: virtual machines that hand freed
# memory back to their host (as this one does, about a second after it is
# freed) make memory freed moments ago far cheaper to touch again than
# memory freed earlier, so without the pause a run's time would depend on
# what ran just before it.
suppressPackageStartupMessages({
  library(Matrix)
  invisible(loadNamespace("Quorvel"))
})

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(sub("^--file=", "", file_arg[1])) else "bench"
})
source(file.path(bench_dir, "instance.R"))

options_from <- function(args) {
  defaults <- list(side = "1000", scales = "10,50", features = "100",
                   density = "0.05", runs = "5", seed = "1", sizes = "0.25,4",
                   pause = "2", memory = "yes", memory_child = "")
  for (arg in args) {
    if (arg == "--no-memory") {
      defaults$memory <- "no"
      next
    }
    key <- sub("^--([a-z_-]+)=.*$", "\\1", arg)
    key <- gsub("-", "_", key)
    if (!grepl("^--[a-z_-]+=", arg) || !key %in% names(defaults)) {
      stop("unknown argument: ", arg)
    }
    defaults[[key]] <- sub("^--[a-z_-]+=", "", arg)
  }
  numbers <- function(x) if (nzchar(x)) as.numeric(strsplit(x, ",")[[1]]) else numeric(0)
  list(side = as.integer(defaults$side), scales = as.integer(numbers(defaults$scales)),
       features = as.integer(defaults$features), density = as.numeric(defaults$density),
       runs = as.integer(defaults$runs), seed = as.integer(defaults$seed),
       pause = as.numeric(defaults$pause),
       sizes = numbers(defaults$sizes), memory = defaults$memory == "yes",
       memory_child = defaults$memory_child)
}

vm_kb <- function(field) {
  status <- readLines("/proc/self/status")
  line <- grep(paste0("^", field, ":"), status, value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# In a fresh process: the resident memory that one build adds at its peak.
# The high-water mark is reset to the current resident size first, so what
# the instance generation left behind does not count.
memory_child <- function(path) {
  instance <- readRDS(path)
  gc(FALSE)
  gc(FALSE)
  cat("5", file = "/proc/self/clear_refs")
  before <- vm_kb("VmRSS")
  result <- build_instance(instance)
  peak <- vm_kb("VmHWM")
  cat(sprintf("peak_added_bytes=%.0f object_size_bytes=%.0f\n",
              (peak - before) * 1024, as.numeric(utils::object.size(result))))
}

peak_added_memory <- function(instance) {
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(instance, path, compress = FALSE)
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(file.path(bench_dir, "bench.R"), paste0("--memory_child=", path)),
                 stdout = TRUE)
  line <- grep("^peak_added_bytes=", out, value = TRUE)
  if (length(line) != 1) stop("the memory measurement failed:\n", paste(out, collapse = "\n"))
  values <- as.numeric(regmatches(line, gregexpr("[0-9]+", line))[[1]])
  list(peak = values[1], size = values[2])
}

# The least any builder must spend writing its output: fresh vectors of the
# result's types and lengths, filled (character vectors with the result's
# own texts, which R holds once each in its string cache).
output_shape <- function(result) {
  lapply(result, function(x) {
    list(type = typeof(x), n = length(x),
         texts = if (is.character(x)) unique(x) else NULL)
  })
}
floor_fill <- function(shape) {
  lapply(shape, function(s) {
    switch(s$type,
           integer = integer(s$n),
           double = numeric(s$n),
           logical = logical(s$n),
           character = rep_len(s$texts, s$n),
           stop("unexpected type ", s$type))
  })
}

# Seconds taken by f(), and the part of them that R spent collecting
# garbage; its value is dropped afterwards. Garbage from earlier runs is
# collected before the clock starts.
time_once <- function(f) {
  gc(FALSE)
  Sys.sleep(opts$pause)
  gc_before <- gc.time()[1]
  start <- bench::hires_time()
  value <- f()
  elapsed <- as.numeric(bench::hires_time() - start)
  gc_seconds <- gc.time()[1] - gc_before
  rm(value)
  c(elapsed, gc_seconds)
}

# Times several functions in interleaved rounds after one warm-up each.
time_rounds <- function(fs, runs) {
  for (f in fs) time_once(f)
  times <- matrix(NA_real_, runs, length(fs), dimnames = list(NULL, names(fs)))
  gc_times <- times
  for (k in seq_len(runs)) {
    for (name in names(fs)) {
      measured <- time_once(fs[[name]])
      times[k, name] <- measured[1]
      gc_times[k, name] <- measured[2]
    }
  }
  structure(times, gc = gc_times)
}

output_entries <- function(result) sum(lengths(result[vapply(result, is.atomic, TRUE)]))

describe <- function(instance, result) {
  m <- instance$feature_atom_matrix
  sprintf(paste0(
    "instance: %d x %d atom grid (n = %d), scales %s (%d units), %d features ",
    "on %.0f%% of atoms (%d stored entries), %d base triplets\n",
    "result:   %d triplets, %d rows, %d columns, %d output entries, object.size %.1f MB\n"),
    as.integer(sqrt(m@Dim[1])), as.integer(sqrt(m@Dim[1])), m@Dim[1],
    paste(opts$scales, collapse = ","), length(instance$problem$obj), m@Dim[2],
    100 * opts$density, length(m@x), length(instance$problem$A_i),
    length(result$A_x), length(result$rhs), length(result$obj),
    output_entries(result), as.numeric(utils::object.size(result)) / 2^20)
}

seconds <- function(x) sprintf("%8.3f s", x)

opts <- options_from(commandArgs(TRUE))
if (nzchar(opts$memory_child)) {
  memory_child(opts$memory_child)
  quit(save = "no")
}

reference_env <- new.env()
sys.source(file.path(bench_dir, "..", "tests", "testthat", "helper-reference.R"),
           envir = reference_env)
r_vectorised <- function(instance) {
  reference_env$reference_model(instance$problem, instance$targets,
                                instance$atom_costs, instance$cover_by_atom,
                                instance$feature_atom_matrix)
}

cat(sprintf("Quorvel benchmark, %s, R %s, %s\n", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
            getRversion(), sub("^.*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])))
instance <- make_instance(opts$side, opts$scales, opts$features, opts$density, opts$seed)
result <- build_instance(instance)
cat(describe(instance, result))
same <- identical(result, r_vectorised(instance))
cat(sprintf("build and r_vectorised results identical: %s\n", same))
shape <- output_shape(result)
entries <- output_entries(result)
rm(result)

times <- time_rounds(list(
  build = function() build_instance(instance),
  floor = function() floor_fill(shape),
  r_vectorised = function() r_vectorised(instance)
), opts$runs)
med <- apply(times, 2, stats::median)
gc_med <- apply(attr(times, "gc"), 2, stats::median)
cat(sprintf("\nmedians of %d runs after a warm-up (all runs: see below)\n", opts$runs))
cat(sprintf("  build        %s   (of which R's garbage collector %s)  %.1f ns per output entry\n",
            seconds(med[["build"]]), seconds(gc_med[["build"]]), 1e9 * med[["build"]] / entries))
cat(sprintf("  floor        %s   (of which R's garbage collector %s)\n",
            seconds(med[["floor"]]), seconds(gc_med[["floor"]])))
cat(sprintf("  r_vectorised %s   (of which R's garbage collector %s)\n",
            seconds(med[["r_vectorised"]]), seconds(gc_med[["r_vectorised"]])))
cat(sprintf("  build/floor         %6.2f   (target <= 3; median of per-round ratios %.2f)\n",
            med[["build"]] / med[["floor"]],
            stats::median(times[, "build"] / times[, "floor"])))
cat(sprintf("  r_vectorised/build  %6.1f   (target >= 25; median of per-round ratios %.1f)\n",
            med[["r_vectorised"]] / med[["build"]],
            stats::median(times[, "r_vectorised"] / times[, "build"])))
cat(sprintf("  without the garbage collector: build/floor %.2f, r_vectorised/build %.1f\n",
            (med[["build"]] - gc_med[["build"]]) / (med[["floor"]] - gc_med[["floor"]]),
            (med[["r_vectorised"]] - gc_med[["r_vectorised"]]) /
              (med[["build"]] - gc_med[["build"]])))
for (name in colnames(times)) {
  cat(sprintf("  runs of %-12s %s (garbage collector %s)\n", name,
              paste(sprintf("%.3f", times[, name]), collapse = " "),
              paste(sprintf("%.3f", attr(times, "gc")[, name]), collapse = " ")))
}

if (opts$memory) {
  memory <- peak_added_memory(instance)
  cat(sprintf("\npeak added resident memory of one build (fresh process): %.1f MB\n",
              memory$peak / 2^20))
  cat(sprintf("  object.size of the result: %.1f MB; ratio %.2f (target <= 3)\n",
              memory$size / 2^20, memory$peak / memory$size))
}

# The build alone at each size, the default one included, so that the three
# are timed alike: without r_vectorised in between, R's heap is not left
# grown, and a build may pay for a garbage collection.
if (length(opts$sizes)) {
  cat("\nbuild alone at several sizes (factor in atoms; median of runs after a warm-up)\n")
  per_entry <- numeric(0)
  for (factor in sort(unique(c(1, opts$sizes)))) {
    side <- as.integer(round(opts$side * sqrt(factor) / max(opts$scales)) * max(opts$scales))
    other <- if (factor == 1) instance else
      make_instance(side, opts$scales, opts$features, opts$density, opts$seed)
    if (factor == 1) rm(instance)
    result <- build_instance(other)
    n_entries <- output_entries(result)
    n_triplets <- length(result$A_x)
    rm(result)
    t <- time_rounds(list(build = function() build_instance(other)), opts$runs)
    rm(other)
    per_entry[sprintf("x%g", factor)] <- 1e9 * stats::median(t) / n_entries
    cat(sprintf(paste0("  x%-5g side %5d: build %s (garbage collector %s), %d triplets, ",
                       "%d output entries, %.1f ns per output entry\n"),
                factor, side, seconds(stats::median(t)), seconds(stats::median(attr(t, "gc"))),
                n_triplets, n_entries, per_entry[[length(per_entry)]]))
  }
  spread <- 100 * (per_entry / mean(per_entry) - 1)
  cat(sprintf("  time per output entry vs the mean of the %d sizes: %s (target within +-25%%)\n",
              length(per_entry),
              paste(sprintf("%s %+.0f%%", names(per_entry), spread), collapse = ", ")))
}
