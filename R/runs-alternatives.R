#' Alternative plans: several plans, each nearly as good as the best
#'
#' Makes up to `n` distinct plans whose costs are within `within` of the
#' best plan's cost, cheapest first, and reports how they differ: each plan's
#' cost and gap to the best, the share of covered atoms it has in common
#' with the others, and how often each unit and each atom is chosen across
#' the plans (a table here, a map with [map_selection_frequency()] or
#' `plot()`).
#'
#' The first plan is the best, from [plan_multiscale()]. Each further plan
#' is the best plan that chooses a set of units none of the plans before it
#' chose: a row added to the base problem for each plan found,
#' \deqn{\sum_{u \in S} x_u \le |S| - 1,}{sum of x[u] over the units u of S <= |S| - 1,}
#' where \eqn{S} is that plan's set of chosen units, rules out that set and
#' every set that holds it (the same plan with a unit added that changes
#' nothing, say). Units of several scales can cover the same atoms in
#' different ways (one large unit, or the small units inside it): with
#' `distinct = "atoms"` (the default) a plan that covers exactly the atoms
#' of a plan before it is ruled out in the same way but not kept, so the
#' plans differ on the ground; with `distinct = "units"` every set of units
#' counts. Plans are made until `n` are kept or the next one costs more
#' than the best plan's cost plus `within` times its absolute value. Here
#' "cost" is the objective the plans minimise: the cost of the covered
#' atoms, unless a compactness penalty or a budget (arguments of
#' [plan_multiscale()]) makes it cost plus penalised boundary, or the
#' weighted shortfall. With
#' a solver gap of 0 the plans are exactly the cheapest such sequence;
#' with a solver gap \eqn{g}, each plan's cost is within \eqn{g} of the
#' best plan that was still allowed, and the sequence may stop one plan
#' early when that plan's cost lies within \eqn{g} of the limit.
#'
#' Units locked in (by the planning decisions or the base problem's lower
#' bounds) are in every plan. When the best plan chooses those units alone
#' (an existing network that already meets the targets, say), every other
#' plan holds them, so it is the only plan and `stopped` is `"none"`; the
#' same holds for a best plan that chooses no unit at all.
#'
#' Each plan needs the plans before it, so they are made one after
#' another; each is made as the plans of [run_scenarios()] are, so it runs
#' on the backend [future::plan()] sets and reports progress through
#' \pkg{progressr}. On a cluster backend (\pkg{future.batchtools}) the
#' whole sequence is one job, which makes every plan in turn (one job per
#' plan would wait in the queue and read the inputs again for each). A plan
#' whose worker dies, or the job making them, stops the call with an error
#' of class `"quorvel_lost_work"` naming what was lost.
#'
#' @param x The inputs, as taken by [plan_multiscale()].
#' @param n The most plans to make, the best one included.
#' @param within How much more than the best plan a plan may cost, relative
#'   to the best plan's cost (0.1: up to 10% more). This is not the
#'   solver's gap, which `solver` sets (see Details).
#' @param solver The solver backend, as for [plan_multiscale()]. Its time
#'   limit bounds each plan's solve; `total_time_limit` bounds the whole
#'   call.
#' @param distinct `"atoms"`: plans must cover different atoms; `"units"`:
#'   plans must choose different sets of units.
#' @param differ A share from 0 to 1: each plan must differ from every
#'   earlier one by at least this share of the earlier plan's atoms
#'   (`distinct = "atoms"`) or units (`"units"`). Differing counts the atoms
#'   (units) one plan covers (chooses) and the other does not, both ways:
#'   with `differ = 0.2`, a plan must differ from an earlier one of 50
#'   atoms in at least 10. One row per earlier plan, exact on merged atoms
#'   (their atoms count in full). 0 (the default) only asks for distinct
#'   plans. The rule holds on the plans as reported: a unit that
#'   `remove_redundant` (see [plan_multiscale()]) would drop stays where
#'   the rule counts it (the unit itself with `"units"`, protected atoms
#'   only it covers with `"atoms"`) and the plan would otherwise fall below
#'   the rule.
#' @param total_time_limit Seconds for the whole call (`Inf`, the default,
#'   for no bound), beside the solver's `time_limit` for each solve: no plan
#'   is started once they have passed, and each gets at most the time left
#'   (as its solver's time limit). The plans made by then are kept, and
#'   `stopped` says `"total_time_limit"`. Set, it makes the number of plans
#'   depend on the machine's speed and load.
#' @param ... Further arguments of [plan_multiscale()] (the planning
#'   decisions, `merge`, ...), the same for every plan.
#' @param gap Deprecated: the former name of `within`, still taken with a
#'   warning of class `"deprecatedWarning"`. Everywhere else in the package
#'   `gap` is the solver's gap.
#'
#' @return A list of class `"multiscale_portfolio"` with
#' \describe{
#'   \item{`plans`}{The plans, as [plan_multiscale()] returns them, in
#'     order of objective, the least first (a plan proven only within the
#'     solver's gap may be dearer than one found after it).}
#'   \item{`summary`}{A data frame with one row per plan, in that order:
#'     `plan`, `found` (the order in which it was made), `status`
#'     (`"optimal"`, or `"feasible"` when the solver stopped at its time
#'     limit with a plan not proven within its gap), `gap` (the gap its
#'     bound proves), `cost` (of its covered
#'     atoms), `objective` (what the plans minimise: the cost, unless a
#'     penalty or a budget makes it otherwise), `gap_to_best` (its objective
#'     above the best's, relative to the best's absolute value), `units` and
#'     `covered_atoms` (how many), and `shared_atoms`: the mean, over the
#'     other plans, of the share of covered atoms it has in common with
#'     each (atoms both cover over atoms either covers; `NA` for a single
#'     plan).}
#'   \item{`overlap`}{The matrix of those shares between every two plans.}
#'   \item{`unit_frequency`}{A data frame with one row per planning unit:
#'     `unit`, `scale`, `block_size` and `name` (from the inputs' `units`
#'     table, `NA` where it has no such column), `plans` (how many plans
#'     choose it) and `frequency` (the share of the plans).}
#'   \item{`atom_frequency`}{The same per atom: `atom`, `plans`,
#'     `frequency` (of the plans that cover it).}
#'   \item{`best_objective`, `limit`}{The best plan's objective and the most
#'     a plan's objective may be.}
#'   \item{`repeats`}{How many plans found covered the atoms of a plan kept
#'     before them, and were not kept (with `distinct = "atoms"`).}
#'   \item{`stopped`}{Why no more plans were made: `"n"` (`n` were found),
#'     `"gap"` (the next plan's objective is above `limit`), `"none"` (every
#'     other plan that meets the targets holds the units of a plan already
#'     made: none is left, as when the best plan is the locked-in units
#'     alone), `"no_plan"` (the solver stopped without a plan, at its time
#'     limit) or `"total_time_limit"` (the total time limit ran out before
#'     the next plan was made). When it runs out before the best plan is
#'     made there is nothing to compare with: an error of class
#'     `"quorvel_no_plan"`.}
#'   \item{`inputs`}{`x`.}
#' }
#'
#' @inheritSection run_scenarios Progress
#' @seealso [map_selection_frequency()], [replacement_costs()],
#'   [run_scenarios()].
#' @export
#' @examplesIf requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE)
#' x <- simulate_multiscale_landscape(nrow = 8, ncol = 8, seed = 1)
#' portfolio <- alternative_plans(x, n = 3, within = 0.1,
#'                                solver = default_solver(time_limit = 30))
#' portfolio
#' portfolio$summary
#' head(portfolio$unit_frequency[order(-portfolio$unit_frequency$plans), ])
#' plot(portfolio)
#' # Each plan differs from every earlier one in a quarter of its atoms.
#' apart <- alternative_plans(x, n = 3, within = 0.5, differ = 0.25,
#'                            solver = default_solver(time_limit = 30))
#' apart$overlap
alternative_plans <- function(x, n = 5, within = 0.1,
                              solver = default_solver(),
                              distinct = c("atoms", "units"), differ = 0,
                              total_time_limit = Inf, ..., gap = NULL) {
  if (!is.null(gap)) {
    if (!missing(within)) {
      input_error("gap is the former name of within: give within only.")
    }
    warning(warningCondition(
      paste0("alternative_plans(gap =) is deprecated: use within = (how ",
             "much more than the best plan a plan may cost); gap is the ",
             "solver's gap everywhere else."),
      class = "deprecatedWarning", call = user_call()))
    within <- gap
  }
  with_progress_when_wanted(function() {
    deadline <- call_deadline(check_total_time_limit(total_time_limit))
    check_solver(solver)
    units <- checked_plan_inputs(x)$units
    n <- single_count(n)
    if (is.na(n) || n < 1L) {
      input_error("n must be a whole number of plans of at least 1.")
    }
    check_number(within, "within", "a number of at least 0", min = 0,
                 finite = TRUE,
                 after = " (0.1 lets a plan cost 10% more than the best).")
    distinct <- match_choice(distinct, "distinct", c("atoms", "units"))
    check_share(differ, "differ", "a number from 0 to 1",
                after = paste0(": the share of an earlier plan's ", distinct,
                               " by which each plan must differ from it."))
    args <- resolved_decision_areas(x, c(list(solver = solver), list(...)),
                                    units)
    if (requireNamespace("future", quietly = TRUE) &&
        is_batchtools_backend(future_backend())) {
      return(alternatives_in_one_job(x, n, within, distinct, differ, args,
                                     units, deadline))
    }
    alternative_sequence(x, n, within, distinct, differ, args, units,
                         deadline)
  })
}

