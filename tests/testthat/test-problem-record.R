bits <- function(x) writeBin(x, raw())

test_that("the sixteen elements come back in their output types, without attributes", {
  problem <- problem_with(
    number_of_features = 2L, number_of_planning_units = c(n = 2L),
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
    list(list(), refusal("no_names")),
    list(unname(worked_example()$problem), refusal("no_names")),
    list(without("rhs")[names(without("rhs")) != "obj"], refusal("no_element", "obj")),
    list(setNames(worked_example()$problem,
                  sub("^obj$", "Obj", names(worked_example()$problem))),
         refusal("no_element", "obj")),
    list(problem_with(number_of_features = NULL), refusal("single_value", 0)),
    list(problem_with(number_of_zones = c(1, 1)), refusal("single_value", 2)),
    list(problem_with(number_of_planning_units = "2"),
         refusal("not_compatible", "character", "double")),
    list(problem_with(A_x = NULL), refusal("not_compatible", "NULL", "double")),
    list(problem_with(A_j = list(0, 1)), refusal("not_compatible", "list", "double")),
    list(problem_with(sense = NULL), refusal("string_vector", "NULL")),
    list(problem_with(sense = factor(c(">=", ">="))), refusal("string_vector", "integer")),
    list(problem_with(modelsense = NULL), refusal("single_string", "NULL", 0)),
    list(problem_with(modelsense = c("min", "max")),
         refusal("single_string", "character", 2)),
    list(problem_with(compressed_formulation = "yes"),
         refusal("not_compatible", "character", "logical")),
    # The first faulty element in reading order decides.
    list(problem_with(col_ids = NULL, A_i = NULL),
         refusal("not_compatible", "NULL", "double"))
  )
  for (case in cases) {
    expect_error(build_with(problem = case[[1]]), case[[2]]$message,
                 class = case[[2]]$class, fixed = TRUE)
  }
})

test_that("counts and triplet indices that are not usable indices are refused", {
  cases <- list(
    list(problem_with(number_of_features = NA), refusal("count", "number_of_features")),
    list(problem_with(number_of_planning_units = -1), refusal("count", "number_of_planning_units")),
    list(problem_with(number_of_zones = NaN), refusal("count", "number_of_zones")),
    list(problem_with(number_of_planning_units = Inf), refusal("count", "number_of_planning_units")),
    list(problem_with(number_of_planning_units = 2^64), refusal("count", "number_of_planning_units")),
    list(problem_with(A_i = c(0, -1)), refusal("indices", "A_i")),
    list(problem_with(A_i = c(0L, NA)), refusal("indices", "A_i")),
    list(problem_with(A_j = c(0, NaN)), refusal("indices", "A_j")),
    list(problem_with(A_j = c(-Inf, 1)), refusal("indices", "A_j")),
    list(problem_with(A_i = c(0, 2^31)), refusal("indices", "A_i"))
  )
  for (case in cases) {
    expect_error(build_with(problem = case[[1]]), case[[2]]$message,
                 class = case[[2]]$class, fixed = TRUE)
  }
  # Fractions are dropped: -0.5 reads as 0 and 1.9 as 1.
  result <- build_with(problem = problem_with(A_i = c(-0.5, 0), A_j = c(0, 1.9),
                                              number_of_features = 1.9))
  expect_identical(result$A_i[1:2], c(0L, 0L))
  expect_identical(result$A_j[1:2], c(0L, 1L))
  expect_identical(result$number_of_features, 1)
})
