#' Cost against boundary for a few compactness penalties
#'
#' Plans the same inputs with several values of `penalty` (see
#' [plan_multiscale()]) and reports, for each, the plan's cost and boundary
#' length, so that a planner can see how much compactness each extra unit
#' of cost buys and choose a penalty.
#'
#' Without `penalties`, five penalties are chosen where the plans change:
#' the inputs are first planned without a penalty, then with that plan's
#' cost per unit of boundary (two significant digits; there a boundary one
#' tenth shorter is worth one tenth of the cost). Each further penalty is
#' the one at which two neighbouring plans found so far tie (the rise in
#' cost over the fall in boundary, two significant digits), for the pair
#' whose boundaries differ most: a plan found there is a further point of the
#' curve between them, and none found shows that no penalty between them
#' gives another plan. When no pair is left to split, the next penalty is
#' three times the largest so far, further along the curve. The rows are
#' in the order of the penalties.
#'
#' The penalties are solved from the least up, whatever their order in
#' `penalties`, and each solve starts from the plans the solves before it
#' made, when one of them is the least under its penalty (after the local
#' search of [plan_multiscale()] under a penalty): a plan for a smaller
#' penalty is close to the next one's, and the search starts there rather
#' than from a plan that ignores the boundary. The rows stay in the order
#' of `penalties`.
#'
#' **Every plan is a plan for every penalty**: the penalties change the
#' objective, not what a plan must meet. So each row shows, of all the
#' plans the solves made, the one of the least objective under the row's
#' penalty (its own plan on a tie; `found_with` says which penalty's solve
#' found it). Along the rows, cost then never falls and boundary never
#' rises as the penalty rises, even where a solve stopped (at its time
#' limit) before proving its plan: a plan found for another penalty that
#' beats such a plan takes its place. A row's `gap` is measured on the
#' bound of its own solve. Rows not proven within the solver's gap have
#' `proven` `FALSE`, are drawn open by `plot()`, and make one warning of
#' classes `"quorvel_tradeoff_unproven"` and `"quorvel_gap_not_reached"`
#' naming them.
#'
#' @param x The inputs, as for [plan_multiscale()], with boundary data
#'   (`x$boundary`, which [spatial_multiscale_inputs()] and
#'   [simulate_multiscale_landscape()] make, or `boundary` in `...`).
#' @param penalties Non-negative numbers: the penalties to plan with, or
#'   `NULL` for a range chosen from the plan without a penalty.
#' @param ... Further arguments of [plan_multiscale()] (`solver`, locks,
#'   `protected`, `budget`, `boundary`, `outer_edge`, ...), the same for
#'   every plan. The solver's time limit bounds each solve.
#' @param total_time_limit Seconds for the whole call (`Inf`, the default,
#'   for no bound), beside the solver's `time_limit` for each solve: no
#'   solve is started once they have passed, and each gets at most the time
#'   left as its solver's time limit. The penalties not planned by then
#'   have status `"not_done"` (and no plan); without `penalties`, the time
#'   running out before the plan without a penalty is made is an error of
#'   class `"quorvel_no_plan"`. Set, it makes the figures depend on the
#'   machine's speed and load.
#'
#' @return A data frame of class `"boundary_tradeoff"` with one row per
#'   penalty: `penalty`, `cost` and `boundary` of the plan, its `objective`
#'   under the row's penalty (cost, or weighted shortfall with a budget,
#'   plus penalty x boundary), `status` (as for [plan_multiscale()], or
#'   `"not_done"`), `gap`, `proven` (whether the plan is proven within the
#'   solver's gap: status `"optimal"`), the number of chosen `units`,
#'   `found_with` (the penalty whose solve found the plan) and `seconds`
#'   (of the row's own solve; 0 when not done). The plans themselves are in
#'   its attribute `"plans"` (`NULL` where there is none), each with the
#'   row's penalty, objective, bound and gap.
#' @inheritSection run_scenarios Progress
#' @seealso [plan_multiscale()] and its argument `penalty`.
#' @export
#' @examplesIf requireNamespace("highs", quietly = TRUE) || requireNamespace("Rglpk", quietly = TRUE)
#' x <- simulate_multiscale_landscape(nrow = 10, ncol = 10, seed = 3)
#' tradeoff <- boundary_tradeoff(x, penalties = c(0, 0.5, 2),
#'                               solver = default_solver(time_limit = 20))
#' tradeoff
#' plot(tradeoff)
#' # The most compact plan
#' attr(tradeoff, "plans")[[3]]
boundary_tradeoff <- function(x, penalties = NULL, ...,
                              total_time_limit = Inf) {
  arguments <- list(...)
  if ("penalty" %in% names(arguments)) {
    input_error("boundary_tradeoff() sets penalty itself: give the ",
                "penalties to compare in penalties.")
  }
  with_progress_when_wanted(function() {
    traded_off_plans(x, penalties, arguments, total_time_limit)
  })
}

