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