# The whole sequence of alternative_sequence() as one future, for a
# batchtools backend: each plan needs the one before it, so a job per plan
# waited in the queue and read the inputs again for every plan (22 jobs,
# twenty times the time in one process, for 5 plans of a 120 x 120
# landscape). The job's own plans are made in the job's R, one after
# another; its portfolio comes back without the copies of the inputs that
# each plan holds, put back here.
alternatives_in_one_job <- function(x, n, within, distinct, differ, args,
                                    units, deadline) {
  job <- list(x = x, n = n, within = within, distinct = distinct,
              differ = differ, args = args, units = units,
              deadline = deadline, hook = getOption("quorvel.task_hook"))
  value <- in_futures(list(job), alternatives_job)[[1L]]
  if (is_lost_task(value)) {
    lost_work_error("alternative plans",
                    sprintf("alternative plan %d", seq_len(n)), n,
                    list(value),
                    paste0("The job making them all was lost: call ",
                           "alternative_plans() again."))
  }
  value$inputs <- x
  value$plans <- lapply(value$plans, function(plan) {
    plan$inputs <- x
    plan
  })
  value
}

# The job of alternatives_in_one_job(), a function of the namespace so
# that nothing but `job` goes with it.
alternatives_job <- function(job) {
  # A batchtools backend may run the job in this very session
  # (batchtools_interactive): the option is put back.
  old <- options(quorvel.task_hook = job$hook)
  on.exit(options(old), add = TRUE)
  made <- alternative_sequence(job$x, job$n, job$within, job$distinct,
                               job$differ, job$args, job$units, job$deadline)
  made$inputs <- NULL
  made$plans <- lapply(made$plans, function(plan) {
    plan$inputs <- NULL
    plan
  })
  made
}

