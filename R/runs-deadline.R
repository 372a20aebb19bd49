# A bound on a whole long call (`total_time_limit`), apart from the
# solver's time limit, which bounds each solve. The call ends at its
# deadline: a solve starts only while time is left, gets at most the time
# that is left, and what was not done by then is reported as not done.
# The deadline is a wall-clock time, not this process's elapsed time, so
# that a worker in another process or on another machine (a future on a
# cluster) reads the same one.

check_total_time_limit <- function(total_time_limit) {
  check_number(total_time_limit, "total_time_limit",
               "a number of seconds, at least 0, or Inf", min = 0, got = TRUE)
  as.numeric(total_time_limit)
}

# The package's clock (elapsed_seconds(), wall-clock seconds), read through
# a binding of its own so that a test can move the deadlines alone.
wall_seconds <- function() elapsed_seconds()

# The deadline of a call bounded by `total_time_limit` seconds from now.
call_deadline <- function(total_time_limit) {
  if (is.infinite(total_time_limit)) Inf else wall_seconds() + total_time_limit
}

seconds_left <- function(deadline) {
  if (is.infinite(deadline)) Inf else deadline - wall_seconds()
}

# The solver with its time limit cut to the time left before `deadline`.
solver_until <- function(solver, deadline) {
  left <- seconds_left(deadline)
  if (left < time_limit_of(solver)) solver$options$time_limit <- max(left, 0)
  solver
}
