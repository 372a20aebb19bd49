#ifndef QUORVEL_MEMORY_ESTIMATE_H
#define QUORVEL_MEMORY_ESTIMATE_H

#include "extended_sizes.h"
#include "index_limit.h"
#include "multiscale_model.h"

// Whether building the model would need more memory than the machine has:
// the working record at its extended size plus the result's R vectors.
// False where the machine's memory cannot be told.
bool exceeds_physical_memory(const MultiscaleModel& record,
                             const ExtendedSizes& sizes, Index atoms);

#endif