# The plans of alternative_plans(), its arguments checked: `args` are
# those of plan_multiscale() (the solver among them), and no plan is
# started after `deadline`.
alternative_sequence <- function(x, n, within, distinct, differ, args, units,
                                 deadline) {
  progress <- task_progress(n)
  silent <- function(...) invisible(NULL)
  solver <- args$solver
  problem <- x$problem
  plans <- list()
  covers <- list()
  earlier <- list()
  repeats <- 0L
  limit <- NA_real_
  stopped <- "n"
  while (length(plans) < n) {
    if (seconds_left(deadline) <= 0) {
      if (length(plans) == 0L) no_plan_in_time_error()
      stopped <- "total_time_limit"
      break
    }
    inputs <- x
    inputs$problem <- problem
    if (differ > 0) {
      args$.differ <- list(share = differ, distinct = distinct,
                           earlier = earlier)
    }
    args$solver <- solver_until(solver, deadline)
    cut_short <- time_limit_of(args$solver) < time_limit_of(solver)
    task <- list(inputs = inputs, args = args, file = NULL,
                 label = sprintf("alternative plan %d", length(plans) + 1L))
    # Progress counts the plans kept, not the solves.
    record <- plan_tasks(list(task), silent)[[1L]]
    if (is_lost_task(record)) {
      lost_work_error("alternative plans", task$label, n, list(record),
                      paste0("The plans made before it are not kept: call ",
                             "alternative_plans() again."))
    }
    if (length(plans) == 0L && !is.null(record$condition)) {
      stop(record$condition)
    }
    plan <- record$plan
    has_plan <- !is.null(plan) && plan$status %in% c("optimal", "feasible")
    if (length(plans) == 0L) {
      if (!has_plan) {
        if (cut_short) no_plan_in_time_error()
        no_plan_error(plan)
      }
      limit <- plan$objective + within * abs(plan$objective)
    } else if (!has_plan) {
      stopped <- if (is.null(plan) || plan$status != "no_solution") "none" else
        if (cut_short) "total_time_limit" else "no_plan"
      break
    } else if (plan$objective > limit + tolerance(limit)) {
      stopped <- "gap"
      break
    }
    covered <- which(plan$atom_values > 0.5)
    if (distinct == "atoms" &&
        any(vapply(covers, identical, logical(1), covered))) {
      repeats <- repeats + 1L
    } else {
      plan$inputs <- x
      plans[[length(plans) + 1L]] <- plan
      covers[[length(covers) + 1L]] <- covered
      progress(task$label)
    }
    if (all(always_chosen(plan$selected_units, x$problem, plan))) {
      # Every other plan holds these units (none at all, or units locked
      # in): a cut ruling them out would rule out every plan, and clash
      # with the locks.
      if (length(plans) < n) stopped <- "none"
      break
    }
    problem <- with_no_good_row(problem, plan$selected_units)
    earlier[[length(earlier) + 1L]] <- if (distinct == "units") {
      seq_len(units) %in% plan$selected_units
    } else {
      plan$atom_values > 0.5
    }
  }
  portfolio(plans, x, limit, stopped, repeats)
}

