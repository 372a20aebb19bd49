#ifndef QUORVEL_TYPES_H
#define QUORVEL_TYPES_H

// Types that the generated call entry needs to convert the arguments.
#include "guarded_coercion.h"
#include "list_argument.h"

#endif
