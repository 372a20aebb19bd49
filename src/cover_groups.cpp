/*
 * Groups atoms whose covers hold the same set of units, numbering the groups from 1 in order of
 * first appearance. Each cover is copied into one flat array, sorted and stripped of repeats, so
 * that equal sets become equal runs, and then hashed. A hash map keyed by atom index finds an
 * earlier equal run; its hash and equality functions read the flat arrays by reference, so these
 * must outlive the map and stay unchanged.
 */
#include "cover_groups.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cover_values.h"

namespace {

// Every atom's cover, sorted and without repeats, one after another:
// atom a's units are units[start[a]] up to units[start[a + 1]].
struct SortedCovers {
  std::vector<int> units;
  std::vector<std::size_t> start;
  std::vector<std::uint64_t> hash;
};

std::uint64_t mixed(std::uint64_t value) {
  // splitmix64's finaliser: neighbouring unit numbers spread over the
  // whole range, so sets of close units do not collide.
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

SortedCovers sorted_covers(const Rcpp::List& cover_by_atom) {
  const R_xlen_t atoms = cover_by_atom.size();
  SortedCovers covers;
  covers.start.reserve(static_cast<std::size_t>(atoms) + 1);
  covers.hash.reserve(static_cast<std::size_t>(atoms));
  // The leading 0 gives `start` one element more than there are atoms, so start[a + 1] is valid
  // for the last atom too.
  covers.start.push_back(0);
  for (R_xlen_t a = 0; a < atoms; ++a) {
    prefetch_cover(cover_by_atom, a, atoms);
    const CoverValues cover(VECTOR_ELT(cover_by_atom, a));
    const std::size_t first = covers.units.size();
    covers.units.insert(covers.units.end(), cover.begin(), cover.end());
    // Taken only after the insert, which may reallocate `units` and invalidate earlier iterators;
    // `first` is an index for that reason.
    auto begin = covers.units.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(begin, covers.units.end());
    covers.units.erase(std::unique(begin, covers.units.end()),
                       covers.units.end());
    // Seeded with the count after repeats are gone. The chain below depends on order, so equal
    // sets hash alike only because the units are sorted.
    std::uint64_t hash = mixed(covers.units.size() - first);
    for (std::size_t k = first; k < covers.units.size(); ++k) {
      hash = mixed(hash ^ static_cast<std::uint32_t>(covers.units[k]));
    }
    covers.start.push_back(covers.units.size());
    covers.hash.push_back(hash);
  }
  return covers;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List rcpp_atom_cover_groups(const Rcpp::List& cover_by_atom) {
  const SortedCovers covers = sorted_covers(cover_by_atom);
  const std::size_t atoms = covers.hash.size();
  auto hash_of = [&covers](std::size_t atom) {
    return static_cast<std::size_t>(covers.hash[atom]);
  };
  // Compares the units themselves, so two different covers with the same hash still get separate
  // groups. Two empty covers are equal.
  auto same_cover = [&covers](std::size_t a, std::size_t b) {
    const auto first_a = covers.units.begin() +
                         static_cast<std::ptrdiff_t>(covers.start[a]);
    const auto last_a = covers.units.begin() +
                        static_cast<std::ptrdiff_t>(covers.start[a + 1]);
    const auto first_b = covers.units.begin() +
                         static_cast<std::ptrdiff_t>(covers.start[b]);
    const auto last_b = covers.units.begin() +
                        static_cast<std::ptrdiff_t>(covers.start[b + 1]);
    return std::equal(first_a, last_a, first_b, last_b);
  };
  // Keyed by the group's first atom, whose cover stands for the group's.
  std::unordered_map<std::size_t, int, decltype(hash_of),
                     decltype(same_cover)>
      groups(atoms, hash_of, same_cover);
  Rcpp::IntegerVector group(static_cast<R_xlen_t>(atoms));
  std::vector<std::size_t> representative;
  for (std::size_t a = 0; a < atoms; ++a) {
    // An equal cover already in the map leaves it unchanged and yields the earlier number: covers
    // {3, 1}, {2}, {1, 3, 3} give groups 1, 2, 1.
    const auto found = groups.emplace(
        a, static_cast<int>(representative.size()) + 1);
    if (found.second) representative.push_back(a);
    group[static_cast<R_xlen_t>(a)] = found.first->second;
  }
  Rcpp::List cover(static_cast<R_xlen_t>(representative.size()));
  for (std::size_t g = 0; g < representative.size(); ++g) {
    const std::size_t a = representative[g];
    cover[static_cast<R_xlen_t>(g)] = Rcpp::IntegerVector(
        covers.units.begin() + static_cast<std::ptrdiff_t>(covers.start[a]),
        covers.units.begin() +
            static_cast<std::ptrdiff_t>(covers.start[a + 1]));
  }
  return Rcpp::List::create(Rcpp::Named("group") = group,
                            Rcpp::Named("cover") = cover);
}
