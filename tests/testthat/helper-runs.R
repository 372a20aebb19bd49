# What the tests of the long runs share.

# A stand-in for a batchtools backend: future.batchtools' class on the
# backend run_scenarios() reads, the futures run by whatever plan() is set,
# and the jobs' R given this session's libraries.
local_batchtools_stand_in <- function(envir = parent.frame()) {
  backend <- structure(function(...) NULL,
                       class = c("batchtools_slurm", "batchtools", "future",
                                 "function"))
  local_mocked_bindings(
    future_backend = function() backend,
    job_library_paths = function() normalizePath(.libPaths(), mustWork = FALSE),
    .env = envir
  )
  withr::local_options(future.cache.path = withr::local_tempdir(.local_envir = envir),
                       .local_envir = envir)
}
