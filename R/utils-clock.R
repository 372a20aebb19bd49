# The package's one clock: every time limit, deadline and runtime is read
# from it. Seconds of the wall clock, whose origin is the same in every
# process, so that a deadline set in the session holds in the workers of
# future::plan().
elapsed_seconds <- function() as.numeric(Sys.time())
