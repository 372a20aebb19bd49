# The whole path on a simulated landscape: plan it (atoms merged, the
# multiscale atom min-set model built and solved with the default solver,
# HiGHS where installed), print a short report and draw a map.
#
#   Rscript tools/demo.R [map.png]
#
# The map goes to the file named on the command line, by default
# quorvel-demo-map.png in the current directory; its path is printed.
suppressPackageStartupMessages(library(Quorvel))

args <- commandArgs(trailingOnly = TRUE)
map_file <- if (length(args) >= 1L) args[[1L]] else "quorvel-demo-map.png"

# 1. A 24 x 24 grid of atoms, planning units of 2 x 2 and 3 x 3 atoms.
block_sizes <- c(2, 3)
x <- simulate_multiscale_landscape(nrow = 24, ncol = 24,
                                   block_sizes = block_sizes,
                                   number_of_features = 4,
                                   target_fraction = 0.3, seed = 1)
n_atoms <- length(x$atom_costs)
n_units <- nrow(x$units)

# 2. Build the model as it is, to show its size.
started <- proc.time()[["elapsed"]]
model <- multiscale_atom_min_set_model(x$problem, x$targets, x$atom_costs,
                                       x$cover_by_atom,
                                       x$feature_atom_matrix)
build_time <- proc.time()[["elapsed"]] - started

# 3. Plan: atoms covered by the same units merged, a greedy start, solved.
solver <- default_solver(time_limit = 120)
solution <- plan_multiscale(x, solver = solver)

# 4. Report.
scale_label <- function(b) sprintf("%d x %d atoms", b, b)
cat("Quorvel demo: multiscale atom min-set on a simulated landscape\n\n")
cat(sprintf("Landscape: %d x %d grid, %d atoms, %d planning units at %d scales, %d features\n",
            x$grid$nrow, x$grid$ncol, n_atoms, n_units, length(block_sizes),
            nrow(x$features)))
cat(sprintf("Model:     %d rows, %d columns, %d triplets (built in %.3f s)\n",
            length(model$rhs), length(model$obj), length(model$A_x),
            build_time))
cat(sprintf("Merged:    %d atoms in %d cover sets: %d rows, %d columns solved\n",
            n_atoms, solution$model_size[["atoms"]],
            solution$model_size[["rows"]], solution$model_size[["columns"]]))
cat(sprintf("Solved:    %s, status %s (gap %.2g%%), in %.1f s\n", solution$solver,
            solution$status, 100 * solution$gap, solution$runtime))
if (!solution$status %in% c("optimal", "feasible")) {
  stop(solution$solver, " found no solution.", call. = FALSE)
}
covered <- solution$atom_values > 0.5
cat(sprintf("Cost:      %.2f for %d covered atoms (%.0f%% of the landscape)\n\n",
            solution$objective, sum(covered), 100 * mean(covered)))

chosen <- x$units[solution$selected_units, ]
cat("Planning units chosen per scale:\n")
for (b in block_sizes) {
  cat(sprintf("  %-13s %3d of %3d\n", scale_label(b),
              sum(chosen$block_size == b), sum(x$units$block_size == b)))
}

cat("\nTargets:\n")
report <- data.frame(
  feature = x$features$name,
  pattern = x$features$pattern,
  target = sprintf("%.2f", solution$features$target),
  held = sprintf("%.2f", solution$features$held),
  met = ifelse(solution$features$met, "yes", "NO")
)
print(report, row.names = FALSE, right = FALSE)
n_met <- sum(solution$features$met)
if (n_met == nrow(report)) {
  cat(sprintf("All %d targets met.\n\n", n_met))
} else {
  cat(sprintf("NOT ALL TARGETS MET: %d of %d.\n\n", n_met, nrow(report)))
}

# 5. Map: atom costs, features and the chosen units by scale.
plot(solution, file = map_file)

cat(sprintf("Map written to %s\n", normalizePath(map_file)))
