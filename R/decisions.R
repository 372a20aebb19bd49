# The planner's decisions on top of the min-set plan: units locked in or
# out, atoms already protected or to be kept out, a budget with feature
# weights, and the decisions that extend the model, each one object in a
# file of its own (see new_decision() and plan_decision_kinds()), like the
# compactness penalty (decisions-boundary.R).
# plan_multiscale() hands its arguments here; the result says how the
# inputs and the model are changed, and holds what the report needs to
# recount the plan.
#
# Everything stays exact. Locks are bounds on unit columns; an excluded
# atom locks out every unit covering it. A protected atom is held whether
# or not a chosen unit covers it, so it leaves the model: its amounts come
# off the targets, its cost is paid once as a constant (or not at all),
# and in the model it costs and holds nothing. The budget objective and
# the decisions that extend the model add columns and rows to the model
# the builder returns.

# A decision that extends the model, made in its own file:
#   name       what it is called;
#   arguments  its arguments of plan_decisions(), named, with their
#              defaults, in the order they are checked;
#   check      function(args, x, n_atoms, feature_names): its `args`
#              checked, as the named fields it adds to the decisions;
#   made       function(decisions): whether the planner made it, so that
#              the decisions count what a plan can hold with it;
#   block      function(extended, decisions, solved, incidence): the
#              extended model with its columns and rows (see
#              model-blocks.R), or NULL when it adds none;
#   report     function(plan, decisions, reserved): what it adds to the
#              plan, with `reserved` the atoms the plan reserves (NULL
#              without a plan): `figures` (fields of the plan), `objective`
#              (a term of the plan's objective, or NULL) and `decisions`
#              (fields of plan$decisions);
#   print      function(x): the lines print() adds for the plan `x`.
# The objects are made when the decisions are, and are never stored in
# what a plan returns: plan$decisions holds plain values only.
new_decision <- function(name, arguments, check,
                         made = function(decisions) FALSE, block = NULL,
                         report = function(plan, decisions, reserved) list(),
                         print = function(x) character(0)) {
  list(name = name, arguments = arguments, check = check, made = made,
       block = block, report = report, print = print)
}

# Every decision that extends the model, in the order their arguments are
# checked, their blocks follow the builder's and they are reported and
# printed. A new decision is one line here.
plan_decision_kinds <- function() {
  list(boundary_penalty_decision())
}

# The arguments of the decision `kind` among `given` (a named list), its
# default where one is not given.
kind_arguments <- function(kind, given) {
  args <- kind$arguments
  named <- intersect(names(given), names(args))
  args[named] <- given[named]
  args
}

# Checks every decision argument and resolves the areas, units and atoms
# they name. `inputs` are the checked inputs (with `units`, their count);
# `...` are the arguments of the decisions in plan_decision_kinds().
# Without `refuse_unreachable`, targets the decisions put out of reach and
# a budget below what the locks make a plan spend are let through: a plan
# evaluated as given (see evaluate_plan()) reports them as shortfalls.
plan_decisions <- function(x, inputs, feature_names,
                           locked_in = NULL, locked_out = NULL,
                           lock_share = default_lock_share,
                           protected = NULL,
                           protected_cost = "paid", excluded = NULL,
                           exclude_share = 0,
                           budget = NULL, weights = NULL,
                           shortfall_objective = "total",
                           refuse_unreachable = TRUE, ...) {
  options <- checked_decision_options(
    x, length(inputs$atom_costs), feature_names, lock_share = lock_share,
    protected_cost = protected_cost, exclude_share = exclude_share,
    budget = budget, weights = weights,
    shortfall_objective = shortfall_objective, kind_args = list(...)
  )
  decisions <- new_plan_decisions(inputs, feature_names, options)
  made <- vapply(plan_decision_kinds(), function(kind) {
    isTRUE(kind$made(decisions))
  }, logical(1))
  # Without decisions the plan's own checks and report say it all.
  if (is.null(locked_in) && is.null(locked_out) && is.null(protected) &&
      is.null(excluded) && !objective_is_decision(decisions$objective) &&
      !any(made)) {
    return(decisions)
  }
  with_units_and_atoms(decisions, x, inputs, locked_in, locked_out,
                       protected, excluded, refuse_unreachable)
}

