# The relaxation by a first-order method: the restarted primal-dual
# hybrid gradient method in compiled code (src/first_order_lp.cpp), whose
# work is two products with the sparse matrix per iteration. The dual
# simplex's time grows faster than the model; this method's time per
# iteration grows with the matrix's entries only, and its row multipliers
# bound the plan at any iteration through lagrangian_bound(). It stops at
# a count of iterations, never at a number of seconds, so that the same
# program gives the same point and bound on every machine.

# The relaxation of `program` (integer columns taken as continuous) by the
# first-order method, within `iteration_limit` iterations or once its
# relative residuals and gap are within `tolerance`: `columns` (the point
# with the least error, within the column bounds though it need not meet
# every row), `row_duals` (the multipliers with the highest Lagrangian
# value seen), `iterations` and `converged`. Minimising programs only.
first_order_relaxation <- function(program, iteration_limit = 20000,
                                   tolerance = 1e-4) {
  A <- methods::as(methods::as(program$A, "CsparseMatrix"), "generalMatrix")
  A <- methods::as(A, "dMatrix")
  solved <- rcpp_solve_first_order_lp(
    A@p, A@i, A@x, nrow(A), as.numeric(program$obj),
    as.numeric(program$rhs), as.character(program$sense),
    as.numeric(program$col_lower), as.numeric(program$col_upper),
    as.numeric(iteration_limit), as.numeric(tolerance)
  )
  list(columns = solved$x, row_duals = solved$row_duals,
       iterations = solved$iterations, converged = solved$converged)
}

# The most iterations the first-order method is given in a plan: four
# times what it took to meet its tolerance (its bound then within 0.002%
# of the relaxation's optimum) on the landscapes it is chosen for
# (measurements in bench/README.md), so that a harder model still ends;
# past that the rounding, not the bound, decides the gap.
first_order_iteration_limit <- 4000

# The relaxation by the first-order method, as solve_relaxation() returns
# it: the point the method ended with (to be rounded, as a relaxation
# stopped at its time limit is), the Lagrangian value of its best
# multipliers as the bound (valid at any iteration, NA when minus
# infinity) and the seconds it took by `clock`. It runs in the R process:
# its compiled loop answers an interrupt within a second, and its work is
# capped in iterations, so the same program gets the same bound on every
# machine and load. `iterations` says how many it took.
solve_relaxation_first_order <- function(program, clock = elapsed_seconds,
                                         iteration_limit =
                                           first_order_iteration_limit) {
  relaxed <- program
  relaxed$integer[] <- FALSE
  solving <- clock()
  solved <- first_order_relaxation(relaxed, iteration_limit)
  list(columns = solved$columns,
       bound = lagrangian_bound(relaxed, solved$row_duals),
       seconds = clock() - solving, iterations = solved$iterations)
}

# The fewest rows of a program whose relaxation a plan solves by the
# first-order method rather than the dual simplex (relaxation_method()):
# below it the dual simplex is as quick (measurements in bench/README.md).
first_order_rows <- 1e5