no_plan_in_time_error <- function() {
  stop(errorCondition(
    paste0("There is no plan to compare others with: the total time limit ",
           "(total_time_limit) ran out before it was made."),
    class = "quorvel_no_plan", call = user_call()))
}

no_plan_error <- function(plan) {
  stop(errorCondition(
    paste0("There is no plan to compare others with: its solve ended ",
           "with status \"", plan$status, "\"."),
    class = "quorvel_no_plan", call = user_call()))
}

# Which of `units` are in every plan: locked in by the base problem's lower
# bounds or by the plan's decisions.
always_chosen <- function(units, problem, plan) {
  units %in% unit_bounds(problem, max(0L, units))$locked |
    units %in% plan$decisions$locked_in
}

# The base problem with one more row, over the unit columns, that rules out
# choosing every unit of `units` (and so any set of units that holds them).
# Rows the base triplets refer to beyond `rhs` are neutral ">= 0" rows for
# the builder; they are written out first so the new row comes after them.
with_no_good_row <- function(problem, units) {
  rows <- length(problem$rhs)
  if (length(problem$A_i) > 0L) rows <- max(rows, max(problem$A_i) + 1L)
  fill <- rows - length(problem$rhs)
  problem$rhs <- c(as.numeric(problem$rhs), rep(0, fill),
                   length(units) - 1)
  problem$sense <- c(as.character(problem$sense), rep(">=", fill), "<=")
  problem$row_ids <- c(as.character(problem$row_ids),
                       rep(model_labels$neutral_row, fill),
                       "alternative_plan_cut")
  problem$A_i <- c(problem$A_i, rep(rows, length(units)))
  problem$A_j <- c(problem$A_j, units - 1L)
  problem$A_x <- c(problem$A_x, rep(1, length(units)))
  problem
}

