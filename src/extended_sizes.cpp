/*
 * Works out how large the model will be before it grows, and afterwards confirms that it came out
 * that way. extended_sizes() derives rows, columns and triplets from the base record and the
 * validated inputs, then applies the index and memory limits. The extension reserves its arrays
 * from those numbers, and check_extended_sizes() compares them with two array_lengths() snapshots.
 * A change to what the extension writes therefore needs a matching change in the counts.
 */
#include "extended_sizes.h"

#include <algorithm>
#include <cstdint>

#include "cover_values.h"
#include "guarded_coercion.h"
#include "memory_estimate.h"

ExtendedSizes extended_sizes(const MultiscaleModel& record,
                             const AtomInputs& inputs) {
  ExtendedSizes sizes;
  sizes.rows_after_fill = record.rhs.size();
  if (!record.A_i.empty()) {
    // Indices are 0-based: with 5 right-hand sides and a largest A_i of 7, the model needs 8 rows,
    // so 3 get filled in.
    const Index fill_to =
        *std::max_element(record.A_i.begin(), record.A_i.end()) + 1;
    sizes.rows_after_fill = std::max(sizes.rows_after_fill, fill_to);
  }
  sizes.base_columns = std::max<Index>(
      {record.obj.size(), record.lb.size(), record.number_of_planning_units,
       record.ub.size(), record.vtype.size(), record.col_ids.size()});

  const Index atoms = static_cast<Index>(inputs.atom_count);
  // An atom with 2 cover values adds 3 rows (one upper, two lower) and 1 + 3 * 2 = 7 triplets.
  Index cover_values = 0;
  for (std::int64_t a = 0; a < inputs.atom_count; ++a) {
    prefetch_cover(inputs.cover_by_atom, a, inputs.atom_count);
    SEXP cover = VECTOR_ELT(inputs.cover_by_atom, a);
    // Other types are refused when their atom's turn comes.
    if (is_number_vector(cover)) cover_values += Rf_xlength(cover);
  }
  Index feature_entries = 0;
  const int* p = inputs.column_pointer.begin();
  for (std::int64_t j = 0; j < inputs.feature_count; ++j) {
    // Validation has refused negative starts for such columns, so this int difference cannot
    // overflow.
    if (p[j] < p[j + 1]) feature_entries += static_cast<Index>(p[j + 1] - p[j]);
  }
  // Per atom an upper row, and per cover value a lower row; per feature a
  // target row.
  sizes.rows = sizes.rows_after_fill + atoms + cover_values +
               static_cast<Index>(inputs.feature_count);
  // Per atom its own entry in the upper row; per cover value one entry in
  // the upper row and two in its lower row.
  sizes.added_triplets =
      atoms + 3 * cover_values + feature_entries + kAnchorTriplets;

  if (sizes.rows > kIndexLimit) {
    Rcpp::stop("The multiscale model would need row indices beyond %d.",
               kLargestIndex);
  }
  // The base count is tested alone first, because the unsigned sum could wrap round to a small
  // value.
  if (sizes.base_columns > kIndexLimit ||
      sizes.base_columns + atoms > kIndexLimit) {
    Rcpp::stop("The multiscale model would need column indices beyond %d.",
               kLargestIndex);
  }
  if (exceeds_physical_memory(record, sizes, atoms)) {
    Rcpp::stop(
        "The multiscale model would need more memory than this machine has.");
  }
  return sizes;
}

ArrayLengths array_lengths(const MultiscaleModel& record) {
  return {record.rhs.size(), record.obj.size(), record.A_i.size(),
          record.A_j.size(), record.A_x.size()};
}

void check_extended_sizes(const ArrayLengths& before,
                          const ArrayLengths& after,
                          const ExtendedSizes& sizes, Index atoms,
                          Index triplets_left_out) {
  // Three zero amounts lower the expected count by 3; a model without anchors lowers it by 2.
  const Index triplets = sizes.added_triplets - triplets_left_out;
  const bool as_counted =
      after.rows == sizes.rows &&
      after.columns == sizes.base_columns + atoms &&
      after.triplet_rows - before.triplet_rows == triplets &&
      after.triplet_columns - before.triplet_columns == triplets &&
      after.triplet_values - before.triplet_values == triplets;
  if (!as_counted) {
    Rcpp::stop(
        "Internal error in the multiscale model: %d rows, %d columns and %d "
        "triplets were written where %d, %d and %d were counted.",
        after.rows, after.columns, after.triplet_rows - before.triplet_rows,
        sizes.rows, sizes.base_columns + atoms, triplets);
  }
}
