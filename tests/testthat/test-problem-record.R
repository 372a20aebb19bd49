bits <- function(x) writeBin(x, raw())

test_that("the sixteen elements come back in their output types, without attributes", {
  problem <- problem_with(
    number_of_features = 1L, number_of_planning_units = c(n = 2L),
    number_of_zones = 1.5, A_i = c(0, 0.7), A_j = c(0L, 1L),
    A_x = c(3L, 4L), lb = c(a = 0, b = 0), ub = c(TRUE, TRUE),
    vtype = c(x = "B", y = "B"), compressed_formulation = 1
  )
  result <- build_with(problem = problem)
  expected_types <- c(
    modelsense = "character", number_of_features = "double",
    number_of_planning_units = "double", number_of_zones = "double",
    A_i = "integer", A_j = "integer", A_x = "double", obj = "double",
    lb = "double", ub = "double", rhs = "double", sense = "character",
    vtype = "character", row_ids = "character", col_ids = "character",
    compressed_formulation = "logical"
  )
  expect_identical(vapply(result, typeof, ""), expected_types)
  expect_true(all(vapply(result, function(x) is.null(attributes(x)), TRUE)))
  expect_identical(result$number_of_planning_units, 2)
  expect_identical(result$number_of_zones, 1)
  expect_identical(result$A_i[1:2], c(0L, 0L))
  expect_identical(result$compressed_formulation, TRUE)
  expect_identical(result, build_with())
})

test_that("doubles pass bit for bit and missing texts become the text NA", {
  odd <- c(NA, NaN, -0, Inf)
  problem <- problem_with(
    A_i = c(0, 0, 1, 1), A_j = c(0, 1, 0, 1), A_x = odd, lb = odd[1:2],
    ub = odd[3:4], rhs = c(NaN, NA), sense = c(NA, ">="),
    row_ids = c("a", NA), col_ids = c(NA, "pu"), compressed_formulation = NA
  )
  result <- build_with(problem = problem)
  expect_identical(bits(result$A_x[1:4]), bits(odd))
  expect_identical(bits(result$lb[1:2]), bits(odd[1:2]))
  expect_identical(bits(result$ub[1:2]), bits(odd[3:4]))
  expect_identical(bits(result$rhs[1:2]), bits(c(NaN, NA)))
  expect_identical(result$sense[1], "NA")
  expect_identical(result$row_ids[1:2], c("a", "NA"))
  expect_identical(result$col_ids[1], "NA")
  expect_false(anyNA(c(result$sense, result$row_ids, result$col_ids)))
  expect_identical(result$compressed_formulation, TRUE)
})

test_that("other elements, duplicates and list attributes are kept in place", {
  problem <- c(list(first = quote(x + y)), worked_example()$problem,
               list(obj = "second obj", last = new.env()))
  problem <- append(problem, list(middle = 1:3), after = 8)
  attr(problem, "class") <- "planning_problem"
  attr(problem, "origin") <- "survey"
  result <- build_with(problem = problem)
  expect_identical(names(result), names(problem))
  expect_identical(attributes(result), attributes(problem))
  for (k in c(1, 9, 19, 20)) expect_identical(result[[k]], problem[[k]])
  expect_identical(result[[names(problem)[10]]], c(0, 0, 5, 6, 7))
  expect_identical(unclass(result)[names(result) == "obj"][[2]], "second obj")
})

