#ifndef QUORVEL_COVER_GROUPS_H
#define QUORVEL_COVER_GROUPS_H

#include <Rcpp.h>

// The atoms grouped by their cover sets: atoms covered by the same set of
// units (in any order, with or without repeats) share a group. Returns a
// list with `group` (one 1-based group per atom, groups numbered in order
// of their first atom) and `cover` (per group, its units sorted and without
// repeats). The covers must have been checked (whole numbers, no NA).
Rcpp::List rcpp_atom_cover_groups(const Rcpp::List& cover_by_atom);

#endif
