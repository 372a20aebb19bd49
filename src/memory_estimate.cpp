#include "memory_estimate.h"

#include <Rcpp.h>

#include <algorithm>
#include <cstddef>

#include "model_labels.h"
#include "physical_memory.h"

namespace {

using Record = MultiscaleModel;

// Bytes of one element of a record array.
template <typename Array>
constexpr long double kElementBytes = sizeof(typename Array::value_type);

// Bytes of one element of the result's R vectors: a double, an integer
// (A_i and A_j) and a pointer to the cached text of a character element.
constexpr long double kRealBytes = sizeof(double);
constexpr long double kIntegerBytes = sizeof(int);
constexpr long double kTextPointerBytes = sizeof(SEXP);

// Per row: rhs, sense and row_ids, in the record and in the result.
constexpr long double kRecordRowBytes =
    kElementBytes<decltype(Record::rhs)> +
    kElementBytes<decltype(Record::sense)> +
    kElementBytes<decltype(Record::row_ids)>;
constexpr long double kResultRowBytes =
    kRealBytes + 2.0L * kTextPointerBytes;

// Per column: obj, lb, ub, vtype and col_ids.
constexpr long double kRecordColumnBytes =
    kElementBytes<decltype(Record::obj)> +
    kElementBytes<decltype(Record::lb)> +
    kElementBytes<decltype(Record::ub)> +
    kElementBytes<decltype(Record::vtype)> +
    kElementBytes<decltype(Record::col_ids)>;
constexpr long double kResultColumnBytes =
    3.0L * kRealBytes + 2.0L * kTextPointerBytes;

// Per triplet: A_i, A_j and A_x.
constexpr long double kRecordTripletBytes =
    kElementBytes<decltype(Record::A_i)> +
    kElementBytes<decltype(Record::A_j)> +
    kElementBytes<decltype(Record::A_x)>;
constexpr long double kResultTripletBytes = 2.0L * kIntegerBytes + kRealBytes;

// A text too long to be kept inside its std::string takes a heap block: the
// text and its terminating zero behind the allocator's header, rounded up
// to the allocator's alignment.
constexpr std::size_t heap_text_bytes(std::size_t length) {
  constexpr std::size_t kHeader = sizeof(std::size_t);
  constexpr std::size_t kAlignment = alignof(std::max_align_t);
  const std::size_t blocks =
      (length + 1 + kHeader + kAlignment - 1) / kAlignment;
  return blocks * kAlignment;
}

// A row added by the fill also carries its label's text on the heap.
constexpr long double kFilledRowLabelBytes =
    heap_text_bytes(labels::kNeutralRow.size());

constexpr long double kRowBytes = kRecordRowBytes + kResultRowBytes;
constexpr long double kColumnBytes = kRecordColumnBytes + kResultColumnBytes;
constexpr long double kTripletBytes =
    kRecordTripletBytes + kResultTripletBytes;

}  // namespace

// Within the index limits a model can still need more memory than the
// machine has; it is refused before any array grows, instead of the process
// being killed for lack of memory halfway through.
bool exceeds_physical_memory(const MultiscaleModel& record,
                             const ExtendedSizes& sizes, Index atoms) {
  const Index budget = physical_memory_bytes();
  if (budget == 0) return false;
  const long double filled_rows = static_cast<long double>(
      sizes.rows_after_fill - std::min<Index>(sizes.rows_after_fill,
                                              record.rhs.size()));
  const long double bytes =
      kRowBytes * sizes.rows + kFilledRowLabelBytes * filled_rows +
      kColumnBytes * (sizes.base_columns + atoms) +
      kTripletBytes * (record.A_i.size() + sizes.added_triplets);
  return bytes > static_cast<long double>(budget);
}