test_that("reading refuses missing, misnamed and unconvertible elements", {
  without <- function(name) {
    problem <- worked_example()$problem
    problem[names(problem) != name]
  }
  cases <- list(
    list(list(), "Object was created without names.", "Rcpp::index_out_of_bounds"),
    list(unname(worked_example()$problem), "Object was created without names.",
         "Rcpp::index_out_of_bounds"),
    list(without("rhs")[names(without("rhs")) != "obj"],
         "Index out of bounds: [index='obj'].", "Rcpp::index_out_of_bounds"),
    list(setNames(worked_example()$problem,
                  sub("^obj$", "Obj", names(worked_example()$problem))),
         "Index out of bounds: [index='obj'].", "Rcpp::index_out_of_bounds"),
    list(problem_with(number_of_features = NULL),
         "Expecting a single value: [extent=0].", "Rcpp::not_compatible"),
    list(problem_with(number_of_zones = c(1, 1)),
         "Expecting a single value: [extent=2].", "Rcpp::not_compatible"),
    list(problem_with(number_of_planning_units = "2"),
         "Not compatible with requested type: [type=character; target=double].",
         "Rcpp::not_compatible"),
    list(problem_with(A_x = NULL),
         "Not compatible with requested type: [type=NULL; target=double].",
         "Rcpp::not_compatible"),
    list(problem_with(A_j = list(0, 1)),
         "Not compatible with requested type: [type=list; target=double].",
         "Rcpp::not_compatible"),
    list(problem_with(sense = NULL),
         "Expecting a string vector: [type=NULL; required=STRSXP].",
         "Rcpp::not_compatible"),
    list(problem_with(sense = factor(c(">=", ">="))),
         "Expecting a string vector: [type=integer; required=STRSXP].",
         "Rcpp::not_compatible"),
    list(problem_with(modelsense = NULL),
         "Expecting a single string value: [type=NULL; extent=0].",
         "Rcpp::not_compatible"),
    list(problem_with(modelsense = c("min", "max")),
         "Expecting a single string value: [type=character; extent=2].",
         "Rcpp::not_compatible"),
    list(problem_with(compressed_formulation = "yes"),
         "Not compatible with requested type: [type=character; target=logical].",
         "Rcpp::not_compatible"),
    # The first faulty element in reading order decides.
    list(problem_with(col_ids = NULL, A_i = NULL),
         "Not compatible with requested type: [type=NULL; target=double].",
         "Rcpp::not_compatible")
  )
  for (case in cases) {
    expect_error(build_with(problem = case[[1]]), case[[2]], class = case[[3]],
                 fixed = TRUE)
  }
})

test_that("counts and triplet indices that are not usable indices are refused", {
  count_message <- "%s must be a non-negative finite number."
  index_message <- "%s must hold non-negative finite indices no greater than 2147483647."
  cases <- list(
    list(problem_with(number_of_features = NA), sprintf(count_message, "number_of_features")),
    list(problem_with(number_of_planning_units = -1), sprintf(count_message, "number_of_planning_units")),
    list(problem_with(number_of_zones = NaN), sprintf(count_message, "number_of_zones")),
    list(problem_with(number_of_planning_units = Inf), sprintf(count_message, "number_of_planning_units")),
    list(problem_with(number_of_planning_units = 2^64), sprintf(count_message, "number_of_planning_units")),
    list(problem_with(A_i = c(0, -1)), sprintf(index_message, "A_i")),
    list(problem_with(A_i = c(0L, NA)), sprintf(index_message, "A_i")),
    list(problem_with(A_j = c(0, NaN)), sprintf(index_message, "A_j")),
    list(problem_with(A_j = c(-Inf, 1)), sprintf(index_message, "A_j")),
    list(problem_with(A_i = c(0, 2^31)), sprintf(index_message, "A_i"))
  )
  for (case in cases) {
    expect_error(build_with(problem = case[[1]]), case[[2]],
                 class = "Rcpp::exception", fixed = TRUE)
  }
  # Fractions are dropped: -0.5 reads as 0 and 1.9 as 1.
  result <- build_with(problem = problem_with(A_i = c(-0.5, 0), A_j = c(0, 1.9),
                                              number_of_features = 1.9))
  expect_identical(result$A_i[1:2], c(0L, 0L))
  expect_identical(result$A_j[1:2], c(0L, 1L))
  expect_identical(result$number_of_features, 1)
})
