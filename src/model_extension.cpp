#include "model_extension.h"

#include "guarded_coercion.h"
#include "huge_pages.h"
#include "physical_memory.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using Index = std::uint64_t;

// Rows and columns are written back as R integers, so the extended model may
// use the indices 0 to 2^31 - 1 and no more.
constexpr Index kIndexLimit = Index{1} << 31;

bool is_numeric_vector(SEXP value) {
  switch (TYPEOF(value)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

// The planning units covering one atom as R integers. Integer vectors are
// read in place; anything else is converted (and refused) as an integer view.
// The view is made only for a conversion: even an empty view allocates an R
// vector and registers it for protection, which for a million atoms cost
// several times the rest of the atom rows.
class CoverValues {
 public:
  explicit CoverValues(SEXP value) {
    if (TYPEOF(value) == INTSXP) {
      begin_ = INTEGER(value);
      size_ = Rf_xlength(value);
    } else {
      converted_.emplace(
          Rcpp::Shield<SEXP>(guarded_coercion(value, INTSXP)));
      begin_ = converted_->begin();
      size_ = converted_->size();
    }
  }
  const int* begin() const { return begin_; }
  const int* end() const { return begin_ + size_; }

 private:
  std::optional<Rcpp::IntegerVector> converted_;
  const int* begin_ = nullptr;
  R_xlen_t size_ = 0;
};

// The covers are a million small R vectors scattered over the heap, and
// reading each one's header is a cache miss that the processor cannot
// foresee. Asking for the header a few atoms ahead overlaps those misses.
constexpr std::int64_t kPrefetchDistance = 16;

void prefetch_cover(const Rcpp::List& covers, std::int64_t a,
                    std::int64_t atoms) {
#if defined(__GNUC__)
  if (a + kPrefetchDistance < atoms) {
    const char* header = reinterpret_cast<const char*>(
        VECTOR_ELT(covers, static_cast<R_xlen_t>(a + kPrefetchDistance)));
    __builtin_prefetch(header);
    __builtin_prefetch(header + 64);  // the first values follow the header
  }
#else
  (void)covers;
  (void)a;
  (void)atoms;
#endif
}

// Sizes of the extended model, known before anything is appended, so that
// every array is allocated once and an impossible model is refused at once.
struct ExtendedSizes {
  Index rows_after_fill = 0;
  Index base_columns = 0;  // u
  Index rows = 0;
  Index added_triplets = 0;
};

// Working record plus result, per row, column and triplet: a double and two
// strings in the record and their R counterparts (a double and two string
// pointers), and so on. Rows added by the fill also carry their label on the
// heap. Within the index limits a model can still need more memory than the
// machine has; it is refused here, before any array grows, instead of the
// process being killed for lack of memory halfway through.
bool exceeds_physical_memory(const MultiscaleModel& record,
                             const ExtendedSizes& sizes, Index atoms) {
  const Index budget = physical_memory_bytes();
  if (budget == 0) return false;
  constexpr long double kText = sizeof(std::string);
  constexpr long double kRowBytes = 8.0L + 2.0L * kText + 8.0L + 2.0L * 8.0L;
  constexpr long double kFilledRowBytes = 32.0L;
  constexpr long double kColumnBytes =
      3.0L * 8.0L + 2.0L * kText + 3.0L * 8.0L + 2.0L * 8.0L;
  constexpr long double kTripletBytes = 3.0L * 8.0L + 4.0L + 4.0L + 8.0L;
  const long double filled_rows = static_cast<long double>(
      sizes.rows_after_fill - std::min<Index>(sizes.rows_after_fill,
                                              record.rhs.size()));
  const long double bytes =
      kRowBytes * sizes.rows + kFilledRowBytes * filled_rows +
      kColumnBytes * (sizes.base_columns + atoms) +
      kTripletBytes * (record.A_i.size() + sizes.added_triplets);
  return bytes > static_cast<long double>(budget);
}

ExtendedSizes extended_sizes(const MultiscaleModel& record,
                             const AtomInputs& inputs) {
  ExtendedSizes sizes;
  sizes.rows_after_fill = record.rhs.size();
  if (!record.A_i.empty()) {
    const Index fill_to =
        *std::max_element(record.A_i.begin(), record.A_i.end()) + 1;
    sizes.rows_after_fill = std::max(sizes.rows_after_fill, fill_to);
  }
  sizes.base_columns = std::max<Index>(
      {record.obj.size(), record.lb.size(), record.number_of_planning_units,
       record.ub.size(), record.vtype.size(), record.col_ids.size()});

  const Index atoms = static_cast<Index>(inputs.atom_count);
  Index cover_values = 0;
  for (std::int64_t a = 0; a < inputs.atom_count; ++a) {
    prefetch_cover(inputs.cover_by_atom, a, inputs.atom_count);
    SEXP cover = VECTOR_ELT(inputs.cover_by_atom, a);
    // Other types are refused when their atom's turn comes.
    if (is_numeric_vector(cover)) cover_values += Rf_xlength(cover);
  }
  Index feature_entries = 0;
  const int* p = inputs.column_pointer.begin();
  for (std::int64_t j = 0; j < inputs.feature_count; ++j) {
    if (p[j] < p[j + 1]) feature_entries += static_cast<Index>(p[j + 1] - p[j]);
  }
  sizes.rows = sizes.rows_after_fill + atoms + cover_values +
               static_cast<Index>(inputs.feature_count);
  sizes.added_triplets = atoms + 3 * cover_values + feature_entries + 2;

  if (sizes.rows > kIndexLimit) {
    Rcpp::stop(
        "The multiscale model would need row indices beyond 2147483647.");
  }
  if (sizes.base_columns > kIndexLimit ||
      sizes.base_columns + atoms > kIndexLimit) {
    Rcpp::stop(
        "The multiscale model would need column indices beyond 2147483647.");
  }
  if (exceeds_physical_memory(record, sizes, atoms)) {
    Rcpp::stop(
        "The multiscale model would need more memory than this machine has.");
  }
  return sizes;
}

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
  record.sense.insert(record.sense.end(), fill, std::string(">="));
  record.row_ids.insert(record.row_ids.end(), fill,
                        std::string("neutral_rij_target"));
}

// Step 2: every column array gets u elements; base columns carry no cost.
void fill_columns(MultiscaleModel& record, Index u) {
  record.obj.resize(u, 0.0);
  record.lb.resize(u, 0.0);
  record.ub.resize(u, 1.0);
  record.vtype.resize(u, std::string("B"));
  record.col_ids.resize(u, std::string("pu"));
  std::fill(record.obj.begin(), record.obj.end(), 0.0);
}

// Step 3: one continuous [0, 1] column per atom, carrying its cost.
void append_atom_columns(MultiscaleModel& record, const AtomInputs& inputs) {
  const std::size_t n = static_cast<std::size_t>(inputs.atom_count);
  record.obj.insert(record.obj.end(), inputs.atom_costs.begin(),
                    inputs.atom_costs.end());
  record.lb.insert(record.lb.end(), n, 0.0);
  record.ub.insert(record.ub.end(), n, 1.0);
  record.vtype.insert(record.vtype.end(), n, std::string("C"));
  record.col_ids.insert(record.col_ids.end(), n, std::string("ms_atom"));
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
Index append_atom_rows(MultiscaleModel& record, const AtomInputs& inputs,
                       Index u) {
  const std::string less_equal("<=");
  const std::string upper("ms_atom_upper");
  const std::string lower("ms_atom_lower");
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
  return row;
}

// Step 5: one target row per feature column over the atom columns. Zero
// amounts are skipped; NaN is not zero and is kept.
Index append_feature_rows(MultiscaleModel& record, const AtomInputs& inputs,
                          Index u, Index row) {
  const std::string feature_target("ms_feature_target");
  TripletWriter triplets(record);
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
      }
    }
    record.sense.emplace_back(CHAR(STRING_ELT(inputs.target_sense, j)));
    record.rhs.push_back(inputs.target_value[j]);
    record.row_ids.push_back(feature_target);
    ++row;
  }
  return row;
}

}  // namespace

