# The one tolerance the package compares figures with. Objectives, costs
# and amounts are sums of many doubles, so a figure recounted in another
# order, or a difference of two such sums, is off by rounding: two figures
# are the same when they are within 1e-9 of the larger of 1 and the
# figure's own size (`value`), and a difference is 0 within that of the
# figures it was taken from.
tolerance <- function(value) 1e-9 * pmax(1, abs(value))

# Whether each of `x` is 0 within the tolerance of figures of the size of
# `value` (FALSE for NA).
near_zero <- function(x, value = 0) !is.na(x) & abs(x) <= tolerance(value)
