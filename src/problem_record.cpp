#include "problem_record.h"

#include <cmath>
#include <type_traits>
#include <utility>

#include "guarded_coercion.h"
#include "index_limit.h"
#include "list_element.h"
#include "result_vectors.h"

namespace {

// 2^64: doubles at or above it have no unsigned 64-bit counterpart.
constexpr double kUint64Limit = 18446744073709551616.0;

// The program's elements, in field order.
constexpr const char* kProgramElements[] = {
    "modelsense", "number_of_features", "number_of_planning_units",
    "number_of_zones", "A_i", "A_j", "A_x", "obj", "lb", "ub", "rhs", "sense",
    "vtype", "row_ids", "col_ids", "compressed_formulation"};

// The element converted as the views convert it, with the host's coercion
// guarded (see guarded_coercion.h). Protected until the caller's full
// expression ends.
Rcpp::Shield<SEXP> coerced_element(const Rcpp::List& list, const char* name,
                                   SEXPTYPE target) {
  return Rcpp::Shield<SEXP>(guarded_coercion(element(list, name), target));
}

// Counts are whole numbers; a fraction is dropped (2.7 reads as 2). Missing,
// infinite and negative counts are refused: they would otherwise wrap into
// huge unsigned values that later drive the column fill.
std::uint64_t read_count(const Rcpp::List& problem, const char* name) {
  const double value =
      Rcpp::as<double>(coerced_element(problem, name, REALSXP));
  const double whole = std::trunc(value);
  if (!(whole >= 0.0 && whole < kUint64Limit)) {
    Rcpp::stop("%s must be a non-negative finite number.", name);
  }
  return static_cast<std::uint64_t>(whole);
}

template <typename Value>
std::vector<std::uint64_t> truncated_indices(const Value* values,
                                             R_xlen_t length,
                                             const char* name) {
  std::vector<std::uint64_t> out(static_cast<std::size_t>(length));
  for (R_xlen_t k = 0; k < length; ++k) {
    double whole;
    if constexpr (std::is_same<Value, int>::value) {
      // Integer NA coerces to a double NA, so it is refused like one.
      whole = values[k] == NA_INTEGER ? NA_REAL : static_cast<double>(values[k]);
    } else {
      whole = std::trunc(values[k]);
    }
    if (!(whole >= 0.0 && whole <= static_cast<double>(kLargestIndex))) {
      Rcpp::stop(
          "%s must hold non-negative finite indices no greater than %d.",
          name, kLargestIndex);
    }
    out[static_cast<std::size_t>(k)] = static_cast<std::uint64_t>(whole);
  }
  return out;
}

// Triplet indices are written back as R integers, so values that an R
// integer cannot hold, and values that are not non-negative numbers, are
// refused here instead of being wrapped.
std::vector<std::uint64_t> read_indices(const Rcpp::List& problem,
                                        const char* name) {
  SEXP value = element(problem, name);
  if (TYPEOF(value) == INTSXP) {
    return truncated_indices(INTEGER(value), Rf_xlength(value), name);
  }
  const Rcpp::NumericVector doubles(
      Rcpp::Shield<SEXP>(guarded_coercion(value, REALSXP)));
  return truncated_indices(REAL(doubles), doubles.size(), name);
}

std::vector<double> read_doubles(const Rcpp::List& problem, const char* name) {
  return Rcpp::as<std::vector<double>>(
      coerced_element(problem, name, REALSXP));
}

std::vector<std::string> read_strings(const Rcpp::List& problem,
                                      const char* name) {
  return Rcpp::as<std::vector<std::string>>(element(problem, name));
}

// Replaces the first element called `name` in `result`, which is protected
// by its owner, with a freshly made vector.
void set_element(SEXP result, const char* name, SEXP value) {
  Rcpp::Shield<SEXP> held(value);
  const Rcpp::List view(result);
  SET_VECTOR_ELT(result, view.offset(name), held);
}

template <typename Array>
void release(Array& array) {
  Array().swap(array);
}

}  // namespace

MultiscaleModel read_problem_record(const Rcpp::List& problem) {
  MultiscaleModel record;
  record.modelsense = Rcpp::as<std::string>(element(problem, "modelsense"));
  record.number_of_features = read_count(problem, "number_of_features");
  record.number_of_planning_units =
      read_count(problem, "number_of_planning_units");
  record.number_of_zones = read_count(problem, "number_of_zones");
  record.A_i = read_indices(problem, "A_i");
  record.A_j = read_indices(problem, "A_j");
  record.A_x = read_doubles(problem, "A_x");
  record.obj = read_doubles(problem, "obj");
  record.lb = read_doubles(problem, "lb");
  record.ub = read_doubles(problem, "ub");
  record.rhs = read_doubles(problem, "rhs");
  record.sense = read_strings(problem, "sense");
  record.vtype = read_strings(problem, "vtype");
  record.row_ids = read_strings(problem, "row_ids");
  record.col_ids = read_strings(problem, "col_ids");
  record.compressed_formulation =
      Rcpp::as<bool>(
      coerced_element(problem, "compressed_formulation", LGLSXP));
  return record;
}

Rcpp::List write_problem_record(const Rcpp::List& problem,
                                MultiscaleModel&& record) {
  // The sixteen elements are replaced below, so they are not copied first.
  std::vector<bool> replaced(static_cast<std::size_t>(problem.size()), false);
  for (const char* name : kProgramElements) {
    replaced[static_cast<std::size_t>(problem.offset(name))] = true;
  }
  Rcpp::List result(guarded_copy_except(problem, replaced));
  set_element(result, "modelsense",
              new_string_vector(std::vector<std::string>{record.modelsense}));
  set_element(result, "number_of_features",
              new_double_scalar(static_cast<double>(record.number_of_features)));
  set_element(
      result, "number_of_planning_units",
      new_double_scalar(static_cast<double>(record.number_of_planning_units)));
  set_element(result, "number_of_zones",
              new_double_scalar(static_cast<double>(record.number_of_zones)));
  set_element(result, "A_i", new_index_vector(record.A_i));
  release(record.A_i);
  set_element(result, "A_j", new_index_vector(record.A_j));
  release(record.A_j);
  set_element(result, "A_x", new_double_vector(record.A_x));
  release(record.A_x);
  set_element(result, "obj", new_double_vector(record.obj));
  release(record.obj);
  set_element(result, "lb", new_double_vector(record.lb));
  release(record.lb);
  set_element(result, "ub", new_double_vector(record.ub));
  release(record.ub);
  set_element(result, "rhs", new_double_vector(record.rhs));
  release(record.rhs);
  set_element(result, "sense", new_string_vector(record.sense));
  release(record.sense);
  set_element(result, "vtype", new_string_vector(record.vtype));
  release(record.vtype);
  set_element(result, "row_ids", new_string_vector(record.row_ids));
  release(record.row_ids);
  set_element(result, "col_ids", new_string_vector(record.col_ids));
  release(record.col_ids);
  set_element(result, "compressed_formulation",
              new_logical_scalar(record.compressed_formulation));
  return result;
}
