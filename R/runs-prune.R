#' Prune old records and registries from a run directory
#'
#' The `dir` of [run_scenarios()] only grows: each changed scenario or
#' changed inputs make a record of their own, and cluster backends leave
#' their registries. `prune_runs()` removes, from `dir` and nothing else:
#' \itemize{
#'   \item the records of scenarios no longer asked: with `keep`, every
#'     record that is not one of the runs in `keep`;
#'   \item with `older_than`, the records, the temporary files of records
#'     never finished, and the \pkg{batchtools} registries (directories
#'     holding a `registry.rds`, anywhere under `dir`) last changed before
#'     then;
#'   \item always, the claims on scenarios whose claimant is gone (see
#'     "Scenarios being planned elsewhere" in [run_scenarios()]).
#' }
#' A claim whose claimant is alive, and the record it is making, are kept.
#' Files that are none of these are never touched.
#'
#' @param dir The directory of the runs, as given to [run_scenarios()].
#' @param keep `NULL`, or a scenario run from [run_scenarios()] with this
#'   `dir` (or a list of them): the records of their scenarios are kept,
#'   every other record removed.
#' @param older_than `NULL`, a date or date-time (a `Date` or `POSIXct`),
#'   or a number of days before now: what was last changed before then is
#'   removed.
#' @return Invisibly, a data frame of what was removed, one row per file
#'   or directory: `path`, `kind` (`"record"`, `"claim"`, `"temporary"` or
#'   `"registry"`) and `reason` (`"not kept"`, `"older"` or `"stale"`).
#' @seealso [run_scenarios()]
#' @export
#' @examples
#' dir <- file.path(tempdir(), "runs-to-prune")
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' if (requireNamespace("highs", quietly = TRUE) ||
#'     requireNamespace("Rglpk", quietly = TRUE)) {
#'   old <- run_scenarios(x, data.frame(name = c("a", "b"),
#'                                      targets = c(0.1, 0.2)), dir = dir)
#'   new <- run_scenarios(x, data.frame(name = "a", targets = 0.1),
#'                        dir = dir)
#'   removed <- prune_runs(dir, keep = new)
#'   print(removed[c("kind", "reason")])
#'   # Everything last changed more than 30 days ago.
#'   prune_runs(dir, older_than = 30)
#' }
#' unlink(dir, recursive = TRUE)
prune_runs <- function(dir, keep = NULL, older_than = NULL) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) ||
      !dir.exists(dir)) {
    input_error("dir must be the path of an existing directory (got ",
                if (is.character(dir) && length(dir) == 1L && !is.na(dir))
                  paste0("\"", dir, "\"") else describe_value(dir), ").")
  }
  dir <- normalizePath(dir)
  kept <- kept_record_files(keep)
  before <- prune_cutoff(older_than)
  removed <- list()
  note <- function(paths, kind, reason) {
    if (length(paths) == 0L) return()
    unlink(paths, recursive = TRUE)
    removed[[length(removed) + 1L]] <<- data.frame(
      path = paths, kind = kind, reason = reason, stringsAsFactors = FALSE)
  }
  older <- function(paths) {
    if (is.null(before)) return(logical(length(paths)))
    changed <- file.mtime(paths)
    !is.na(changed) & changed < before
  }

  claims <- list.files(dir, "\\.claim$", full.names = TRUE)
  stale <- vapply(claims, function(claim) {
    held <- read_claim(sub("\\.claim$", ".rds", claim))
    is.null(held) || !claim_alive(held)
  }, logical(1))
  note(claims[stale], "claim", "stale")
  claimed <- sub("\\.claim$", ".rds", claims[!stale])

  records <- setdiff(list.files(dir, "-[0-9a-f]{32}\\.rds$", full.names = TRUE),
                     claimed)
  if (!is.null(kept)) {
    unkept <- !records %in% kept
    note(records[unkept], "record", "not kept")
    records <- records[!unkept]
  }
  note(records[older(records)], "record", "older")

  temporaries <- list.files(dir, "^\\..*\\.[0-9]+\\.tmp$", full.names = TRUE,
                            all.files = TRUE)
  note(temporaries[older(temporaries)], "temporary", "older")

  registries <- dirname(list.files(dir, "^registry\\.rds$", full.names = TRUE,
                                   recursive = TRUE, all.files = TRUE))
  registries <- registries[registries != dir]
  # A registry changes its registry.rds whenever its jobs are looked at.
  note(registries[older(file.path(registries, "registry.rds"))], "registry",
       "older")

  table <- if (length(removed) > 0L) do.call(rbind, removed) else
    data.frame(path = character(0), kind = character(0),
               reason = character(0), stringsAsFactors = FALSE)
  rownames(table) <- NULL
  invisible(table)
}

# The record files of the runs in `keep`, NULL when nothing is kept apart.
kept_record_files <- function(keep) {
  if (is.null(keep)) return(NULL)
  runs <- if (inherits(keep, "multiscale_scenarios")) list(keep) else keep
  if (!is.list(runs) || length(runs) == 0L ||
      !all(vapply(runs, inherits, logical(1), "multiscale_scenarios"))) {
    input_error("keep must be a scenario run from run_scenarios() or a list ",
                "of them (got ", describe_value(keep), ").")
  }
  files <- unlist(lapply(runs, `[[`, "files"), use.names = FALSE)
  files <- files[!is.na(files)]
  normalizePath(files, mustWork = FALSE)
}

# The time before which what was last changed is pruned, or NULL.
prune_cutoff <- function(older_than) {
  if (is.null(older_than)) return(NULL)
  if (inherits(older_than, c("Date", "POSIXt")) && length(older_than) == 1L &&
      !is.na(older_than)) {
    return(as.POSIXct(older_than))
  }
  check_number(older_than, "older_than",
               "a date, a date-time or a number of days, at least 0",
               min = 0, got = TRUE)
  Sys.time() - older_than * 86400
}
