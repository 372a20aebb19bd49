# multiscale_inputs(): the inputs of the model gathered, checked and
# completed with the default base problem. No spatial package needed.

# Three atoms in a row, two units: unit 1 covers atoms 1 and 2, unit 2 covers
# atoms 2 and 3. Feature "heath" on atoms 1 and 3, "fen" on atom 2.
inputs_amounts <- function(names = c("heath", "fen")) {
  matrix(c(2, 0, 1,
           0, 1.5, 0), ncol = 2, dimnames = list(NULL, names))
}

make_inputs <- function(...) {
  args <- list(atom_costs = c(5, 6, 7), cover_by_atom = list(1, c(1, 2), 2),
               feature_atom_matrix = inputs_amounts(), targets = c(2, 1),
               target_type = "absolute")
  replaced <- list(...)
  args[names(replaced)] <- replaced
  do.call(multiscale_inputs, args)
}

input_message <- function(expr) {
  condition <- tryCatch(expr, quorvel_input_error = function(e) e)
  expect_s3_class(condition, "quorvel_input_error")
  conditionMessage(condition)
}

test_that("every element is what one would write by hand", {
  x <- make_inputs()
  expect_s3_class(x, "multiscale_inputs")
  expect_named(x, c("problem", "targets", "atom_costs", "cover_by_atom",
                    "feature_atom_matrix", "features", "units"))
  expect_identical(x$problem, list(
    modelsense = "min", number_of_features = 2, number_of_planning_units = 2,
    number_of_zones = 1, A_i = integer(0), A_j = integer(0),
    A_x = numeric(0), obj = c(0, 0), lb = c(0, 0), ub = c(1, 1),
    rhs = numeric(0), sense = character(0), vtype = c("B", "B"),
    row_ids = character(0), col_ids = c("pu", "pu"),
    compressed_formulation = TRUE
  ))
  expect_identical(x$targets, list(value = c(2, 1), sense = c(">=", ">=")))
  expect_identical(x$atom_costs, c(5, 6, 7))
  expect_identical(x$cover_by_atom, list(1L, c(1L, 2L), 2L))
  expect_identical(x$feature_atom_matrix, Matrix::sparseMatrix(
    i = c(1, 3, 2), j = c(1, 1, 2), x = c(2, 1, 1.5), dims = c(3, 2),
    dimnames = list(NULL, c("heath", "fen"))
  ))
  expect_identical(x$features, data.frame(
    feature = 1:2, name = c("heath", "fen"), total = c(3, 1.5),
    target = c(2, 1), sense = c(">=", ">=")
  ))
  expect_identical(x$units, data.frame(unit = 1:2))
})

test_that("the builder takes the inputs as they are", {
  x <- make_inputs()
  by_hand <- multiscale_atom_min_set_model(
    x$problem, list(value = c(2, 1), sense = c(">=", ">=")), c(5, 6, 7),
    list(1L, c(1L, 2L), 2L),
    Matrix::sparseMatrix(i = c(1, 3, 2), j = c(1, 1, 2), x = c(2, 1, 1.5))
  )
  expect_identical(
    multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
                                  x$cover_by_atom, x$feature_atom_matrix),
    by_hand
  )
})

test_that("targets and senses come recycled, named, or as proportions", {
  cases <- list(
    list(args = list(targets = 1), value = c(1, 1)),
    list(args = list(targets = c(fen = 1, heath = 2)), value = c(2, 1)),
    list(args = list(targets = 0.5, target_type = "proportion"),
         value = c(1.5, 0.75)),
    list(args = list(targets = c(fen = 1, heath = 0),
                     target_type = "proportion"), value = c(0, 1.5)),
    list(args = list(targets = 2L, target_sense = c("<=", "=")),
         value = c(2, 2), sense = c("<=", "=")),
    list(args = list(targets = 1, target_sense = c(fen = "=", heath = ">=")),
         value = c(1, 1), sense = c(">=", "="))
  )
  for (case in cases) {
    x <- do.call(make_inputs, case$args)
    sense <- if (is.null(case$sense)) c(">=", ">=") else case$sense
    expect_identical(x$targets, list(value = case$value, sense = sense))
    expect_identical(x$features$target, case$value)
    expect_identical(x$features$sense, sense)
  }
})

test_that("features without names are named; units and problem are kept", {
  x <- make_inputs(feature_atom_matrix = unname(inputs_amounts()),
                   cover_by_atom = list(integer(0), 2, 2),
                   units = data.frame(scale = c("small", "large")))
  expect_identical(colnames(x$feature_atom_matrix),
                   c("feature_1", "feature_2"))
  expect_identical(x$features$name, c("feature_1", "feature_2"))
  # An atom covered by no unit and a unit covering no atom are allowed.
  expect_identical(x$cover_by_atom, list(integer(0), 2L, 2L))
  expect_identical(x$units, data.frame(unit = 1:2,
                                       scale = c("small", "large")))

  problem <- make_inputs()$problem
  problem$number_of_planning_units <- 3
  problem$obj <- c(4, 4, 4)
  x <- make_inputs(problem = problem)
  expect_identical(x$problem, problem)
  expect_identical(x$units, data.frame(unit = 1:3))
})

