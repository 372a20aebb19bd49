#' Quorvel: multiscale atom min-set models for spatial conservation planning
#'
#' Quorvel chooses planning units, possibly of several sizes (scales) that
#' overlap, so that every feature target is met at the least cost. Costs and
#' feature amounts sit on fine-scale **atoms** (grid cells, parcels), each
#' covered by one or more **planning units**; a covered atom's cost is paid
#' once however many chosen units cover it, and its amounts are counted
#' once. The model is an exact mixed-integer program, solved with HiGHS or
#' GLPK within a gap.
#'
#' Start with `vignette("getting-started", package = "Quorvel")`, which goes
#' from files to a map; `browseVignettes("Quorvel")` lists the others.
#'
#' @section The main functions, by stage:
#' \describe{
#'   \item{Inputs}{[spatial_multiscale_inputs()] (rasters and polygons),
#'     [multiscale_inputs()] (plain vectors and matrices), [set_targets()];
#'     example landscapes from [simulate_multiscale_landscape()] and
#'     [simulate_irregular_landscape()].}
#'   \item{A plan and a planner's decisions}{[plan_multiscale()]: locks,
#'     protected and excluded areas, a budget and compactness are its
#'     arguments.}
#'   \item{Many plans}{[run_scenarios()], [alternative_plans()],
#'     [boundary_tradeoff()], on a laptop's cores or a cluster through
#'     \pkg{future}.}
#'   \item{Importance}{[replacement_costs()], [quick_importance()].}
#'   \item{Maps and the app}{`plot()`, [map_covered_atoms()],
#'     [map_selected_units()], [map_selection_frequency()],
#'     [map_replacement_costs()], [atom_grid()], [unit_polygons()],
#'     [quorvel_app()].}
#'   \item{Solvers}{[default_solver()], [solver_highs()], [solver_glpk()].}
#'   \item{The model and its builder}{[multiscale_atom_min_set_model()]
#'     builds the program as a plain list (constraint matrix as 0-based
#'     triplets) for any mixed-integer solver; [solve_multiscale_model()]
#'     solves it.}
#' }
#'
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' model <- multiscale_atom_min_set_model(
#'   x$problem, x$targets, x$atom_costs, x$cover_by_atom,
#'   x$feature_atom_matrix
#' )
#' c(rows = length(model$rhs), columns = length(model$obj))
#' if (requireNamespace("highs", quietly = TRUE) ||
#'     requireNamespace("Rglpk", quietly = TRUE)) {
#'   plan_multiscale(x)
#' }
#' @useDynLib Quorvel, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom methods as is
#' @importFrom Matrix sparseMatrix
"_PACKAGE"
