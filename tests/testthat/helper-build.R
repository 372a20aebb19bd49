suppressPackageStartupMessages(library(Matrix))

# The worked example, its model and the routine's refusals: shared by the
# tests, the fuzz run and the memory-check subset (tools/valgrind.R and
# tools/gctorture.R source this file in a child of the package namespace).

# Calls the routine as the package does: through the wrapper that Rcpp
# generates in R/RcppExports.R, an internal function of the namespace.
build_model <- function(problem, targets, atom_costs, cover_by_atom,
                        feature_atom_matrix) {
  rcpp_build_multiscale_atom_min_set_model(problem, targets, atom_costs,
                                           cover_by_atom, feature_atom_matrix)
}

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

# Every refusal a caller of the routine can meet: its message and the first
# class of its condition. The routine's own tests raise "Rcpp::exception";
# the others are Rcpp's conversions of the arguments, which the routine
# lets through. Messages with %s or %d take the names, types and sizes that
# refusal() is given. Indices are written back as R integers, so the
# largest one allowed is R's largest integer.
largest_index <- .Machine$integer.max
routine_refusals <- list(
  # Reading the problem list.
  no_names = list("Object was created without names.",
                  "Rcpp::index_out_of_bounds"),
  no_element = list("Index out of bounds: [index='%s'].",
                    "Rcpp::index_out_of_bounds"),
  not_compatible = list(
    "Not compatible with requested type: [type=%s; target=%s].",
    "Rcpp::not_compatible"),
  single_value = list("Expecting a single value: [extent=%d].",
                      "Rcpp::not_compatible"),
  single_string = list(
    "Expecting a single string value: [type=%s; extent=%d].",
    "Rcpp::not_compatible"),
  string_vector = list(
    "Expecting a string vector: [type=%s; required=STRSXP].",
    "Rcpp::not_compatible"),
  not_strsxp = list("Not compatible with STRSXP: [type=%s].",
                    "Rcpp::not_compatible"),
  count = list("%s must be a non-negative finite number.", "Rcpp::exception"),
  indices = list(
    paste0("%s must hold non-negative finite indices no greater than ",
           largest_index, "."),
    "Rcpp::exception"),
  # The atom inputs, in the order they are tested.
  single_zone = list(
    "Multiscale atom min-set currently supports single-zone problems only.",
    "Rcpp::exception"),
  compressed_only = list(
    "Multiscale atom min-set currently supports the compressed formulation only.",
    "Rcpp::exception"),
  not_s4 = list("Not an S4 object.", "Rcpp::not_s4"),
  no_slot = list("No such slot: %s.", "Rcpp::no_such_slot"),
  matrix_dimensions = list(
    "feature_atom_matrix must be a two-dimensional sparse Matrix object.",
    "Rcpp::exception"),
  matrix_rows = list("feature_atom_matrix must have one row per atom.",
                     "Rcpp::exception"),
  cover_length = list("cover_by_atom and atom_costs must have the same length.",
                      "Rcpp::exception"),
  column_pointers = list("Invalid sparse matrix column pointer slot.",
                         "Rcpp::exception"),
  target_count = list(
    "Number of targets does not match number of atom feature columns.",
    "Rcpp::exception"),
  sense_count = list(
    "Number of target senses does not match number of atom feature columns.",
    "Rcpp::exception"),
  # The size of the extended model.
  row_limit = list(
    paste0("The multiscale model would need row indices beyond ",
           largest_index, "."),
    "Rcpp::exception"),
  column_limit = list(
    paste0("The multiscale model would need column indices beyond ",
           largest_index, "."),
    "Rcpp::exception"),
  memory = list(
    "The multiscale model would need more memory than this machine has.",
    "Rcpp::exception"),
  # Cover values and matrix row indices, tested as the rows are made.
  cover_value = list("Invalid planning-unit index in cover_by_atom.",
                     "Rcpp::exception"),
  cover_range = list("cover_by_atom contains out-of-range planning-unit index.",
                     "Rcpp::exception"),
  negative_row = list("Invalid negative row index in sparse matrix.",
                      "Rcpp::exception"),
  row_range = list("Sparse matrix row index exceeds number of atoms.",
                   "Rcpp::exception")
)

# A refusal of the table as list(message, class), its message completed
# with `...` (for example refusal("no_slot", "x")).
refusal <- function(name, ...) {
  entry <- routine_refusals[[name]]
  if (is.null(entry)) stop("no refusal called ", name)
  message <- if (...length()) sprintf(entry[[1]], ...) else entry[[1]]
  list(message = message, class = entry[[2]])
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
