# Exact atom merging. In any plan an atom is covered exactly when one of its
# covering units is chosen, so atoms covered by the same set of units are
# always covered together: one atom carrying their summed cost and summed
# amounts stands for all of them, and the model keeps its optimum. On
# rasters with units at a few scales, most atoms share their set with many
# others.

# The cover sets of the atoms: for each atom its group (atoms with the same
# set of covering units share a group, numbered in order of first
# appearance), and for each group its units, sorted and without repeats.
# Each atom's units are sorted once by (atom, unit) in one radix sort, and
# the sets of each size by their units, so that the grouping is a few
# vectorised passes over the cover pairs.
atom_cover_groups <- function(cover_by_atom) {
  n <- length(cover_by_atom)
  sizes <- lengths(cover_by_atom)
  atom <- rep.int(seq_len(n), sizes)
  unit <- as.integer(unlist(cover_by_atom, use.names = FALSE))
  sorted <- order(atom, unit, method = "radix")
  atom <- atom[sorted]
  unit <- unit[sorted]
  if (length(unit) > 1L) {
    repeated <- c(FALSE, atom[-1L] == atom[-length(atom)] &
                    unit[-1L] == unit[-length(unit)])
    atom <- atom[!repeated]
    unit <- unit[!repeated]
  }
  sizes <- tabulate(atom, n)
  first <- cumsum(c(1L, sizes))[seq_len(n)]

  # Atoms with sets of the same size are sorted by their units, so equal
  # sets end up next to each other.
  group <- integer(n)
  groups <- 0L
  for (size in unique(sizes)) {
    members <- which(sizes == size)
    keys <- lapply(seq_len(size) - 1L, function(k) unit[first[members] + k])
    if (size == 0L) {
      order_in <- seq_along(members)
      starts <- c(TRUE, rep(FALSE, length(members) - 1L))
    } else {
      order_in <- do.call(order, c(keys, list(method = "radix")))
      starts <- c(TRUE, rep(FALSE, length(members) - 1L))
      for (key in keys) {
        key <- key[order_in]
        starts[-1L] <- starts[-1L] | key[-1L] != key[-length(key)]
      }
    }
    group[members[order_in]] <- groups + cumsum(starts)
    groups <- groups + sum(starts)
  }
  group <- match(group, unique(group))
  representative <- match(seq_len(max(c(group, 0L))), group)
  list(
    group = group,
    cover = lapply(representative, function(a) {
      unit[first[a] + seq_len(sizes[a]) - 1L]
    })
  )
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