# The decision arguments other than the units and atoms, checked, in the
# order the planner reads them: the shares and the protected atoms' cost,
# the objective's (see checked_objective_options()), then each decision's
# in plan_decision_kinds() (`kind_args`, a named list of their arguments:
# one no decision takes is a slip of the package's own, say a decision
# left out of the list).
checked_decision_options <- function(x, n_atoms, feature_names, lock_share,
                                     protected_cost, exclude_share, budget,
                                     weights, shortfall_objective,
                                     kind_args = list()) {
  check_lock_share(lock_share)
  check_exclude_share(exclude_share)
  protected_cost <- match_choice(protected_cost, "protected_cost",
                                 c("paid", "free"))
  objective <- checked_objective_options(budget, weights,
                                         shortfall_objective, feature_names)
  kinds <- plan_decision_kinds()
  taken <- unlist(lapply(kinds, function(kind) names(kind$arguments)))
  unknown <- setdiff(names(kind_args), taken)
  if (length(unknown) > 0L) {
    stop("no decision takes the argument(s) ",
         paste(unknown, collapse = ", "), call. = FALSE)
  }
  checked <- lapply(kinds, function(kind) {
    kind$check(kind_arguments(kind, kind_args), x, n_atoms, feature_names)
  })
  c(list(lock_share = lock_share, exclude_share = exclude_share,
         protected_cost = protected_cost),
    objective, list(kinds = do.call(c, c(list(list()), unname(checked)))))
}

# The decisions with every field, as they are when no unit is locked and
# no atom protected or excluded: the checked `options` (see
# checked_decision_options()) and the objective they make (see
# plan_objective()), the units the base problem's own bounds fix
# (which count as locked too) and the `inputs` as they are. The units and
# atoms the planner names change some of them (see with_units_and_atoms()).
new_plan_decisions <- function(inputs, feature_names, options) {
  n_atoms <- length(inputs$atom_costs)
  npu <- inputs$units
  target <- as.numeric(inputs$targets$value)
  base <- unit_bounds(inputs$problem, npu)
  base_fixed_in <- seq_len(npu) %in% base$locked
  units_and_atoms <- list(
    locked_in = logical(npu), locked_out = logical(npu),
    protected = logical(n_atoms), excluded = logical(n_atoms),
    protected_cost = options$protected_cost, protected_paid = 0,
    lock_share = options$lock_share, exclude_share = options$exclude_share,
    excluded_out = logical(npu), budget = options$budget,
    weights = options$weights,
    shortfall_objective = options$shortfall_objective,
    objective = plan_objective(options)
  )
  rest <- list(
    target = target, sense = as.character(inputs$targets$sense),
    held_protected = numeric(length(target)),
    base_fixed_in = base_fixed_in, base_fixed_out = !base$available,
    fixed_in = base_fixed_in, fixed_out = !base$available,
    base_lower = unit_lower_bounds(inputs$problem, npu),
    base_upper = unit_upper_bounds(inputs$problem, npu),
    problem = inputs$problem,
    # The least and the most each feature can hold with the decisions;
    # NULL without decisions, where the plan counts them itself on the
    # merged atoms (see prepare_plan()), which saves a pass over every atom.
    most = NULL, least = NULL,
    # The original atoms x units cover, made when the decisions name units
    # or atoms (see with_units_and_atoms()); NULL otherwise. The plan's
    # merged cover is taken from it (see solved_incidence()), and it is
    # then dropped.
    incidence = NULL,
    feature_names = feature_names, inputs = inputs
  )
  # What each decision in plan_decision_kinds() checked sits after the
  # objective's fields.
  c(units_and_atoms, options$kinds, rest)
}

