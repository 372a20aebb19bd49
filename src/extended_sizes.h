#ifndef QUORVEL_EXTENDED_SIZES_H
#define QUORVEL_EXTENDED_SIZES_H

#include "atom_inputs.h"
#include "index_limit.h"
#include "multiscale_model.h"

// Sizes of the extended model, known before anything is appended, so that
// every array is allocated once and an impossible model is refused at once.
struct ExtendedSizes {
  Index rows_after_fill = 0;  // base rows, filled up to the base triplets'
  Index base_columns = 0;     // u: the longest column array or count
  Index rows = 0;             // every row of the extended model
  // Triplets the steps append: one per atom and three per cover value in
  // the atom rows, one per stored amount in the feature rows and the
  // anchors. Zero amounts are found, and left out, only as they are read;
  // a model without rows or columns has no anchors.
  Index added_triplets = 0;
};

// The extension ends with two anchor entries.
constexpr Index kAnchorTriplets = 2;

// Counts the extended model's rows, columns and triplets, and refuses a
// model whose indices an R integer cannot hold or that would need more
// memory than the machine has.
ExtendedSizes extended_sizes(const MultiscaleModel& record,
                             const AtomInputs& inputs);

// The lengths of the arrays the extension appends to, taken before and
// after it.
struct ArrayLengths {
  Index rows;
  Index columns;
  Index triplet_rows;
  Index triplet_columns;
  Index triplet_values;
};

ArrayLengths array_lengths(const MultiscaleModel& record);

// The arrays are sized by these counts, made apart from the steps that
// write them. Should the two ever disagree, the model is refused (an
// internal error) rather than returned with rows or entries missing: the
// extension must have written every row and column counted, and every
// triplet counted but those it left out (zero amounts, and the anchors of
// a model without rows or columns).
void check_extended_sizes(const ArrayLengths& before,
                          const ArrayLengths& after,
                          const ExtendedSizes& sizes, Index atoms,
                          Index triplets_left_out);

#endif