# boundary_tradeoff() itself, its progress shown by the caller; `arguments`
# are the further arguments of plan_multiscale().
traded_off_plans <- function(x, penalties, arguments, total_time_limit) {
  deadline <- call_deadline(check_total_time_limit(total_time_limit))
  if (!is.null(penalties) &&
      (!is.numeric(penalties) || length(penalties) == 0L ||
       anyNA(penalties) || any(!is.finite(penalties)) ||
       any(penalties < 0))) {
    input_error("penalties must be non-negative numbers, the penalties to ",
                "compare (or NULL for a range chosen from the inputs).")
  }
  # The arguments by name, so that the solver is found wherever it is
  # given: each solve gets at most the time left of the whole call.
  arguments <- as.list(match.call(
    plan_multiscale, as.call(c(list(plan_multiscale, x), arguments))
  ))[-1L]
  arguments$x <- NULL
  solver <- if (is.null(arguments$solver)) default_solver() else
    arguments$solver
  check_solver(solver)
  # One step per plan: without penalties, the plan without a penalty and
  # four more.
  progress <- task_progress(if (is.null(penalties)) 5L else
    length(penalties))
  # The table gives each plan's status and gap: an unproven plan does not
  # warn as well. A solve the total time limit leaves no time for is not
  # started (NULL).
  # Each solve starts, besides its own starting plans, from the plans the
  # solves before it made, whichever is the least under its penalty.
  plan_with <- function(penalty, starts = list()) {
    if (seconds_left(deadline) <= 0) return(NULL)
    arguments$solver <- solver_until(solver, deadline)
    arguments$start <- tradeoff_start(arguments$start, starts)
    plan <- without_gap_warnings(do.call(
      plan_multiscale, c(list(x), arguments, list(penalty = penalty)),
      quote = TRUE
    ))
    progress(sprintf("penalty %s", format(penalty)))
    plan
  }
  plans <- list()
  if (is.null(penalties)) {
    first <- plan_with(0)
    if (is.null(first) || !first$status %in% c("optimal", "feasible")) {
      stop(errorCondition(
        paste0("boundary_tradeoff() chooses its penalties from the plan ",
               "without a penalty, and ",
               if (is.null(first)) {
                 "the total time limit (total_time_limit) ran out before it was made"
               } else {
                 paste0("its solve ended with status \"", first$status, "\"")
               },
               ": give penalties."),
        class = "quorvel_no_plan", call = user_call()))
    }
    if (is.na(first$boundary)) {
      input_error("boundary_tradeoff() needs the boundary between atoms: ",
                  "x$boundary, or boundary passed on to plan_multiscale().")
    }
    plans <- chosen_penalty_plans(first, plan_with)
    penalties <- vapply(plans, function(p) p$decisions$penalty, numeric(1))
    plans <- plans[order(penalties)]
    penalties <- sort(penalties)
  }
  penalties <- as.numeric(penalties)
  # From the least penalty up: a plan for a penalty is a good start for
  # the next, whose plan is only a little more compact.
  plans[length(penalties) + 1L] <- list(NULL)
  plans <- plans[seq_along(penalties)]
  for (k in setdiff(order(penalties), which(has_plans(plans)))) {
    plans[k] <- list(plan_with(penalties[k], plans))
  }
  tradeoff_table(penalties, plans, requested_gap(solver))
}

# The plans of the penalties boundary_tradeoff() chooses, from `first`,
# the plan without a penalty, and `plan_with(penalty, plans)`, which plans
# with one (NULL once the total time limit has run out). The second is the
# plan's cost per unit of boundary (two significant digits): there a
# boundary one tenth shorter is worth one tenth of the cost. Each next
# penalty is the one at which two neighbouring plans on the curve tie
# (the rise in cost over the fall in boundary): a plan found there is a
# point of the curve between them, and none found proves that no penalty
# between them gives a third plan. Once no two neighbours are left to
# split, the curve goes on past its most compact plan, at three times the
# largest penalty. So the points fall where the plans change rather than
# where a fixed spread of penalties puts them. Five plans in all.
chosen_penalty_plans <- function(first, plan_with, count = 5L) {
  ratio <- if (isTRUE(first$boundary > 0) && isTRUE(first$cost > 0)) {
    first$cost / first$boundary
  } else {
    1
  }
  plans <- list(first)
  penalty <- signif(ratio, 2)
  while (length(plans) < count) {
    plan <- plan_with(penalty, plans)
    if (is.null(plan)) break
    plans[[length(plans) + 1L]] <- plan
    penalty <- tie_penalty(plans)
    if (is.na(penalty)) {
      tried <- vapply(plans, function(p) p$decisions$penalty, numeric(1))
      penalty <- signif(3 * max(tried), 2)
    }
  }
  plans
}