# The `decisions` with the units locked and the atoms protected and
# excluded as the planner names them (areas read on `x`), the conflicts
# between them and the targets they put out of reach refused, and the
# inputs the model is built from rewritten (see decided_inputs()).
with_units_and_atoms <- function(decisions, x, inputs, locked_in, locked_out,
                                 protected, excluded,
                                 refuse_unreachable = TRUE) {
  n_atoms <- length(inputs$atom_costs)
  npu <- inputs$units
  lock_share <- decisions$lock_share
  exclude_share <- decisions$exclude_share
  incidence <- cover_incidence(inputs$cover_by_atom, npu)
  protected <- selected_atoms(protected, "protected", x, n_atoms)
  excluded <- selected_atoms(excluded, "excluded", x, n_atoms)
  both <- which(protected & excluded)
  if (length(both) > 0L) {
    decision_conflict("protected and excluded both name atom(s) ",
                      first_few(both), ": an atom already protected cannot ",
                      "be kept out of the plan.")
  }
  locked_in <- selected_units(locked_in, "locked_in", x, npu, incidence,
                              lock_share)
  locked_out <- selected_units(locked_out, "locked_out", x, npu, incidence,
                               lock_share)
  both <- which(locked_in & locked_out)
  if (length(both) > 0L) {
    decision_conflict("locked_in and locked_out both name unit(s) ",
                      describe_units(both, x), ": a unit cannot be locked ",
                      "in and out.")
  }
  covers_excluded <- over_excluded_share(incidence, excluded, exclude_share)
  check_locked_in_excluded(locked_in & covers_excluded, incidence, excluded,
                           exclude_share, x)

  amounts <- inputs$feature_atom_matrix
  decisions$excluded_out <- covers_excluded & !locked_out
  locked_out <- locked_out | covers_excluded
  decisions[c("locked_in", "locked_out", "protected", "excluded")] <-
    list(locked_in, locked_out, protected, excluded)
  decisions$fixed_in <- locked_in | decisions$base_fixed_in
  decisions$fixed_out <- locked_out | decisions$base_fixed_out
  decisions$held_protected <- as.numeric(
    Matrix::crossprod(amounts, as.numeric(protected)))
  if (decisions$protected_cost == "paid") {
    decisions$protected_paid <- sum(inputs$atom_costs[protected])
  }
  decisions$problem <- locked_problem(inputs$problem, decisions, x)
  # The most counts the locked-in units' atoms as atoms a plan may hold,
  # as the refusals and the report have it; the least holds them.
  decisions$most <- reach_with_decisions(decisions, amounts, incidence,
                                         fixed_in = logical(npu))$most
  decisions$least <- reach_with_decisions(decisions, amounts, incidence)$least
  if (refuse_unreachable) {
    check_reach_with_decisions(decisions, amounts, incidence)
  }
  decisions$inputs <- decided_inputs(inputs, decisions)
  if (refuse_unreachable) {
    objective_check_decisions(decisions$objective, decisions, incidence, x)
  }
  decisions$incidence <- incidence
  decisions
}

# The inputs the model is built from: the locks are bounds on the base
# problem's unit columns, which the builder keeps; protected atoms cost
# and hold nothing, and their amounts are taken off the targets. Excluded
# atoms are never held, whichever unit is chosen: they cost and hold
# nothing and no unit covers them, so a chosen unit leaves them out and
# merging puts them with the other atoms no unit covers, never with an
# atom a plan may hold.
decided_inputs <- function(inputs, decisions) {
  inputs$problem <- decisions$problem
  protected <- decisions$protected
  excluded <- decisions$excluded
  if (!any(protected | excluded)) return(inputs)
  inputs$atom_costs[protected | excluded] <- 0
  inputs$feature_atom_matrix <- Matrix::drop0(
    Matrix::Diagonal(x = as.numeric(!(protected | excluded))) %*%
      inputs$feature_atom_matrix
  )
  inputs$cover_by_atom[excluded] <- list(integer(0))
  inputs$targets$value <- decisions$target - decisions$held_protected
  inputs
}

# Units with more than `share` of their atoms excluded (share 0: any).
over_excluded_share <- function(incidence, excluded, share) {
  atoms <- Matrix::colSums(incidence)
  out <- as.numeric(Matrix::crossprod(incidence, as.numeric(excluded)))
  out > share * atoms + 1e-9
}

# A unit locked in that its excluded atoms lock out is refused, naming the
# first one and, with a share, how many of its atoms are excluded.
check_locked_in_excluded <- function(clash, incidence, excluded, share, x) {
  clash <- which(clash)
  if (length(clash) == 0L) return(invisible(NULL))
  unit <- clash[1L]
  atoms <- as.numeric(incidence[, unit]) > 0
  if (share == 0) {
    decision_conflict("locked_in unit ", describe_units(unit, x),
                      " covers excluded atom ", which(excluded & atoms)[1L],
                      ": it cannot be chosen while the atom stays uncovered.")
  }
  decision_conflict("locked_in unit ", describe_units(unit, x), " has ",
                    sum(excluded & atoms), " of its ", sum(atoms),
                    " atoms excluded, more than exclude_share (",
                    format(share), ") allows: it cannot be chosen.")
}

# Signals a conflict between decisions: an input error of its own class.
decision_conflict <- function(...) {
  stop(errorCondition(paste0(...),
                      class = c("quorvel_decision_conflict",
                                "quorvel_input_error"),
                      call = user_call()))
}

check_lock_share <- function(lock_share) {
  check_share(lock_share, "lock_share", "a number above 0 and at most 1",
              above = TRUE,
              after = paste0(": the share of a unit's atoms that must lie ",
                             "inside an area to lock it."))
}

check_exclude_share <- function(exclude_share) {
  check_share(exclude_share, "exclude_share", "a number from 0 to 1",
              after = paste0(": a unit with more than that share of its ",
                             "atoms excluded is locked out."))
}
