#ifndef QUORVEL_MODEL_LABELS_H
#define QUORVEL_MODEL_LABELS_H

#include <string_view>

// The texts the extension writes into the model. Users and the package's R
// code find columns and rows by these labels, so each is spelled here once.
// A label under a line "R: name" is also R's model_labels$name: after
// changing one, run `Rscript tools/model-labels.R`, which writes
// R/model-labels.R from this file.
namespace labels {

// col_ids: planning-unit (and other base) columns, atom columns.
// R: unit_column
inline constexpr std::string_view kPlanningUnit = "pu";
// R: atom_column
inline constexpr std::string_view kAtom = "ms_atom";

// row_ids: atom linking rows, feature target rows, and the rows filled in
// for base triplets that have no right-hand side.
// R: atom_upper_row
inline constexpr std::string_view kAtomUpper = "ms_atom_upper";
// R: atom_lower_row
inline constexpr std::string_view kAtomLower = "ms_atom_lower";
// R: feature_row
inline constexpr std::string_view kFeatureTarget = "ms_feature_target";
// R: neutral_row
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
