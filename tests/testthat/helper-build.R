suppressPackageStartupMessages(library(Matrix))

# Calls the native routine exactly as R code does.
build_model <- function(problem, targets, atom_costs, cover_by_atom,
                        feature_atom_matrix) {
  .Call("_Quorvel_rcpp_build_multiscale_atom_min_set_model", problem, targets,
        atom_costs, cover_by_atom, feature_atom_matrix)
}

# The small base problem, atoms and matrix used throughout the tests: two
# planning units, three atoms, two feature columns.
worked_example <- function() {
  list(
    problem = list(
      modelsense = "min", number_of_features = 1,
      number_of_planning_units = 2, number_of_zones = 1,
      A_i = c(0, 0), A_j = c(0, 1), A_x = c(3, 4),
      obj = c(10, 20), lb = c(0, 0), ub = c(1, 1),
      rhs = numeric(0), sense = character(0), vtype = c("B", "B"),
      row_ids = character(0), col_ids = c("pu", "pu"),
      compressed_formulation = TRUE
    ),
    targets = list(value = c(2, 1), sense = c(">=", ">=")),
    atom_costs = c(5, 6, 7),
    cover_by_atom = list(1L, c(1L, 2L), 2L),
    feature_atom_matrix = methods::new(
      "dgCMatrix", Dim = c(3L, 2L), p = c(0L, 2L, 3L), i = c(0L, 2L, 1L),
      x = c(2, 0, 1.5)
    )
  )
}

# Builds from a list holding the five inputs, with some of them replaced.
build_with <- function(inputs = worked_example(), ...) {
  replaced <- list(...)
  inputs[names(replaced)] <- replaced
  build_model(inputs$problem, inputs$targets, inputs$atom_costs,
              inputs$cover_by_atom, inputs$feature_atom_matrix)
}

# A problem list with some elements replaced (NULL values are kept).
problem_with <- function(...) {
  problem <- worked_example()$problem
  replaced <- list(...)
  problem[names(replaced)] <- replaced
  problem
}

# An S4 object carrying arbitrary slots, for matrices the Matrix package
# would refuse to create.
test_classes <- new.env()
methods::setClass("QuorvelTestSlots", where = test_classes,
                  representation(Dim = "ANY", i = "ANY", p = "ANY", x = "ANY"))
methods::setClass("QuorvelTestPattern", where = test_classes,
                  representation(Dim = "ANY", i = "ANY", p = "ANY"))
methods::setClass("QuorvelTestTriplet", where = test_classes,
                  representation(Dim = "ANY", i = "ANY", j = "ANY", x = "ANY"))
slots_matrix <- function(Dim = c(3L, 2L), i = c(0L, 2L, 1L), p = c(0L, 2L, 3L),
                         x = c(2, 0, 1.5)) {
  methods::new("QuorvelTestSlots", Dim = Dim, i = i, p = p, x = x)
}
