#' Quorvel: multiscale atom min-set models for spatial conservation planning
#'
#' Quorvel builds the *multiscale atom min-set* variant of a single-zone
#' conservation planning problem. Costs and feature amounts sit on fine-scale
#' **atoms** (grid cells, parcels), each covered by one or more **planning
#' units**, possibly of several sizes (scales) that overlap. The model
#' chooses planning units so that the total cost of the atoms they cover is
#' least, each covered atom's cost being paid once however many chosen units
#' cover it, while every feature target is met by the amounts of the covered
#' atoms, each atom counted once. The result is a mixed-integer program in
#' list form (constraint matrix as 0-based triplets), ready for a solver.
#'
#' @section Workflow:
#' \enumerate{
#'   \item Prepare the inputs: a base problem list, targets, atom costs, a
#'     cover list and an atom-by-feature matrix of amounts.
#'     [simulate_multiscale_landscape()] makes a small realistic example.
#'   \item Build the model with [multiscale_atom_min_set_model()]; the work
#'     is done by compiled code that checks every input.
#'   \item Solve it with [solve_multiscale_model()] (GLPK through the
#'     suggested package \pkg{Rglpk}), or pass the list to any other
#'     mixed-integer solver: its elements `obj`, `A_i`, `A_j`, `A_x`, `rhs`,
#'     `sense`, `lb`, `ub`, `vtype` and `modelsense` describe the program.
#' }
#'
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' model <- multiscale_atom_min_set_model(
#'   x$problem, x$targets, x$atom_costs, x$cover_by_atom,
#'   x$feature_atom_matrix
#' )
#' c(rows = length(model$rhs), columns = length(model$obj))
#' if (requireNamespace("Rglpk", quietly = TRUE)) {
#'   solve_multiscale_model(model)
#' }
#' @useDynLib Quorvel, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom methods as is
#' @importFrom Matrix sparseMatrix
"_PACKAGE"
