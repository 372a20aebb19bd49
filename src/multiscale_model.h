#ifndef QUORVEL_MULTISCALE_MODEL_H
#define QUORVEL_MULTISCALE_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

// In-memory copy of an optimization problem list. It owns all of its data
// and refers to no R object, so nothing in it depends on R's garbage
// collector. Row and column indices are 0-based.
struct MultiscaleModel {
  std::string modelsense;
  std::uint64_t number_of_features = 0;
  std::uint64_t number_of_planning_units = 0;
  std::uint64_t number_of_zones = 0;
  std::vector<std::uint64_t> A_i;
  std::vector<std::uint64_t> A_j;
  std::vector<double> A_x;
  std::vector<double> obj;
  std::vector<double> lb;
  std::vector<double> ub;
  std::vector<double> rhs;
  std::vector<std::string> sense;
  std::vector<std::string> vtype;
  std::vector<std::string> row_ids;
  std::vector<std::string> col_ids;
  bool compressed_formulation = false;
};

#endif
