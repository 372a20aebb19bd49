# The first-order method against HiGHS's simplex: the same optimum on
# small programs of every row sense and column bound, and multipliers
# that bound the optimum at any iteration.

random_program <- function(rows, columns, finite) {
  A <- Matrix::rsparsematrix(rows, columns, density = 0.4,
                             rand.x = function(n) stats::runif(n, -2, 3))
  # A point within the bounds that meets every row, so the program is
  # feasible; costs of both signs, bounded by the column bounds.
  lower <- sample(c(0, -1, -Inf), columns, TRUE, prob = c(0.6, 0.3, 0.1))
  upper <- sample(c(1, 4, Inf), columns, TRUE, prob = c(0.5, 0.3, 0.2))
  lower[is.infinite(lower) & (is.infinite(upper) | finite)] <- 0
  upper[is.infinite(upper) & finite] <- 2
  inside <- pmin(pmax(stats::runif(columns, -1, 2), lower), upper)
  activity <- as.numeric(A %*% inside)
  sense <- sample(c(">=", "<=", "="), rows, TRUE, prob = c(0.5, 0.3, 0.2))
  rhs <- ifelse(sense == ">=", activity - stats::runif(rows),
                ifelse(sense == "<=", activity + stats::runif(rows), activity))
  # Reduced costs point to a finite bound at a dual feasible start, so the
  # optimum is finite: costs toward finite bounds only.
  obj <- stats::runif(columns, -1, 1)
  obj[is.infinite(lower) & obj > 0] <- -obj[is.infinite(lower) & obj > 0]
  obj[is.infinite(upper) & obj < 0] <- -obj[is.infinite(upper) & obj < 0]
  list(obj = obj, A = A, sense = sense, rhs = rhs, col_lower = lower,
       col_upper = upper, integer = rep(FALSE, columns), maximise = FALSE)
}

worst_row_violation <- function(program, columns) {
  activity <- as.numeric(program$A %*% columns)
  excess <- ifelse(program$sense == ">=", program$rhs - activity,
                   ifelse(program$sense == "<=", activity - program$rhs,
                          abs(activity - program$rhs)))
  max(0, excess)
}

highs_optimum <- function(program) {
  solver <- solver_highs(gap = 0)
  lp <- solver$solve(program, solver$options)
  if (identical(lp$status, "optimal")) lp$bound else NA_real_
}

test_that("the first-order method reaches the simplex's optimum on small programs", {
  set.seed(3701)
  checked <- 0L
  for (case in seq_len(30)) {
    # Without an infinite column bound, every multiplier vector has a
    # finite Lagrangian value.
    finite <- case %% 2 == 0
    program <- random_program(sample(3:15, 1), sample(3:15, 1), finite)
    optimum <- highs_optimum(program)
    if (is.na(optimum)) next
    checked <- checked + 1L
    label <- sprintf("case %d", case)
    solved <- first_order_relaxation(program, iteration_limit = 1e5,
                                     tolerance = 1e-8)
    expect_true(solved$converged, label = label)
    scale <- 1 + abs(optimum)
    expect_equal(sum(solved$columns * program$obj), optimum,
                 tolerance = 1e-5 * scale, label = label)
    expect_lte(worst_row_violation(program, solved$columns), 1e-5 * scale,
               label = label)
    bound <- lagrangian_bound(program, solved$row_duals)
    expect_true(is.na(bound) || bound <= optimum + 1e-9 * scale, label = label)
    if (finite) {
      expect_equal(bound, optimum, tolerance = 1e-5 * scale, label = label)
    }
  }
  expect_gt(checked, 15)
})

test_that("the first-order method's multipliers bound the worked models at any iteration", {
  set.seed(3702)
  checked <- 0L
  for (case in seq_len(30)) {
    x <- constrained_inputs()
    model <- multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
                                           x$cover_by_atom,
                                           x$feature_atom_matrix)
    relaxed <- standard_program(model)
    relaxed$integer[] <- FALSE
    optimum <- highs_optimum(relaxed)
    if (is.na(optimum)) next
    checked <- checked + 1L
    for (limit in c(1, 64, 500, 1e5)) {
      label <- sprintf("case %d, %d iterations", case, limit)
      solved <- first_order_relaxation(relaxed, iteration_limit = limit,
                                       tolerance = 1e-8)
      expect_lte(solved$iterations, limit)
      bound <- lagrangian_bound(relaxed, solved$row_duals)
      expect_true(is.na(bound) || bound <= optimum + 1e-9 * (1 + abs(optimum)),
                  label = label)
    }
    # Run to the end, it is the relaxation's optimum.
    expect_equal(bound, optimum, tolerance = 1e-5 * (1 + abs(optimum)),
                 label = sprintf("case %d", case))
  }
  expect_gt(checked, 10)
})

test_that("an interrupt stops the first-order method", {
  skip_on_cran()
  # A tolerance of 0 is never met and the cap is out of reach: only the
  # interrupt ends the call.
  worker <- callr::r_bg(function(lib) {
    .libPaths(c(lib, .libPaths()))
    ns <- asNamespace("Quorvel")
    x <- Quorvel::simulate_irregular_landscape(60, 60, seed = 1)
    program <- ns$prepare_plan(x)$program
    cat("solving\n")
    tryCatch(
      ns$first_order_relaxation(program, iteration_limit = 1e15,
                                tolerance = 0),
      interrupt = function(e) "interrupted"
    )
  }, args = list(lib = dirname(find.package("Quorvel"))))
  on.exit(worker$kill(), add = TRUE)
  while (worker$is_alive() && !grepl("solving", worker$read_output())) {
    Sys.sleep(0.1)
  }
  Sys.sleep(0.5)
  worker$interrupt()
  worker$wait(30000)
  expect_false(worker$is_alive())
  expect_identical(worker$get_result(), "interrupted")
})
