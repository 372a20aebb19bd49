#ifndef QUORVEL_MODEL_EXTENSION_H
#define QUORVEL_MODEL_EXTENSION_H

#include "atom_inputs.h"
#include "multiscale_model.h"

// Extends a validated base problem, in place, into the multiscale atom
// min-set model: row fill, column fill, atom columns, atom rows, feature
// target rows, sense "min" and the anchor entries, in that order, and checks
// that the rows and triplets written are those counted ahead (see
// extended_sizes.h). Cover values and matrix row indices are tested as they
// are used.
void extend_to_multiscale_model(MultiscaleModel& record,
                                const AtomInputs& inputs);

#endif
