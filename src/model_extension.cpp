#include "model_extension.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "cover_values.h"
#include "extended_sizes.h"
#include "huge_pages.h"
#include "index_limit.h"
#include "model_labels.h"

namespace {

template <typename Array>
void reserve_to(Array& array, Index size) {
  array.reserve(size);
  advise_huge_pages(array.data(),
                    array.capacity() * sizeof(typename Array::value_type));
}

template <typename Array>
void reserve_more(Array& array, Index more) {
  reserve_to(array, array.size() + more);
}

// Every array grows once, to the size counted ahead.
void reserve_extended(MultiscaleModel& record, const ExtendedSizes& sizes,
                      Index atoms) {
  const Index new_rows = sizes.rows - record.rhs.size();
  reserve_more(record.rhs, new_rows);
  reserve_more(record.sense, new_rows);
  reserve_more(record.row_ids, new_rows);
  reserve_more(record.A_i, sizes.added_triplets);
  reserve_more(record.A_j, sizes.added_triplets);
  reserve_more(record.A_x, sizes.added_triplets);
  const Index columns = sizes.base_columns + atoms;
  reserve_to(record.obj, columns);
  reserve_to(record.lb, columns);
  reserve_to(record.ub, columns);
  reserve_to(record.vtype, columns);
  reserve_to(record.col_ids, columns);
}

class TripletWriter {
 public:
  explicit TripletWriter(MultiscaleModel& record) : record_(record) {}
  void append(Index row, Index column, double value) {
    record_.A_i.push_back(row);
    record_.A_j.push_back(column);
    record_.A_x.push_back(value);
  }

