# The model in list form extended by named blocks: the columns and rows
# a decision or the objective appends, recorded under the block's name in
# the layout as they are appended, so that the layout of the added parts
# is never written by hand (see model_layout()).

# The model the builder returned, ready for blocks: `model` and its
# `layout`, the `constant` the plan pays whatever it chooses (carried by
# one column fixed at 1, see constant_block()) and the `completions`, one
# function per block that sets the block's columns in a plan's columns
# (see complete_plan_columns()).
new_extended_model <- function(model, layout) {
  list(model = model, layout = layout, constant = 0, completions = list())
}

# Appends columns to the extended model as block `block` (their label in
# `col_ids` is `label`). Returns the extended model.
add_block_columns <- function(extended, block, obj, lb, ub, label) {
  added <- append_model_columns(extended$model, obj = obj, lb = lb, ub = ub,
                                label = label)
  extended$model <- added$model
  extended$layout$added[[block]] <- c(extended$layout$added[[block]],
                                      added$columns)
  extended
}

# Appends rows to the extended model as block `block` (see
# append_model_rows()). Returns the extended model.
add_block_rows <- function(extended, block, rows, columns, values, rhs,
                           sense, label) {
  first <- length(extended$model$rhs)
  extended$model <- append_model_rows(extended$model, rows = rows,
                                      columns = columns, values = values,
                                      rhs = rhs, sense = sense, label = label)
  extended$layout$added_rows[[block]] <- c(
    extended$layout$added_rows[[block]], first + seq_along(rhs)
  )
  extended
}

# Adds `complete`, a function(columns, covered) of a plan's columns and
# its covered merged atoms that returns the columns with the block's set
# to the values that plan gives them.
add_block_completion <- function(extended, complete) {
  extended$completions <- c(extended$completions, list(complete))
  extended
}

# A function completing a starting plan's columns: given the unit and atom
# columns, every block's columns set as that plan gives them.
complete_plan_columns <- function(completions, atom_columns) {
  function(columns) {
    covered <- columns[atom_columns]
    for (complete in completions) columns <- complete(columns, covered)
    columns
  }
}

# The column fixed at 1 that carries what the plan pays whatever it
# chooses (the constant the blocks before it gathered), so the solver's
# objective, bound and gap are the plan's. None when there is nothing to
# carry.
constant_block <- function(extended, decisions, solved, incidence) {
  if (extended$constant == 0) return(extended)
  extended <- add_block_columns(extended, "constant", obj = extended$constant,
                                lb = 1, ub = 1, label = "constant")
  columns <- extended$layout$added$constant
  add_block_completion(extended, function(plan, covered) {
    plan[columns] <- 1
    plan
  })
}

# Columns, rows and entries appended to a model in list form (0-based
# triplets). Each returns the model and, for columns, their positions.
append_model_columns <- function(model, obj, lb, ub, label) {
  count <- length(obj)
  first <- length(model$obj)
  model$obj <- c(as.numeric(model$obj), obj)
  model$lb <- c(as.numeric(model$lb), rep_len(lb, count))
  model$ub <- c(as.numeric(model$ub), rep_len(ub, count))
  model$vtype <- c(as.character(model$vtype), rep("C", count))
  model$col_ids <- c(as.character(model$col_ids), rep(label, count))
  list(model = model, columns = first + seq_len(count))
}

append_model_entries <- function(model, rows, columns, values) {
  model$A_i <- c(as.integer(model$A_i), as.integer(rows) - 1L)
  model$A_j <- c(as.integer(model$A_j), as.integer(columns) - 1L)
  model$A_x <- c(as.numeric(model$A_x),
                 rep_len(as.numeric(values), length(rows)))
  model
}

# `rows` number the new rows from 1; `rhs` and `sense` are per new row.
append_model_rows <- function(model, rows, columns, values, rhs, sense,
                              label) {
  first <- length(model$rhs)
  model <- append_model_entries(model, first + rows, columns, values)
  model$rhs <- c(as.numeric(model$rhs), rhs)
  model$sense <- c(as.character(model$sense), rep_len(sense, length(rhs)))
  model$row_ids <- c(as.character(model$row_ids),
                     rep(label, length(rhs)))
  model
}
