#ifndef QUORVEL_MODEL_LABELS_H
#define QUORVEL_MODEL_LABELS_H

#include <string_view>

// The texts the extension writes into the model. Users and the package's R
// code find columns and rows by these labels, so each is spelled here once.
namespace labels {

// col_ids: planning-unit (and other base) columns, atom columns.
inline constexpr std::string_view kPlanningUnit = "pu";
inline constexpr std::string_view kAtom = "ms_atom";

// row_ids: atom linking rows, feature target rows, and the rows filled in
// for base triplets that have no right-hand side.
inline constexpr std::string_view kAtomUpper = "ms_atom_upper";
inline constexpr std::string_view kAtomLower = "ms_atom_lower";
inline constexpr std::string_view kFeatureTarget = "ms_feature_target";
inline constexpr std::string_view kNeutralRow = "neutral_rij_target";

// sense of a row.
inline constexpr std::string_view kLessEqual = "<=";
inline constexpr std::string_view kGreaterEqual = ">=";

// vtype of a column: binary, continuous.
inline constexpr std::string_view kBinary = "B";
inline constexpr std::string_view kContinuous = "C";

// modelsense.
inline constexpr std::string_view kMinimise = "min";

}  // namespace labels

#endif