 private:
  MultiscaleModel& record_;
};

// Step 1: rows that the base triplets refer to but that have no right-hand
// side yet become neutral ">= 0" rows.
void fill_rows(MultiscaleModel& record, const ExtendedSizes& sizes) {
  if (record.rhs.size() >= sizes.rows_after_fill) return;
  const Index fill = sizes.rows_after_fill - record.rhs.size();
  record.rhs.insert(record.rhs.end(), fill, 0.0);
  record.sense.insert(record.sense.end(), fill,
                      std::string(labels::kGreaterEqual));
  record.row_ids.insert(record.row_ids.end(), fill,
                        std::string(labels::kNeutralRow));
}

// Step 2: every column array gets u elements; base columns carry no cost.
void fill_columns(MultiscaleModel& record, Index u) {
  record.obj.resize(u, 0.0);
  record.lb.resize(u, 0.0);
  record.ub.resize(u, 1.0);
  record.vtype.resize(u, std::string(labels::kBinary));
  record.col_ids.resize(u, std::string(labels::kPlanningUnit));
  std::fill(record.obj.begin(), record.obj.end(), 0.0);
}

// Step 3: one continuous [0, 1] column per atom, carrying its cost.
void append_atom_columns(MultiscaleModel& record, const AtomInputs& inputs) {
  const std::size_t n = static_cast<std::size_t>(inputs.atom_count);
  record.obj.insert(record.obj.end(), inputs.atom_costs.begin(),
                    inputs.atom_costs.end());
  record.lb.insert(record.lb.end(), n, 0.0);
  record.ub.insert(record.ub.end(), n, 1.0);
  record.vtype.insert(record.vtype.end(), n,
                      std::string(labels::kContinuous));
  record.col_ids.insert(record.col_ids.end(), n, std::string(labels::kAtom));
}

void check_cover_value(int value, Index planning_units) {
  if (value == NA_INTEGER || value <= 0) {
    Rcpp::stop("Invalid planning-unit index in cover_by_atom.");
  }
  if (static_cast<Index>(value) - 1 >= planning_units) {
    Rcpp::stop("cover_by_atom contains out-of-range planning-unit index.");
  }
}

// Step 4: per atom, x_a <= sum of its covering units, then x_a >= each unit.
void append_atom_rows(MultiscaleModel& record, const AtomInputs& inputs,
                      Index u) {
  const std::string less_equal(labels::kLessEqual);
  const std::string upper(labels::kAtomUpper);
  const std::string lower(labels::kAtomLower);
  TripletWriter triplets(record);
  Index row = record.rhs.size();
  for (std::int64_t a = 0; a < inputs.atom_count; ++a) {
    const Index column = u + static_cast<Index>(a);
    prefetch_cover(inputs.cover_by_atom, a, inputs.atom_count);
    const CoverValues cover(VECTOR_ELT(inputs.cover_by_atom, a));

    triplets.append(row, column, 1.0);
    for (const int value : cover) {
      check_cover_value(value, record.number_of_planning_units);
      triplets.append(row, static_cast<Index>(value) - 1, -1.0);
    }
    record.sense.push_back(less_equal);
    record.rhs.push_back(0.0);
    record.row_ids.push_back(upper);
    ++row;

    // The values were all tested above, so these rows cannot fail.
    for (const int value : cover) {
      triplets.append(row, static_cast<Index>(value) - 1, 1.0);
      triplets.append(row, column, -1.0);
      record.sense.push_back(less_equal);
      record.rhs.push_back(0.0);
      record.row_ids.push_back(lower);
      ++row;
    }
  }
}

// Step 5: one target row per feature column over the atom columns. Zero
// amounts are skipped; NaN is not zero and is kept. Returns the number of
// zero amounts skipped.
Index append_feature_rows(MultiscaleModel& record, const AtomInputs& inputs,
                          Index u) {
  const std::string feature_target(labels::kFeatureTarget);
  TripletWriter triplets(record);
  Index row = record.rhs.size();
  Index zero_amounts = 0;
  const int* p = inputs.column_pointer.begin();
  const int* atom = inputs.row_index.begin();
  const double* amount = inputs.amount.begin();
  for (std::int64_t j = 0; j < inputs.feature_count; ++j) {
    for (int t = p[j]; t < p[j + 1]; ++t) {
      const int r = atom[t];
      if (r < 0) Rcpp::stop("Invalid negative row index in sparse matrix.");
      if (r >= inputs.atom_count) {
        Rcpp::stop("Sparse matrix row index exceeds number of atoms.");
      }
      if (amount[t] != 0.0) {
        triplets.append(row, u + static_cast<Index>(r), amount[t]);
      } else {
        ++zero_amounts;
      }
    }
    record.sense.emplace_back(CHAR(STRING_ELT(inputs.target_sense, j)));
    record.rhs.push_back(inputs.target_value[j]);
    record.row_ids.push_back(feature_target);
    ++row;
  }
  return zero_amounts;
}

// Step 6: the model is a minimisation.
void set_min_sense(MultiscaleModel& record) {
  record.modelsense = std::string(labels::kMinimise);
}

// Step 7: zero entries in column 0 of the first and the last row, where
// the model has a row and a column. Returns the number of entries written.
Index append_anchors(MultiscaleModel& record) {
  const Index rows = record.rhs.size();
  if (rows == 0 || record.obj.empty()) return 0;
  TripletWriter triplets(record);
  triplets.append(0, 0, 0.0);
  triplets.append(rows - 1, 0, 0.0);
  return kAnchorTriplets;
}

}  // namespace

void extend_to_multiscale_model(MultiscaleModel& record,
                                const AtomInputs& inputs) {
  const Index atoms = static_cast<Index>(inputs.atom_count);
  const ExtendedSizes sizes = extended_sizes(record, inputs);
  reserve_extended(record, sizes, atoms);
  const ArrayLengths before = array_lengths(record);

  fill_rows(record, sizes);
  fill_columns(record, sizes.base_columns);
  append_atom_columns(record, inputs);
  append_atom_rows(record, inputs, sizes.base_columns);
  const Index zero_amounts =
      append_feature_rows(record, inputs, sizes.base_columns);
  set_min_sense(record);
  const Index anchors = append_anchors(record);

  check_extended_sizes(before, array_lengths(record), sizes, atoms,
                       zero_amounts + (kAnchorTriplets - anchors));
}