# The penalty (two significant digits) at which two plans next to each
# other along the penalties tie, for the pair whose boundaries differ
# most (so the points spread along the curve, and the low penalties,
# whose plans are quickest to prove, come first), when it lies strictly
# between their penalties and has not been planned; NA when there is
# none.
tie_penalty <- function(plans) {
  plans <- Filter(has_tradeoff_plan, plans)
  penalty <- vapply(plans, function(p) p$decisions$penalty, numeric(1))
  plans <- plans[order(penalty)]
  penalty <- sort(penalty)
  base <- vapply(seq_along(plans), function(k) {
    objective_unpenalised(plan_objective(plans[[k]]$decisions), plans[[k]],
                          penalty[k] * plans[[k]]$boundary)
  }, numeric(1))
  boundary <- vapply(plans, function(p) p$boundary, numeric(1))
  best <- NA_real_
  widest <- -Inf
  for (k in seq_len(length(plans) - 1L)) {
    shorter <- boundary[k] - boundary[k + 1L]
    dearer <- base[k + 1L] - base[k]
    if (!isTRUE(shorter > tolerance(boundary[k]))) next
    tie <- signif(max(dearer, 0) / shorter, 2)
    if (tie > penalty[k] && tie < penalty[k + 1L] && !tie %in% penalty &&
        shorter > widest) {
      best <- tie
      widest <- shorter
    }
  }
  best
}

# Whether a solve of the trade-off made a plan (one that has units).
has_tradeoff_plan <- function(plan) {
  !is.null(plan) && plan$status %in% c("optimal", "feasible")
}

has_plans <- function(plans) {
  vapply(plans, function(p) !is.null(p), logical(1))
}

# The table of the trade-off from the plan each penalty's solve made
# (NULL where it was not started). Every plan is a plan for every penalty
# (only the objective differs), so each row takes, of all the plans made,
# the one of the least objective under its own penalty: cost then never
# falls and boundary never rises as the penalty rises, even where a solve
# stopped before proving its plan (a row's own plan may be beaten by one
# found for another penalty). The row's bound stays that of its own
# solve, so its gap and status are those of the plan it shows.
tradeoff_table <- function(penalties, plans, requested_gap) {
  count <- length(penalties)
  done <- !vapply(plans, is.null, logical(1))
  has_plan <- vapply(plans, function(p) {
    !is.null(p) && p$status %in% c("optimal", "feasible")
  }, logical(1))
  boundary <- vapply(plans, function(p) {
    if (is.null(p) || !is.numeric(p$boundary)) NA_real_ else p$boundary
  }, numeric(1))
  # What each plan minimised apart from the penalised boundary: its cost,
  # or with a budget its weighted shortfall.
  base <- vapply(seq_len(count), function(k) {
    plan <- plans[[k]]
    if (!has_plan[k]) return(NA_real_)
    objective_unpenalised(plan_objective(plan$decisions), plan,
                          penalties[k] * boundary[k])
  }, numeric(1))
  shared <- which(has_plan & is.finite(boundary))
  kept <- vector("list", count)
  from <- rep(NA_integer_, count)
  for (k in which(done)) {
    candidates <- unique(c(if (has_plan[k]) k, shared))
    if (length(candidates) == 0L) next
    under <- base[candidates] + penalties[k] * boundary[candidates]
    best <- candidates[which.min(under)]
    # The row's own plan stays on a tie, rounding included.
    if (has_plan[k] &&
        under[1L] <= min(under) + tolerance(min(under))) {
      best <- k
    }
    from[k] <- best
    kept[[k]] <- if (best == k) plans[[k]] else
      plan_under_penalty(plans[[best]], plans[[k]], penalties[k],
                         under[candidates == best], requested_gap)
  }
  figure <- function(name, type, missing) {
    vapply(seq_len(count), function(k) {
      p <- kept[[k]]
      if (is.null(p)) missing else p[[name]]
    }, type)
  }
  status <- vapply(seq_len(count), function(k) {
    if (!done[k]) "not_done" else if (is.null(kept[[k]])) plans[[k]]$status
    else kept[[k]]$status
  }, character(1))
  table <- data.frame(
    penalty = penalties,
    cost = figure("cost", numeric(1), NA_real_),
    boundary = figure("boundary", numeric(1), NA_real_),
    objective = figure("objective", numeric(1), NA_real_),
    status = status,
    gap = figure("gap", numeric(1), NA_real_),
    proven = status == "optimal",
    units = vapply(kept, function(p) {
      if (is.null(p)) NA_integer_ else length(p$selected_units)
    }, integer(1)),
    found_with = penalties[from],
    seconds = vapply(plans, function(p) {
      if (is.null(p)) 0 else as.numeric(p$runtime)
    }, numeric(1)),
    stringsAsFactors = FALSE
  )
  attr(table, "plans") <- kept
  class(table) <- c("boundary_tradeoff", "data.frame")
  warn_if_tradeoff_unproven(table)
  table
}

