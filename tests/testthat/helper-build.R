suppressPackageStartupMessages(library(Matrix))

# The worked example, its model and the routine's refusals: shared by the
# tests, the fuzz run and the memory-check subset (tools/valgrind.R and
# tools/gctorture.R source this file).

# The routine as the package calls it: the wrapper that Rcpp generates in
# R/RcppExports.R, an internal function of the namespace. It is taken from
# the namespace so that the memory checks, which source this file outside
# testthat, call it the same way.
build_model <- asNamespace("Quorvel")$rcpp_build_multiscale_atom_min_set_model

# The worked example of README.md and ?multiscale_atom_min_set_model: two
# planning units, three atoms, two feature columns. Unit 1 covers atoms 1
# and 2, unit 2 covers atoms 2 and 3. Here the covers are integers and the
# matrix stores an explicit zero (atom 3, feature 1), which the model skips;
# test-readme.R checks that the README's form gives the same model.
worked_example <- function() {
  list(
    problem = list(
      modelsense = "min", number_of_features = 2,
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

# The model of the worked example, element by element, triplets in order.
worked_example_model <- list(
  modelsense = "min", number_of_features = 2, number_of_planning_units = 2,
  number_of_zones = 1,
  A_i = c(0L, 0L, 1L, 1L, 2L, 2L, 3L, 3L, 3L, 4L, 4L, 5L, 5L, 6L, 6L, 7L, 7L,
          8L, 9L, 0L, 9L),
  A_j = c(0L, 1L, 2L, 0L, 0L, 2L, 3L, 0L, 1L, 0L, 3L, 1L, 3L, 4L, 1L, 1L, 4L,
          2L, 3L, 0L, 0L),
  A_x = c(3, 4, 1, -1, 1, -1, 1, -1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 2, 1.5,
          0, 0),
  obj = c(0, 0, 5, 6, 7), lb = c(0, 0, 0, 0, 0), ub = c(1, 1, 1, 1, 1),
  rhs = c(0, 0, 0, 0, 0, 0, 0, 0, 2, 1),
  sense = c(">=", rep("<=", 7), ">=", ">="),
  vtype = c("B", "B", "C", "C", "C"),
  row_ids = c("neutral_rij_target", "ms_atom_upper", "ms_atom_lower",
              "ms_atom_upper", "ms_atom_lower", "ms_atom_lower",
              "ms_atom_upper", "ms_atom_lower", "ms_feature_target",
              "ms_feature_target"),
  col_ids = c("pu", "pu", "ms_atom", "ms_atom", "ms_atom"),
  compressed_formulation = TRUE
)

# Every refusal a caller of the routine can meet, by the class of its
# condition: the routine's own tests raise "Rcpp::exception", the others
# are Rcpp's conversions of the arguments, which the routine lets through.
# Messages with %s or %d take the names, types and sizes that refusal() is
# given. Indices are written back as R integers, so the largest one
# allowed is R's largest integer.
largest_index <- .Machine$integer.max
routine_refusals <- list(
  "Rcpp::exception" = c(
    # Reading the problem list.
    count = "%s must be a non-negative finite number.",
    indices = paste0("%s must hold non-negative finite indices no greater ",
                     "than ", largest_index, "."),
    # The atom inputs, in the order they are tested.
    single_zone = paste("Multiscale atom min-set currently supports",
                        "single-zone problems only."),
    compressed_only = paste("Multiscale atom min-set currently supports the",
                            "compressed formulation only."),
    matrix_dimensions = paste("feature_atom_matrix must be a",
                              "two-dimensional sparse Matrix object."),
    matrix_rows = "feature_atom_matrix must have one row per atom.",
    cover_length = "cover_by_atom and atom_costs must have the same length.",
    column_pointers = "Invalid sparse matrix column pointer slot.",
    target_count = paste("Number of targets does not match number of atom",
                         "feature columns."),
    sense_count = paste("Number of target senses does not match number of",
                        "atom feature columns."),
    # The size of the extended model.
    row_limit = paste0("The multiscale model would need row indices beyond ",
                       largest_index, "."),
    column_limit = paste0("The multiscale model would need column indices ",
                          "beyond ", largest_index, "."),
    memory = paste("The multiscale model would need more memory than this",
                   "machine has."),
    # Cover values and matrix row indices, tested as the rows are made.
    cover_value = "Invalid planning-unit index in cover_by_atom.",
    cover_range = "cover_by_atom contains out-of-range planning-unit index.",
    negative_row = "Invalid negative row index in sparse matrix.",
    row_range = "Sparse matrix row index exceeds number of atoms."
  ),
  "Rcpp::not_compatible" = c(
    not_compatible = "Not compatible with requested type: [type=%s; target=%s].",
    not_strsxp = "Not compatible with STRSXP: [type=%s].",
    single_value = "Expecting a single value: [extent=%d].",
    single_string = "Expecting a single string value: [type=%s; extent=%d].",
    string_vector = "Expecting a string vector: [type=%s; required=STRSXP]."
  ),
  "Rcpp::index_out_of_bounds" = c(
    no_names = "Object was created without names.",
    no_element = "Index out of bounds: [index='%s']."
  ),
  "Rcpp::not_s4" = c(not_s4 = "Not an S4 object."),
  "Rcpp::no_such_slot" = c(no_slot = "No such slot: %s.")
)

# A refusal of the table as list(message, class), its message completed
# with `...` (for example refusal("no_slot", "x")).
refusal <- function(name, ...) {
  for (class in names(routine_refusals)) {
    message <- routine_refusals[[class]][name]
    if (!is.na(message)) {
      if (...length()) message <- sprintf(message, ...)
      return(list(message = unname(message), class = class))
    }
  }
  stop("no refusal called ", name)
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
