# The one tolerance the package compares figures with. Objectives, costs
# and amounts are sums of many doubles, so a figure recounted in another
# order, or a difference of two such sums, is off by rounding: two figures
# are the same when they are within 1e-9 (`relative`) of the larger of 1
# and the figure's own size (`value`), and a difference is 0 within that
# of the figures it was taken from.
tolerance <- function(value, relative = 1e-9) relative * pmax(1, abs(value))

# A target is met, and can be reached, within one part in a million of it
# (1e-6 below 1), not within rounding alone: a solver meets its rows only
# up to its own feasibility tolerance, and a plan it returns must read as
# meeting the targets it was asked to meet.
target_tolerance <- 1e-6

# Whether each of `x` is 0 within the tolerance of figures of the size of
# `value` (FALSE for NA).
near_zero <- function(x, value = 0) !is.na(x) & abs(x) <= tolerance(value)