# The model with one row per earlier plan that makes the plan differ from
# it by at least `differ$share` of it. `differ$earlier` holds each earlier
# plan as a logical vector over the items that count: the planning units
# (`differ$distinct` "units") or the original atoms ("atoms"). The items
# one plan holds and the other does not, counted both ways, must be at
# least the share times the items of the earlier plan. For an item j of
# value y_j in the new plan, that count is
#   sum over earlier items (1 - y_j) + sum over the others y_j
#   = |earlier| + sum_j (1 - 2 e_j) y_j,
# which is linear. Original atoms merged into one merged atom are covered
# together (its column is 1 exactly when a chosen unit covers it), so
# their coefficients add up on its column (`group` maps each original
# atom to its merged atom): the row is exact on the merged model. The
# count is whole, so the share's bound is rounded up.
with_differ_rows <- function(model, differ, group, atom_columns) {
  if (is.null(differ) || differ$share == 0) return(model)
  for (earlier in differ$earlier) {
    if (differ$distinct == "units") {
      coefficients <- 1 - 2 * as.numeric(earlier)
      columns <- seq_along(earlier)
    } else {
      coefficients <- sum_by(group, 1 - 2 * as.numeric(earlier),
                             length(atom_columns))
      columns <- atom_columns
    }
    size <- sum(earlier)
    on <- which(coefficients != 0)
    model <- append_model_rows(
      model, rows = rep(1L, length(on)), columns = columns[on],
      values = coefficients[on],
      rhs = ceiling(differ$share * size - 1e-9) - size, sense = ">=",
      label = "alternative_plan_differ"
    )
  }
  model
}

# Dropping a redundant unit keeps the atoms that count toward the targets
# covered, but not the rest of what the difference rows count: the unit
# itself (distinct = "units") and protected atoms that only it covers
# ("atoms"). A plan must meet the rule as it is reported, after the
# removal, so a unit whose removal would break a difference row is kept.
# `allows(unit)` says whether `unit` can go with every difference row
# still holding, `remove(unit)` records that it went (and returns TRUE);
# `selected` are the units chosen before the removal and `incidence` the
# merged atoms (rows) each unit covers.
differ_rows_allow_removal <- function(model, program, layout, selected,
                                      incidence) {
  rows <- which(model$row_ids == "alternative_plan_differ")
  if (length(rows) == 0L || length(selected) == 0L) {
    return(list(allows = function(unit) TRUE, remove = function(unit) TRUE))
  }
  differ <- program$A[rows, , drop = FALSE]
  times_covered <- as.numeric(Matrix::rowSums(incidence[, selected,
                                                        drop = FALSE]))
  columns <- numeric(ncol(differ))
  columns[selected] <- 1
  columns[layout$atom_columns] <- as.numeric(times_covered > 0)
  activity <- as.numeric(differ %*% columns)
  holds <- function(activity) {
    all(rows_hold(program$sense[rows], program$rhs[rows], activity))
  }
  atoms_of <- function(unit) {
    incidence@i[seq.int(incidence@p[unit] + 1L,
                        length.out = incidence@p[unit + 1L] -
                          incidence@p[unit])] + 1L
  }
  # The difference rows' activities without `unit`: its column goes to 0,
  # and so do the atoms no other chosen unit covers.
  without <- function(unit) {
    atoms <- atoms_of(unit)
    lost <- layout$atom_columns[atoms[times_covered[atoms] == 1]]
    activity - as.numeric(Matrix::rowSums(differ[, c(unit, lost),
                                                 drop = FALSE]))
  }
  # The activities allows() counted for a unit, which remove() then takes
  # rather than counting them again.
  counted <- list(unit = NA_integer_, activity = NULL)
  list(
    allows = function(unit) {
      counted <<- list(unit = unit, activity = without(unit))
      holds(counted$activity)
    },
    remove = function(unit) {
      activity <<- if (identical(counted$unit, unit)) counted$activity else
        without(unit)
      atoms <- atoms_of(unit)
      times_covered[atoms] <<- times_covered[atoms] - 1
      TRUE
    }
  )
}

