# Ties broken in turn, for an objective that has some to break (the
# objectives after its own are objective_tie_breaks()'s; the least-cost
# objective has none). Under a budget many plans may share the least
# shortfall: every plan that meets each target has none, whatever it
# costs, so a budget above the least cost would otherwise give any of
# them. The plan is therefore the least of each objective in turn: the
# budget's objective (with any penalty), then, for the least largest
# shortfall, the least total shortfall, and last the least cost.
#
# A weighted sum of the objectives would not be exact: the smallest
# difference between two plans' shortfalls has no floor that the data
# give away (amounts and targets are any numbers), so no coefficient of
# the cost is provably small enough. Instead each objective is solved in
# a stage of its own: the plan of the stage before is the start, a row
# caps the objective of that stage at its plan's value (1e-9 of it
# above, for rounding), and the next objective is minimised. A stage's
# plan is kept only when every objective before it, recounted from the
# plan's units, is within that cap, so no stage makes an earlier objective
# worse than its plan had it. When each stage is solved to a gap of 0 the
# plan is the lexicographic optimum exactly; a stage proven only within a
# gap caps the next at the value of the plan it found.

# The slack a cap on an objective leaves above the value it caps.
tie_break_slack <- function(value) tolerance(value)

# The plan after the tie-breaking stages, from `solution`, the solver's
# plan of `model` (the model's own objective). `decided` is the result of
# decided_model(), `incidence` maps merged atoms to units, and
# `time_left()` the seconds left of the solver's time limit: the stages
# get what is left, and a stage that gets none, or finds no plan, keeps the
# plan before it. The solution keeps the status, bound and gap of the
# model's own objective; its `tie_break` says, for each later objective,
# its status ("optimal" when proven within the solver's gap, "feasible",
# "not solved" when it found no plan or had no time, "not kept" when its
# plan was worse on an earlier objective) and the gap proven.
tie_broken_solution <- function(solution, model, program, decided, layout,
                                incidence, solver, time_left,
                                feature_names) {
  objectives <- decided$tie_breaks
  if (length(objectives) == 0L ||
      !solution$status %in% c("optimal", "feasible")) {
    return(solution)
  }
  plan_of <- function(units) {
    decided$complete(plan_columns(program, layout, units, incidence))
  }
  columns <- plan_of(solution$selected_units)
  earlier <- list(program$obj)
  caps <- numeric(0)
  report <- data.frame(objective = names(objectives), status = "not solved",
                       gap = NA_real_)
  staged <- model
  runtime <- solution$runtime
  for (k in seq_along(objectives)) {
    value <- sum(earlier[[k]] * columns)
    caps[k] <- value + tie_break_slack(value)
    on <- which(earlier[[k]] != 0)
    staged <- append_model_rows(staged, rows = rep(1L, length(on)),
                                columns = on, values = earlier[[k]][on],
                                rhs = caps[k], sense = "<=",
                                label = "tie_break")
    staged$obj <- objectives[[k]]
    if (time_left() <= 0) break
    staging <- solver
    staging$options$time_limit <- time_left()
    stage <- run_solver(staged, standard_program(staged), staging, columns,
                        feature_names,
                        atom_columns = layout$atom_columns,
                        target_rows = layout$target_rows)
    runtime <- runtime + stage$runtime
    if (!stage$status %in% c("optimal", "feasible")) break
    found <- plan_of(stage$selected_units)
    kept <- all(vapply(seq_len(k), function(j) {
      sum(earlier[[j]] * found) <= caps[j]
    }, logical(1)))
    if (!kept) {
      report$status[k] <- "not kept"
      break
    }
    columns <- found
    report$status[k] <- stage$status
    report$gap[k] <- stage$gap
    earlier[[k + 1L]] <- objectives[[k]]
  }
  tied <- new_multiscale_solution(
    model, status = solution$status, columns = columns,
    bound = solution$bound, solver = solver$name,
    solver_status = solution$solver_status,
    solver_message = solution$solver_message, runtime = runtime,
    feature_names = feature_names, mat = program$A,
    requested_gap = requested_gap(solver),
    atom_columns = layout$atom_columns, target_rows = layout$target_rows
  )
  tied$tie_break <- report
  tied
}