void extend_to_multiscale_model(MultiscaleModel& record,
                                const AtomInputs& inputs) {
  const ExtendedSizes sizes = extended_sizes(record, inputs);
  const Index new_rows = sizes.rows - record.rhs.size();
  reserve_more(record.rhs, new_rows);
  reserve_more(record.sense, new_rows);
  reserve_more(record.row_ids, new_rows);
  reserve_more(record.A_i, sizes.added_triplets);
  reserve_more(record.A_j, sizes.added_triplets);
  reserve_more(record.A_x, sizes.added_triplets);
  const Index columns = sizes.base_columns + inputs.atom_count;
  reserve_to(record.obj, columns);
  reserve_to(record.lb, columns);
  reserve_to(record.ub, columns);
  reserve_to(record.vtype, columns);
  reserve_to(record.col_ids, columns);

  fill_rows(record, sizes);
  fill_columns(record, sizes.base_columns);
  append_atom_columns(record, inputs);
  Index row = append_atom_rows(record, inputs, sizes.base_columns);
  row = append_feature_rows(record, inputs, sizes.base_columns, row);
  record.modelsense = "min";
  if (row != 0 && !record.obj.empty()) {
    TripletWriter triplets(record);
    triplets.append(0, 0, 0.0);
    triplets.append(row - 1, 0, 0.0);
  }
}