# The plan `plan` as the plan of the penalty `penalty`, of objective
# `objective` under it, on the bound of that penalty's own solve `own`:
# its gap and status on that bound. Without a bound, a plan at most the
# objective of the row's own plan has that plan's standing.
plan_under_penalty <- function(plan, own, penalty, objective, requested_gap) {
  plan$decisions$penalty <- penalty
  plan$bound <- own$bound
  status <- if (is.na(own$bound) && own$status %in% c("optimal", "feasible"))
    own$status else "feasible"
  plan <- with_standing(plan, status, objective, requested_gap)
  if (is.na(own$bound)) plan$gap <- own$gap
  plan
}

# A trade-off whose rows are not all proven within the solver's gap warns
# once, naming them.
warn_if_tradeoff_unproven <- function(table) {
  open <- which(!table$proven)
  if (length(open) == 0L) return(invisible(table))
  said <- vapply(open, function(k) {
    sprintf("%s (%s)", format(table$penalty[k]),
            if (table$status[k] == "feasible" && !is.na(table$gap[k]))
              paste("gap", format_percent(table$gap[k])) else
                gsub("_", " ", table$status[k]))
  }, character(1))
  warning(warningCondition(
    paste0("The plans of ", length(open), " of ", nrow(table),
           " penalties are not proven within the solver's gap: penalty ",
           paste(said, collapse = ", "), ". Their rows have proven FALSE; ",
           "allow more time (time_limit, total_time_limit) or a larger gap."),
    class = c("quorvel_tradeoff_unproven", "quorvel_gap_not_reached"),
    call = user_call()))
  invisible(table)
}

#' Draw a trade-off curve
#'
#' Draws cost against boundary length, a point per penalty of
#' [boundary_tradeoff()] labelled by its penalty: filled where the plan is
#' proven within the solver's gap, open (and named in the legend) where it
#' is not. Rows without a plan are left out.
#'
#' @param x A trade-off from [boundary_tradeoff()].
#' @inheritParams plot.multiscale_solution
#' @param width,height With `file`: the size of the image in pixels
#'   (800 x 600 by default; one given, the other keeps that shape).
#' @return `x`, invisibly.
#' @method plot boundary_tradeoff
#' @export
plot.boundary_tradeoff <- function(x, file = NULL, width = NULL,
                                   height = NULL, ...) {
  check_map_file(file, width, height)
  size <- NULL
  if (!is.null(file)) {
    if (is.null(width) && is.null(height)) width <- 800
    if (is.null(width)) width <- round(height * 4 / 3)
    if (is.null(height)) height <- round(width * 3 / 4)
    size <- c(width = width, height = height, res = 120)
  }
  draw_on_map_device(file, size, function(dpi) draw_tradeoff(x))
  invisible(x)
}

draw_tradeoff <- function(x) {
  shown <- is.finite(x$boundary) & is.finite(x$cost)
  colour <- "#2b6a4f"
  old <- graphics::par(mar = c(4.5, 4.5, 1, 10))
  on.exit(graphics::par(old), add = TRUE)
  if (!any(shown)) {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "No plan to draw")
    return(invisible(NULL))
  }
  proven <- x$proven[shown]
  graphics::plot(x$boundary[shown], x$cost[shown], type = "b",
                 pch = ifelse(proven, 19, 1), col = colour,
                 xlab = "boundary length", ylab = "cost")
  # Penalties that gave the same plan share its point and one label.
  point <- paste(x$boundary[shown], x$cost[shown])
  first <- !duplicated(point)
  penalties <- split(x$penalty[shown], factor(point, unique(point)))
  labels <- vapply(penalties, function(p) {
    paste(if (length(p) > 1L) "penalties" else "penalty",
          paste(format(p), collapse = ", "))
  }, character(1))
  graphics::text(x$boundary[shown][first], x$cost[shown][first], labels,
                 pos = 4, cex = 0.8, xpd = TRUE)
  if (!all(proven)) {
    graphics::legend("topright", legend = c("proven", "not proven"),
                     pch = c(19, 1), col = colour, bty = "n", cex = 0.8)
  }
  invisible(NULL)
}

# The `start` of a trade-off's solve: the planner's own (TRUE by
# default), with the plans the solves before it made. FALSE stays FALSE:
# no start was asked for.
tradeoff_start <- function(start, made) {
  if (is.null(start)) start <- TRUE
  if (isFALSE(start)) return(FALSE)
  own <- starting_plans(start)
  made <- Filter(has_tradeoff_plan, made)
  if (length(own) + length(made) == 0L) TRUE else c(own, made)
}

