# Builds the multiscale atom min-set model of a small example and prints a
# summary of it.
suppressPackageStartupMessages({
  library(Matrix)
  library(Quorvel)
})
problem <- list(
  modelsense = "min", number_of_features = 2, number_of_planning_units = 3,
  number_of_zones = 1, A_i = c(0L, 0L, 0L, 1L, 1L), A_j = c(0L, 1L, 2L, 1L, 2L),
  A_x = c(1, 1, 1, 1, 1), obj = c(4, 5, 6), lb = rep(0, 3), ub = rep(1, 3),
  rhs = numeric(0), sense = character(0), vtype = rep("B", 3),
  row_ids = character(0), col_ids = rep("pu", 3), compressed_formulation = TRUE
)
amounts <- sparseMatrix(i = c(1, 2, 3, 4, 5, 2), j = c(1, 1, 1, 2, 2, 2),
                        x = c(1, 2, 1, 3, 1, 1), dims = c(6, 2))
model <- .Call("_Quorvel_rcpp_build_multiscale_atom_min_set_model", problem,
               list(value = c(3, 2), sense = c(">=", ">=")),
               c(1, 2, 1, 3, 2, 1),
               list(1L, c(1L, 2L), 2L, c(2L, 3L), 3L, integer(0)),
               as(amounts, "CsparseMatrix"))
cat(sprintf("rows: %d, columns: %d, entries: %d\n",
            length(model$rhs), length(model$obj), length(model$A_x)))
per_row <- table(factor(model$row_ids[model$A_i + 1L], levels = unique(model$row_ids)))
print(data.frame(row_label = names(per_row), entries = as.vector(per_row)), row.names = FALSE)