# The portfolio of plans: their figures, how much they share, and how often
# each unit and atom is chosen.
# The plans go in order of objective: a plan proven only within the
# solver's gap may cost more than one found after it.
portfolio <- function(plans, x, limit, stopped, repeats) {
  count <- length(plans)
  npu <- unit_count(x)
  found <- order(vapply(plans, `[[`, numeric(1), "objective"))
  plans <- plans[found]
  objectives <- vapply(plans, `[[`, numeric(1), "objective")
  best <- objectives[1L]
  covered <- vapply(plans, function(p) p$atom_values > 0.5,
                    logical(length(x$atom_costs)))
  covered <- matrix(covered, ncol = count)
  chosen <- vapply(plans, function(p) seq_len(npu) %in% p$selected_units,
                   logical(npu))
  chosen <- matrix(chosen, ncol = count)

  overlap <- cover_overlap(covered)
  dimnames(overlap) <- list(seq_len(count), seq_len(count))
  shared <- if (count > 1L) {
    (rowSums(overlap) - diag(overlap)) / (count - 1L)
  } else {
    NA_real_
  }

  summary <- data.frame(
    plan = seq_len(count),
    found = found,
    status = vapply(plans, `[[`, character(1), "status"),
    gap = vapply(plans, function(p) as.numeric(p$gap), numeric(1)),
    cost = vapply(plans, plan_cost, numeric(1)),
    objective = objectives,
    gap_to_best = (objectives - best) / max(abs(best), 1e-12),
    units = as.integer(colSums(chosen)),
    covered_atoms = as.integer(colSums(covered)),
    shared_atoms = shared,
    stringsAsFactors = FALSE
  )
  unit_frequency <- unit_table(x, seq_len(npu))
  unit_frequency$plans <- as.integer(rowSums(chosen))
  unit_frequency$frequency <- unit_frequency$plans / count
  atom_frequency <- data.frame(atom = seq_along(x$atom_costs),
                               plans = as.integer(rowSums(covered)))
  atom_frequency$frequency <- atom_frequency$plans / count

  structure(
    list(plans = plans, summary = summary, overlap = overlap,
         unit_frequency = unit_frequency, atom_frequency = atom_frequency,
         best_objective = best, limit = limit, stopped = stopped,
         repeats = repeats, inputs = x),
    class = "multiscale_portfolio"
  )
}

# The units with what the inputs say of them: their scale, block size and
# name, each NA when the inputs' units table does not have it, so that the
# tables built on this one have the same columns whatever made the inputs.
unit_table <- function(x, units) {
  table <- data.frame(unit = as.integer(units),
                      scale = rep(NA_character_, length(units)),
                      block_size = rep(NA_integer_, length(units)),
                      name = rep(NA_character_, length(units)),
                      stringsAsFactors = FALSE)
  described <- x$units
  if (is.data.frame(described) &&
      nrow(described) == unit_count(x)) {
    for (column in intersect(c("scale", "block_size", "name"),
                             names(described))) {
      table[[column]] <- described[[column]][units]
    }
  }
  table
}

#' Print a portfolio of alternative plans
#'
#' @param x A portfolio from [alternative_plans()].
#' @param ... Not used.
#' @return `x`, invisibly.
#' @keywords internal
#' @method print multiscale_portfolio
#' @export
print.multiscale_portfolio <- function(x, ...) {
  reasons <- c(n = "as many as asked for",
               gap = "the next plan is beyond it",
               none = "every other plan holds one of these",
               no_plan = "the solver stopped without another plan",
               total_time_limit = "the total time limit ran out")
  cat(sprintf("Alternative plans: %d, objective at most %s (%s)\n",
              nrow(x$summary), format(signif(x$limit, 6)),
              reasons[[x$stopped]]))
  print(x$summary, row.names = FALSE, digits = 4)
  if (x$repeats > 0L) {
    cat(sprintf(paste0("(%d further plan(s) covered the same atoms as one ",
                       "above and were left out)\n"), x$repeats))
  }
  always <- sum(x$unit_frequency$frequency == 1)
  ever <- sum(x$unit_frequency$plans > 0)
  cat(sprintf("Units chosen in every plan: %d; in some plan: %d\n", always,
              ever))
  invisible(x)
}

# The share of the atoms either of two plans covers that both cover, for
# every two columns of `covered` (atoms x plans, TRUE where covered); 1
# where neither covers any.
cover_overlap <- function(covered) {
  both <- crossprod(covered)
  either <- outer(colSums(covered), colSums(covered), "+") - both
  ifelse(either > 0, both / pmax(either, 1), 1)
}
