# Exact atom merging. In any plan an atom is covered exactly when one of its
# covering units is chosen, so atoms covered by the same set of units are
# always covered together: one atom carrying their summed cost and summed
# amounts stands for all of them, and the model keeps its optimum. On
# rasters with units at a few scales, most atoms share their set with many
# others.

# The cover sets of the atoms: for each atom its group (atoms with the same
# set of covering units share a group, numbered in order of first
# appearance), and for each group its units, sorted and without repeats.
# The grouping is a hash of each atom's sorted cover, in compiled code: on
# a million atoms it takes a small share of a second, where sorting the
# covers in R took seconds under load, all of it before the time limit
# could stop anything.
atom_cover_groups <- function(cover_by_atom) {
  rcpp_atom_cover_groups(cover_by_atom)
}

# The five inputs with equivalent atoms merged, and the group of each
# original atom, to map a plan back: atom a of the original inputs is
# covered exactly when merged atom group[a] is.
merge_atoms <- function(atom_costs, cover_by_atom, feature_atom_matrix) {
  groups <- atom_cover_groups(cover_by_atom)
  count <- length(groups$cover)
  n <- length(atom_costs)
  summing <- Matrix::sparseMatrix(i = groups$group, j = seq_len(n), x = 1,
                                  dims = c(count, n))
  amounts <- summing %*% feature_atom_matrix
  amounts <- methods::as(methods::as(amounts, "generalMatrix"),
                         "CsparseMatrix")
  list(
    atom_costs = as.numeric(summing %*% atom_costs),
    cover_by_atom = groups$cover,
    feature_atom_matrix = Matrix::drop0(amounts),
    group = groups$group
  )
}