test_that("bad inputs are refused naming the argument and the culprit", {
  amounts_na <- inputs_amounts()
  amounts_na[3, 2] <- NA
  problem <- make_inputs()$problem
  cases <- list(
    list(list(atom_costs = c(5, NA, 7)),
         "atom_costs must be finite numbers: the cost of atom 2 is NA."),
    list(list(atom_costs = c("5", "6", "7")),
         "atom_costs must be a numeric vector with one cost per atom (got character)."),
    list(list(cover_by_atom = list(1, c(1, 0), 2)),
         "cover_by_atom[[2]] holds 0: planning units are whole numbers from 1."),
    list(list(cover_by_atom = list(1, 2, 3), units = data.frame(unit = 1:2)),
         "cover_by_atom[[3]] holds 3: planning units are whole numbers from 1 to the number of units (2)."),
    list(list(cover_by_atom = list(1, 1.5, 2)),
         "cover_by_atom[[2]] holds 1.5: planning units are whole numbers from 1."),
    list(list(cover_by_atom = list(1, 2)),
         "cover_by_atom must have one element per atom (3 atoms), not 2."),
    list(list(feature_atom_matrix = inputs_amounts()[1:2, ]),
         "feature_atom_matrix must have one row per atom (3 atoms), not 2."),
    list(list(feature_atom_matrix = amounts_na),
         "feature_atom_matrix must hold finite amounts: feature \"fen\" has NA at atom 3."),
    list(list(feature_atom_matrix = inputs_amounts(c("heath", "heath"))),
         "feature_atom_matrix must have distinct, non-empty column names (the feature names), or none."),
    list(list(targets = c(1, 2, 3)),
         "targets must have one value per feature (2) or a single value, not 3."),
    list(list(targets = c(2, NA)),
         "targets must be finite numbers: the target of feature \"fen\" is NA."),
    list(list(targets = c(heath = 1, bog = 2)),
         "targets names a feature that does not exist: \"bog\" (features: \"heath\", \"fen\")."),
    list(list(targets = c(heath = 1)),
         "targets named by feature must name each feature once: feature \"fen\" is missing."),
    list(list(targets = c(0.5, 1.2), target_type = "proportion"),
         "targets must be proportions between 0 and 1 when target_type is \"proportion\": the target of feature \"fen\" is 1.2."),
    list(list(targets = "1"),
         "targets must be a numeric vector with one target per feature (got character)."),
    list(list(target_type = "percent"),
         "target_type must be one of \"absolute\", \"proportion\"."),
    list(list(target_sense = c(">=", ">")),
         "target_sense must hold \">=\", \"<=\" or \"=\": the sense of feature \"fen\" is \">\"."),
    list(list(problem = problem, units = data.frame(unit = 1:3)),
         "units must have one row per planning unit of problem (2), not 3."),
    list(list(units = data.frame(unit = c(1, 3))),
         "units$unit must number the planning units 1, 2, ... in order: row 2 has 3.")
  )
  for (case in cases) {
    expect_identical(input_message(do.call(make_inputs, case[[1]])),
                     case[[2]])
  }
})

test_that("target_type must be given: 0.3 is not guessed to be a share or an amount", {
  expect_identical(
    input_message(multiscale_inputs(c(5, 6, 7), list(1, c(1, 2), 2),
                                    inputs_amounts(), targets = 0.3)),
    "target_type must be given: \"proportion\" (targets are fractions of each feature's total amount) or \"absolute\" (targets are amounts)."
  )
})

test_that("features absent from every atom are named in a warning", {
  amounts <- cbind(inputs_amounts(), bog = 0, moor = 0)
  expect_warning(
    x <- make_inputs(feature_atom_matrix = amounts, targets = 0.5,
                     target_type = "proportion"),
    "features \"bog\", \"moor\" are 0 on every atom, so their targets are 0 and always met: check the feature data (a mistyped class code?).",
    fixed = TRUE, class = "quorvel_absent_feature"
  )
  expect_identical(x$targets$value, c(1.5, 0.75, 0, 0))
  expect_no_warning(make_inputs())
})

test_that("unit_scales() labels each unit with its scale, whatever made the inputs", {
  cases <- list(
    list(x = simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 1),
         scales = function(x) sprintf("%d x %d atoms", x$units$block_size,
                                      x$units$block_size)),
    list(x = simulate_irregular_landscape(10, 10, unit_sizes = c(5, 20),
                                          number_of_features = 2, seed = 3),
         scales = function(x) as.character(x$units$scale)),
    list(x = multiscale_inputs(c(1, 2), list(1L, 2L), matrix(1, 2, 1),
                               targets = 1, target_type = "absolute"),
         scales = function(x) c("units", "units"))
  )
  for (case in cases) {
    expect_identical(unit_scales(case$x), case$scales(case$x))
  }
  expect_setequal(unit_scales(cases[[1L]]$x), c("2 x 2 atoms", "3 x 3 atoms"))
  expect_input_error(unit_scales(42),
                     "x must be planning inputs, such as multiscale_inputs() makes (got numeric).")
})
