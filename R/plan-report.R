# What a plan made with decisions reports, recounted from the plan on the
# original atoms: the cost, the amounts held (protected atoms included,
# each atom once), the shortfalls, what each decision in
# plan_decision_kinds() reports (the boundary, say), and the objective
# these make; and the lines print() shows for them.

# `plan` is the plan on the original atoms (selected_units, atom_values),
# `inputs` the original checked inputs, `most` the most each feature can
# hold (see prepare_plan()), `status` the solver's status on the model
# (before the plan's objective was known) and `requested_gap` the gap
# asked of it.
report_decisions <- function(plan, decisions, inputs, most, status,
                             requested_gap) {
  has_plan <- plan$status %in% plan_statuses
  protected <- decisions$protected
  target <- decisions$target
  if (has_plan) {
    covered <- plan$atom_values > 0.5
    reserved <- covered | protected
    cost <- sum(inputs$atom_costs[covered & !protected]) +
      decisions$protected_paid
    held <- as.numeric(Matrix::crossprod(inputs$feature_atom_matrix,
                                         as.numeric(reserved)))
  } else {
    cost <- NA_real_
    held <- rep(NA_real_, length(target))
  }
  features <- feature_report(held, decisions$sense, target, most,
                             decisions$feature_names)
  features$held_protected <- decisions$held_protected
  features$relative_shortfall <- relative_shortfall(features)
  reported <- objective_report(decisions$objective, features, cost,
                               decisions)
  features <- reported$features
  objective <- reported$value
  kinds <- lapply(plan_decision_kinds(), function(kind) {
    kind$report(plan, decisions, if (has_plan) reserved)
  })
  for (term in lapply(kinds, `[[`, "objective")) {
    if (!is.null(term)) objective <- objective + term
  }

  plan <- with_standing(plan, status, objective, requested_gap)
  plan$features <- features
  plan$cost <- cost
  for (figures in lapply(kinds, `[[`, "figures")) {
    for (name in names(figures)) plan[[name]] <- figures[[name]]
  }
  # The shares come last, where plans saved before have them.
  plan$decisions <- c(
    list(
      locked_in = which(decisions$locked_in),
      locked_out = which(decisions$locked_out),
      excluded_out = which(decisions$excluded_out),
      protected = which(protected), excluded = which(decisions$excluded),
      protected_cost = decisions$protected_cost, budget = decisions$budget,
      weights = decisions$weights,
      shortfall_objective = decisions$shortfall_objective
    ),
    do.call(c, c(list(list()), lapply(kinds, `[[`, "decisions"))),
    list(lock_share = decisions$lock_share,
         exclude_share = decisions$exclude_share)
  )
  plan
}

# Each feature's shortfall as a share of the size of its target: 0 when
# it is met, Inf when it misses a target of 0.
relative_shortfall <- function(features) {
  short <- features$shortfall
  ifelse(short == 0, 0, short / abs(features$target))
}

# "name amount (share of its target)" for each short feature, each amount
# formatted by itself so that one large shortfall does not set the
# decimals of the others.
format_shortfalls <- function(features) {
  amount <- vapply(features$shortfall, format, character(1), digits = 7)
  relative <- relative_shortfall(features)
  sprintf("%s %s (%s of its target)", features$name, amount,
          vapply(relative, format_percent, character(1)))
}

# The line of the targets a plan leaves short, with how far, when its
# figures are known.
print_shortfalls <- function(x) {
  if (anyNA(x$features$shortfall)) return(invisible(x))
  short <- x$features$shortfall > 0
  cat(sprintf("  shortfall:       %d of %d targets short%s\n", sum(short),
              length(short),
              if (any(short)) {
                paste0(": ", paste(format_shortfalls(x$features[short, ]),
                                   collapse = ", "))
              } else ""))
  invisible(x)
}

# The lines print() adds for a plan: its cost (with the objective's
# note), the lines of the decisions in plan_decision_kinds(), the
# objective's lines, and the locks and protected atoms it kept. The objective is the one the reported decisions make.
print_decisions <- function(x) {
  d <- x$decisions
  objective <- plan_objective(d)
  if (!is.null(x$cost)) {
    cat(sprintf("  cost:            %s%s\n", format(x$cost),
                objective_cost_note(objective, d)))
  }
  for (kind in plan_decision_kinds()) {
    for (line in kind$print(x)) cat(line, "\n", sep = "")
  }
  print_objective(objective, x)
  if (length(d$locked_in) + length(d$locked_out) > 0L) {
    cat(sprintf("  locked units:    %d in, %d out\n", length(d$locked_in),
                length(d$locked_out)))
  }
  if (length(d$protected) > 0L) {
    cat(sprintf("  protected atoms: %d (cost %s)\n", length(d$protected),
                d$protected_cost))
  }
  if (length(d$excluded) > 0L) {
    cat(sprintf("  excluded atoms:  %d\n", length(d$excluded)))
  }
  invisible(x)
}
