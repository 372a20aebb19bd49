# A deep copy, so that an in-place change of an argument would show.
snapshot <- function(x) unserialize(serialize(x, NULL))

test_that("failures reach R as classed conditions with message, call and cppstack", {
  expected <- refusal("not_compatible", "NULL", "double")
  cnd <- tryCatch(build_with(atom_costs = NULL), error = identity)
  expect_s3_class(cnd, c(expected$class, "C++Error", "error", "condition"), exact = TRUE)
  expect_named(cnd, c("message", "call", "cppstack"))
  expect_identical(cnd$message, expected$message)

  expected <- refusal("cover_length")
  cnd <- tryCatch(build_with(cover_by_atom = list(1L)), error = identity)
  expect_s3_class(cnd, c(expected$class, "C++Error", "error", "condition"), exact = TRUE)
  expect_identical(cnd$message, expected$message)
})

test_that("atom_costs follows the double rule and is checked before the problem", {
  for (case in list(list(NULL, "NULL"), list(c("a", "b", "c"), "character"),
                    list(list(5, 6, 7), "list"))) {
    expected <- refusal("not_compatible", case[[2]], "double")
    expect_error(
      build_with(problem = list(), atom_costs = case[[1]]),
      expected$message, class = expected$class, fixed = TRUE
    )
  }
  expected <- build_with()
  expect_identical(build_with(atom_costs = 5:7), expected)
  expect_identical(build_with(atom_costs = c(TRUE, FALSE, TRUE))$obj, c(0, 0, 1, 0, 1))
})

test_that("lists follow the list rule", {
  no_names <- refusal("no_names")
  expect_error(build_with(problem = NULL), no_names$message,
               class = no_names$class, fixed = TRUE)
  # A pairlist goes through as.list and is then used like the list.
  expect_identical(build_with(targets = as.pairlist(worked_example()$targets)),
                   build_with())

  # A call or a symbol is listed, never run as code.
  expect_error(build_with(problem = quote(assign("quorvel_ran", TRUE, globalenv()))),
               no_names$message, class = no_names$class, fixed = TRUE)
  expect_error(build_with(cover_by_atom = quote(list(1L, c(1L, 2L), 2L))),
               refusal("cover_length")$message, fixed = TRUE)
  expect_false(exists("quorvel_ran", envir = globalenv()))

  # A data frame is a list already: it is used as it is, class included.
  frame <- data.frame(
    modelsense = "min", number_of_features = 0, number_of_planning_units = 1,
    number_of_zones = 1, A_i = 0, A_j = 0, A_x = 1, obj = 3, lb = 0, ub = 1,
    rhs = 0, sense = ">=", vtype = "B", row_ids = "r", col_ids = "pu",
    compressed_formulation = TRUE
  )
  none <- methods::new("dgCMatrix", Dim = c(0L, 0L), p = 0L)
  result <- build_model(frame, list(value = numeric(0), sense = character(0)),
                        numeric(0), list(), none)
  expect_s3_class(result, "data.frame")
  expect_identical(result$obj, 0)
  expect_identical(result$A_i, c(0L, 0L, 0L))
})

test_that("arguments are converted in argument order", {
  unlistable <- methods::new("QuorvelTestPattern", Dim = 1L, i = 0L, p = 0L)
  expect_error(build_with(problem = unlistable, targets = unlistable, atom_costs = "a"),
               "no method for coercing this S4 class to a vector", fixed = TRUE)
  expect_error(build_with(targets = unlistable, atom_costs = "a"),
               "no method for coercing this S4 class to a vector", fixed = TRUE)
  expected <- refusal("not_compatible", "character", "double")
  expect_error(build_with(atom_costs = "a", cover_by_atom = unlistable),
               expected$message, class = expected$class, fixed = TRUE)
})

test_that("an R error inside as.list reaches the caller unchanged", {
  assign("as.list", function(x, ...) stop("no lists today"), envir = globalenv())
  on.exit(rm("as.list", envir = globalenv()))
  cnd <- expect_error(build_with(problem = NULL), "no lists today", fixed = TRUE)
  expect_false(inherits(cnd, "C++Error"))
  # A masked as.list that returns something other than a list is refused.
  assign("as.list", function(x, ...) 1:3, envir = globalenv())
  expected <- refusal("not_compatible", "integer", "list")
  expect_error(build_with(problem = NULL), expected$message,
               class = expected$class, fixed = TRUE)
})

test_that("the routine is registered with five arguments", {
  e <- worked_example()
  # The registered name is the entry the generated wrapper calls.
  expect_identical(
    .Call("_Quorvel_rcpp_build_multiscale_atom_min_set_model", e$problem,
          e$targets, e$atom_costs, e$cover_by_atom, e$feature_atom_matrix),
    build_model(e$problem, e$targets, e$atom_costs, e$cover_by_atom,
                e$feature_atom_matrix)
  )
  expect_error(
    .Call("_Quorvel_rcpp_build_multiscale_atom_min_set_model", e$problem,
          e$targets, e$atom_costs, e$cover_by_atom),
    "Incorrect number of arguments (4), expecting 5", fixed = TRUE
  )
  routines <- getDLLRegisteredRoutines("Quorvel")$.Call
  expect_setequal(names(routines),
                  c("_Quorvel_rcpp_build_multiscale_atom_min_set_model",
                    "_Quorvel_rcpp_solve_first_order_lp"))
  builder <- routines[["_Quorvel_rcpp_build_multiscale_atom_min_set_model"]]
  expect_identical(builder$numParameters, 5L)
})

test_that("a failed call leaves no trace and no argument is ever changed", {
  inputs <- worked_example()
  inputs$problem$obj <- c(a = 10, b = 20)
  before <- snapshot(inputs)
  expected <- do.call(build_model, unname(inputs))
  expect_identical(inputs, before)

  bad <- inputs
  bad$cover_by_atom <- list(1, c(1, 2), 3)
  bad_before <- snapshot(bad)
  expect_error(do.call(build_model, unname(bad)),
               refusal("cover_range")$message, fixed = TRUE)
  expect_identical(bad, bad_before)
  expect_identical(do.call(build_model, unname(inputs)), expected)

  # Converted arguments are new objects; the caller's stay as they were.
  converted <- inputs
  converted$atom_costs <- 5:7
  converted$targets$sense <- factor(c(">=", ">="))
  converted_before <- snapshot(converted)
  do.call(build_model, unname(converted))
  expect_identical(converted, converted_before)
})
