# What a cluster's jobs need of the session that submits them. batchtools
# asks the scheduler for the jobs of the user named by the environment
# variable USER, which cron and containers often leave unset: the jobs
# then finish but are never seen to, and the run stops with an expiration.
# The library the session loaded this package from must also be one a job's
# fresh R finds, or each job fails at its first line.

# Whether `backend` (a strategy of future::plan()) sends futures to a
# batchtools scheduler.
is_batchtools_backend <- function(backend) inherits(backend, "batchtools")

# Checks the session before futures go to a batchtools backend, setting
# USER from the effective user when it is unset. Returns the function that
# puts USER back as it was.
with_job_environment <- function(backend) {
  if (!is_batchtools_backend(backend)) return(function() invisible(NULL))
  check_job_library()
  if (nzchar(Sys.getenv("USER"))) return(function() invisible(NULL))
  user <- effective_user()
  if (is.null(user) || is.na(user) || !nzchar(user) || user == "unknown") {
    quorvel_stop(paste0(
      "The environment variable USER is not set and the effective user ",
      "cannot be read: batchtools finds the jobs by USER. Set it ",
      "(Sys.setenv(USER = \"name\")) before the run."),
      "quorvel_job_environment_error")
  }
  Sys.setenv(USER = user)
  function() {
    Sys.unsetenv("USER")
    invisible(NULL)
  }
}

# Stops when the package was loaded from a library that a job's R would not
# find: one given to .libPaths() in this session only, say, not in R_LIBS.
check_job_library <- function() {
  installed <- system.file(package = "Quorvel")
  if (!nzchar(installed) || !file.exists(file.path(installed, "Meta"))) {
    return(invisible(NULL))
  }
  library <- normalizePath(dirname(installed), mustWork = FALSE)
  seen <- job_library_paths()
  if (length(seen) > 0L && !library %in% seen) {
    quorvel_stop(paste0(
      "Quorvel is loaded from the library ", library, ", which the jobs' R ",
      "does not find: set R_LIBS=", library, " in the environment before ",
      "starting R (or in the job template)."),
      "quorvel_job_environment_error")
  }
  invisible(NULL)
}

# The libraries of a fresh R started with this session's environment, as a
# job's R is (Slurm passes the submitting environment on by default);
# nothing when that R cannot be started here.
job_library_paths <- function() {
  rscript <- file.path(R.home("bin"), "Rscript")
  paths <- suppressWarnings(tryCatch(
    system2(rscript, c("-e",
                       shQuote("writeLines(.libPaths())")),
            stdout = TRUE, stderr = FALSE),
    error = function(e) character(0)))
  if (!is.null(attr(paths, "status"))) return(character(0))
  normalizePath(paths[nzchar(paths)], mustWork = FALSE)
}

# The user this process runs as, through a binding of its own so that a
# test can stand in a system that cannot say.
effective_user <- function() Sys.info()[["effective_user"]]
