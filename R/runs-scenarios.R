#' Run scenarios: many plans of the same inputs, on a laptop or a cluster
#'
#' Plans the inputs `x` once for each row of a table of scenarios, each row
#' saying what differs: targets, solver options, or any argument of
#' [plan_multiscale()] (the decisions it takes, such as locks, a budget or a
#' penalty, included). The plans are made as futures of \pkg{future}, so they
#' run wherever [future::plan()] says: one after another by default, on the
#' cores of a laptop after `future::plan(future::multisession)`, and on a
#' cluster through its job scheduler with a backend such as
#' \pkg{future.batchtools}, with no change to this call (see the README).
#' Progress is signalled through \pkg{progressr} (see "Progress" below).
#' \pkg{future} and \pkg{progressr} are suggested packages: without
#' \pkg{future} the scenarios are planned one after another, without
#' \pkg{progressr} no progress shows.
#'
#' **The scenarios.** A data frame with one row per scenario. Each column
#' is one of:
#' \itemize{
#'   \item an argument of [plan_multiscale()] other than `x`, such as
#'     `merge`, `start` or the planning decisions; a value that is a vector
#'     (the units locked in, say) goes in a list column, one element per
#'     row. Every row is passed to [plan_multiscale()] with [do.call()], so
#'     an argument added to it is a scenario column at once;
#'   \item `solver`: a list column of solver backends ([solver_highs()],
#'     [solver_glpk()]); rows without one use the `solver` argument;
#'   \item `gap`, `time_limit`, `threads`, `verbose`: the options common to
#'     every backend, set on the row's solver;
#'   \item `targets`: the targets of the row, as proportions of each
#'     feature's total amount (`x$features$total` when `x` has it, else the
#'     sum of the feature's column of `x$feature_atom_matrix`): one number
#'     for all features, or a list column with one number per feature or
#'     numbers named by feature; `target_type = "absolute"` in a column of
#'     that name makes them amounts instead;
#'   \item `name` or `id`: what the scenario is called in the results (by
#'     default the row names of `scenarios` when they are not just
#'     numbers, else `"1"`, `"2"`, ...).
#' }
#' Any other column is refused, naming it. A cell that is `NA`, or `NULL`
#' in a list column, leaves that row's argument at its default (its
#' targets as in `x`), so scenarios that set different things can share
#' one table. Decisions are taken in every form [plan_multiscale()] takes
#' them, areas (polygons or a raster, in a list column) included: an area
#' is resolved to the units it locks (by the row's `lock_share`) or the
#' atoms it marks once, in this R session, so that the plans need no
#' spatial object wherever they run.
#'
#' **Resuming a long run.** With `dir`, each finished plan is written to a
#' file in that directory as soon as it is made (written whole or not at
#' all), and a call with the same `dir` reads back the plans already there
#' instead of making them again: a run stopped by a time limit, a crash or
#' a lost cluster job loses only the plans that were being made. A
#' scenario's file is found by its name and a digest of everything its
#' plan reads: its arguments and the elements of `x` that a plan reads
#' (`problem`, `targets`, `atom_costs`, `cover_by_atom`,
#' `feature_atom_matrix`, the `features` and `units` tables, `boundary`,
#' and the atom grid `grid` and `atom_cells`). The digest is also
#' written in the file and checked on reading, so a changed scenario,
#' changed inputs or a file copied over another are planned anew.
#' On a cluster, `dir` must be on a file system the jobs share.
#'
#' **Lost work.** A plan whose worker dies (a multisession worker killed,
#' a cluster job cancelled or out of its time) brings back nothing, but
#' loses only its own future's scenarios. With `dir`, the run then stops
#' with an error of class `"quorvel_lost_work"` that names the scenarios
#' lost (the first few and their count; all of them in the condition's
#' `lost`) and says to call again with the same `dir`, which plans only
#' those: every other plan is written there. Without `dir`, nothing would
#' keep the plans made, so the run returns them: the lost scenarios have
#' status `"lost"`, and a warning of the same class names them. (After a
#' multisession worker dies, \pkg{future} keeps the dead worker: set
#' [future::plan()] again before the next run.)
#'
#' **Scenarios being planned elsewhere.** With `dir`, a scenario being
#' planned has a claim next to its record: the host, process id and Slurm
#' job id (`SLURM_JOB_ID`) of who plans it, and since when; the claim is
#' removed once the record is written. A later call with the same `dir`
#' (from a new session after the first was killed, its jobs still running,
#' say) does not plan a claimed scenario again while its claimant lives: a
#' process on this host while its process id is alive, a Slurm job while
#' `squeue` lists it, and otherwise (no `squeue`, another host) until the
#' claim is `getOption("quorvel.claim_timeout", 86400)` seconds old. With
#' `wait = TRUE` the call waits for the claims to end (looking every
#' `getOption("quorvel.claim_poll", 2)` seconds, within
#' `total_time_limit`) and reads the records written; with `wait = FALSE`
#' such scenarios have status `"claimed"` and a message naming their
#' claimant. A claim whose claimant is gone is stale: it is removed and its
#' scenario planned. A job that starts after its scenario's record was
#' written reads that record instead of planning it again.
#'
#' **Cluster jobs.** Before futures go to a \pkg{future.batchtools}
#' backend, the run checks what the jobs need of the session: batchtools
#' finds its jobs by the environment variable `USER`, which cron and
#' containers may leave unset, so the run sets it, for its own length,
#' from the effective user (and stops with class
#' `"quorvel_job_environment_error"` when that cannot be read); and the
#' library Quorvel is loaded from must be one a job's R finds (R's own
#' libraries, or one in `R_LIBS`, `R_LIBS_USER` or `R_LIBS_SITE`: a fresh
#' `Rscript` started with the session's environment is asked), else
#' the run stops with the same class, naming it. [prune_runs()] removes old
#' records and registries from `dir`. The inputs are written once, before
#' the jobs are submitted, to a directory beside the backend's registries
#' (option `future.cache.path`, which the jobs must see; an element the
#' same in several scenarios, such as all but their targets, is written
#' once for all), and each job reads them from there rather than carrying
#' its own copy; the directory is removed when the run ends. A job that
#' has planned its own scenarios takes those of other jobs that no job has
#' started yet, the last first, while its Slurm time limit leaves twice its
#' longest plan and a minute (as `squeue` says): chunks of uneven solves
#' then end together, a job started once every scenario is taken ends at
#' once, one still queued then is cancelled (where the backend can list
#' and kill queued jobs, as on Slurm) rather than waited for, and no
#' scenario is planned twice (each is taken through a claim in the stage
#' directory). Each plan is written there as soon as it is made,
#' so a job lost after planning several loses only the one it was making.
#' Which job plans a scenario changes nothing of its plan. The package's
#' Slurm template (`system.file("templates", "slurm.tmpl", package =
#' "Quorvel")`) submits the jobs with `--no-requeue`: a job whose node
#' fails is lost, its log keeps Slurm's word on why, and the run names the
#' scenarios lost, as above (a requeued job could not run again:
#' \pkg{future.batchtools} removes each job's file once the job has read
#' it).
#'
#' @param x The inputs, as taken by [plan_multiscale()].
#' @param scenarios A data frame of scenarios, one per row (see Details).
#' @param solver The solver backend of the rows that do not give one. Its
#'   time limit (or a row's `time_limit`) bounds each plan's solve;
#'   `total_time_limit` bounds the whole run.
#' @param dir `NULL`, or a directory (made when missing) where each finished
#'   plan is written and from which a later call with the same `dir` reads
#'   the plans already made.
#' @param chunk_size How many scenarios each future plans, one after
#'   another. `NULL` (the default) makes as many futures as the backend has
#'   workers ([future::nbrOfWorkers()]), each planning its share of the
#'   scenarios: one in this process by default, two with
#'   `future::plan(future::multisession, workers = 2)`; on a cluster
#'   backend, where each future is a job, give the backend as many
#'   `workers` as CPUs the jobs may take at once
#'   (`future::plan(future.batchtools::batchtools_slurm, workers = 2)`),
#'   or it counts 100 and submits a job per scenario up to 100. A number
#'   sets the share: 1 makes one future per scenario, so that free workers
#'   even out long and short solves; 1,000 scenarios with `chunk_size = 50`
#'   are 20 jobs. With `dir`, each plan is still written as soon as it is
#'   made.
#' @param total_time_limit Seconds for the whole run (`Inf`, the default,
#'   for no bound), beside the solver's `time_limit` for each plan: no
#'   scenario is started once they have passed (on whichever worker; they
#'   are counted on the wall clock), and each gets at most the time left as
#'   its solver's time limit. The scenarios not started have status
#'   `"not_done"`; with `dir`, neither they nor the plans whose time limit
#'   was cut are written, so a later call with the same `dir` plans them.
#'   Set, it makes what is planned depend on the machine's speed and load.
#' @param wait With `dir`: `TRUE` (the default) to wait for the scenarios
#'   that another live process is planning in `dir` and read their records,
#'   `FALSE` to return at once, those scenarios with status `"claimed"`
#'   (see "Scenarios being planned elsewhere" in Details).
#'
#' @return A list of class `"multiscale_scenarios"` with
#' \describe{
#'   \item{`results`}{A data frame with one row per scenario and the same
#'     columns whatever the scenarios (`NA` where a figure does not apply):
#'     `scenario` (its name), the columns of `scenarios` (the solver option
#'     `gap` as `gap_asked`, apart from the gap reached), then `status`,
#'     `cost` (the cost of the plan's covered atoms), `objective` (what the
#'     solve minimised: the cost, plus the penalised boundary with a
#'     penalty, or the weighted shortfall with a budget), `gap` and `bound`
#'     (of the objective, as reported by the solve), `boundary` (the plan's
#'     boundary length; `NA` without boundary data), `relative_shortfall`
#'     (each feature's shortfall relative to its target, summed over the
#'     features: 0 when every target is met; a plan's `features$shortfall`
#'     are amounts), `targets_met`, `units` (the number of units chosen),
#'     `runtime` (seconds, of the solve that made the plan), `resumed`
#'     (whether the plan was read back from `dir`) and `message` (why there
#'     is no plan). `as.data.frame()` gives this table.}
#'   \item{`plans`}{The plans, one per scenario and named by it, as
#'     [plan_multiscale()] returns them (`NULL` where the plan was refused
#'     before solving); each holds the inputs of its scenario.}
#'   \item{`files`}{The file of each scenario's record in `dir`, named by
#'     scenario (`NA` without `dir`): what [prune_runs()] keeps.}
#' }
#' A scenario's `status` is one of
#' \describe{
#'   \item{`"optimal"`}{a plan within the solver's gap of the best;}
#'   \item{`"feasible"`}{a plan not proven within the gap (the solver's
#'     time limit came first);}
#'   \item{`"no_solution"`}{the solver stopped, at its time limit, without
#'     a plan;}
#'   \item{`"infeasible"`}{no plan meets the targets: refused before
#'     solving (the `message` names the features and how much can be held)
#'     or found so by the solver;}
#'   \item{`"unbounded"`, `"infeasible_or_unbounded"`}{as the solver
#'     reports them, when the base problem `x$problem` leaves its own
#'     columns unbounded;}
#'   \item{`"not_done"`}{the total time limit ran out before the scenario
#'     was started;}
#'   \item{`"lost"`}{its worker died before the plan came back (only
#'     without `dir`; see "Lost work" in Details);}
#'   \item{`"claimed"`}{another live process is planning it in `dir` and
#'     `wait` is `FALSE`;}
#'   \item{`"decision_conflict"`}{the scenario's decisions contradict one
#'     another or the base problem (a unit locked in and out, an atom
#'     protected and excluded, a locked-in unit with more than
#'     `exclude_share` of its atoms excluded, a
#'     lock against `x$problem`'s bounds or rows, a budget below what the
#'     locked-in units and protected atoms cost); the `message` says
#'     which.}
#' }
#' A scenario without a plan does not stop the run: the other scenarios
#' are planned. Arguments that are wrong in themselves (a column that is
#' not an argument, a target above 1, an area on another grid) are refused
#' before any plan is made, naming the scenario.
#'
#' @section Progress:
#' The long runs ([run_scenarios()], [replacement_costs()],
#' [alternative_plans()], [boundary_tradeoff()]) signal their progress, a
#' step per plan, through \pkg{progressr} when it is installed. In an
#' interactive session they show it as a bar by default, unless a global
#' handler (`progressr::handlers(global = TRUE)`) or a
#' `progressr::with_progress()` around the call shows it already;
#' `options(quorvel.progress = FALSE)` turns that bar off. In a script run
#' by `Rscript`, \pkg{progressr} ignores progress unless it is enabled
#' (option `progressr.enable`, `interactive()` by default), so
#' `progressr::handlers(global = TRUE)` alone shows nothing there: wrap the
#' call in `progressr::with_progress(..., enable = TRUE)`, or set
#' `options(progressr.enable = TRUE)` before `progressr::handlers(global =
#' TRUE)`. `progressr::handlers("txtprogressbar")` (the default) or
#' `progressr::handlers("cli")` chooses how the bar looks.
#'
#' @seealso [plan_multiscale()], [alternative_plans()] and
#'   [replacement_costs()], which make their plans the same way.
#' @export
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 12, ncol = 12, seed = 1)
#' scenarios <- data.frame(name = c("low", "mid", "high"),
#'                         targets = c(0.1, 0.2, 0.3))
#' # Targets per feature go in a list column.
#' scenarios$targets <- list(0.1, c(0.2, 0.2, 0.3, 0.3), 0.3)
#' if (requireNamespace("highs", quietly = TRUE) ||
#'     requireNamespace("Rglpk", quietly = TRUE)) {
#'   run <- run_scenarios(x, scenarios, default_solver(time_limit = 30))
#'   print(run)
#'   print(run$results[c("scenario", "status", "cost", "units")])
#'   print(run$plans$high)
#' }
#' \dontrun{
#' # The same call on two cores, with a progress bar.
#' future::plan(future::multisession, workers = 2)
#' progressr::with_progress(run <- run_scenarios(x, scenarios))
#' future::plan(future::sequential)
#' }
run_scenarios <- function(x, scenarios, solver = default_solver(),
                          dir = NULL, chunk_size = NULL,
                          total_time_limit = Inf, wait = TRUE) {
  with_progress_when_wanted(function() {
    planned_scenarios(x, scenarios, solver, dir, chunk_size,
                      total_time_limit, wait)
  })
}

# run_scenarios() itself, its progress shown by the caller.
planned_scenarios <- function(x, scenarios, solver, dir, chunk_size,
                              total_time_limit, wait) {
  deadline <- call_deadline(check_total_time_limit(total_time_limit))
  check_flag(wait, "wait")
  check_solver(solver)
  if (!is.null(chunk_size)) {
    chunk_size <- single_count(chunk_size)
    if (is.na(chunk_size) || chunk_size < 1L) {
      input_error("chunk_size must be NULL or a whole number of scenarios ",
                  "of at least 1.")
    }
  }
  inputs <- checked_plan_inputs(x)
  rows <- scenario_rows(x, scenarios, solver, inputs$units)
  if (!is.null(dir)) dir <- resume_directory(dir)
  known <- if (!is.null(dir)) input_digests(x)

  records <- vector("list", length(rows))
  files <- vector("list", length(rows))
  keys <- vector("list", length(rows))
  for (k in seq_along(rows)) {
    if (is.null(dir)) next
    keys[[k]] <- scenario_key(rows[[k]], input_digests(rows[[k]]$inputs, x,
                                                       known))
    files[[k]] <- scenario_file(dir, rows[[k]]$id, keys[[k]])
    records[k] <- list(read_record(files[[k]], keys[[k]]))
  }
  resumed <- !vapply(records, is.null, logical(1))
  # Scenarios that another live process is planning in dir are not
  # submitted again: waited for and read back, or reported as claimed.
  claimed <- if (!is.null(dir)) live_claims(files, which(!resumed)) else
    integer(0)
  if (length(claimed) > 0L && wait) {
    awaited <- awaited_records(files, keys, claimed, deadline)
    records[claimed] <- awaited[claimed]
    resumed[claimed] <- !vapply(awaited[claimed], is.null, logical(1))
    claimed <- claimed[vapply(claimed, function(k) {
      is.null(records[[k]]) && !is.null(read_claim(files[[k]]))
    }, logical(1))]
  }
  records[claimed] <- lapply(files[claimed], claimed_record)
  todo <- setdiff(which(!resumed), claimed)
  tasks <- lapply(todo, function(k) {
    list(inputs = rows[[k]]$inputs, args = rows[[k]]$args,
         label = sprintf("scenario \"%s\"", rows[[k]]$id),
         file = files[[k]], key = keys[[k]], deadline = deadline)
  })
  records[todo] <- plan_tasks(tasks, chunk_size = chunk_size)

  ids <- vapply(rows, `[[`, character(1), "id")
  records <- with_lost_scenarios(records, ids, dir)
  plans <- lapply(seq_along(rows), function(k) {
    plan <- records[[k]]$plan
    if (!is.null(plan)) plan$inputs <- rows[[k]]$inputs
    plan
  })
  names(plans) <- ids
  results <- scenario_results(scenarios, records, ids, resumed)
  record_files <- vapply(files, function(file) {
    if (is.null(file)) NA_character_ else file
  }, character(1))
  structure(list(results = results, plans = plans,
                 files = stats::setNames(record_files, ids)),
            class = "multiscale_scenarios")
}

# The `records` of a run with those of lost tasks (a worker or job gone)
# marked "lost" and a warning naming them; with a `dir`, where the plans
# made are kept, an error naming them instead, since calling again plans
# only those.
with_lost_scenarios <- function(records, ids, dir) {
  lost <- vapply(records, is_lost_task, logical(1))
  if (any(lost)) {
    values <- records
    if (!is.null(dir)) {
      lost_work_error(
        "scenarios", sprintf("\"%s\"", ids[lost]), length(ids), values,
        paste0("The plans made are written in dir: call run_scenarios() ",
               "again with the same dir to plan only the lost ones."))
    }
    records[lost] <- list(lost_record(lost_reason(values)))
    lost_work_warning(
      "scenarios", sprintf("\"%s\"", ids[lost]), length(ids), values,
      paste0("The other plans are in the result, the lost ones with status ",
             "\"lost\"; give dir to keep the plans made across calls and ",
             "plan only the lost ones again."))
  }
  records
}

# The table of a run: one row per scenario, its columns as given (solver
# options renamed `*_asked`), the figures of its plan, whether it was
# resumed from `dir`, and its message.
scenario_results <- function(scenarios, records, ids, resumed) {
  # Columns are set one by one, so list columns stay list columns.
  figures <- figures_table(records)
  results <- data.frame(scenario = ids, stringsAsFactors = FALSE)
  for (column in setdiff(names(scenarios), scenario_id_columns)) {
    # A solver option such as the gap asked for keeps its value apart from
    # the gap the solve reached.
    shown <- if (column %in% names(figures)) paste0(column, "_asked") else
      column
    results[[shown]] <- scenarios[[column]]
  }
  for (column in setdiff(names(figures), "message")) {
    results[[column]] <- figures[[column]]
  }
  results$resumed <- resumed
  results$message <- figures$message
  results
}

#' Print a scenario run, or take its table
#'
#' @param x A scenario run from [run_scenarios()].
#' @param ... Not used.
#' @return `print()`: `x`, invisibly. `as.data.frame()`: its `results`.
#' @keywords internal
#' @method print multiscale_scenarios
#' @export
print.multiscale_scenarios <- function(x, ...) {
  results <- x$results
  cat(sprintf("Scenario run: %d scenario(s), %d with a plan\n",
              nrow(results), sum(results$status %in% c("optimal", "feasible"))))
  columns <- c("scenario", "status", "cost", "objective", "gap", "boundary",
               "relative_shortfall", "targets_met", "units", "runtime")
  # The objective where it is not the cost, the boundary where some plan
  # has one.
  if (isTRUE(all.equal(results$objective, results$cost))) {
    columns <- setdiff(columns, "objective")
  }
  if (all(is.na(results$boundary))) columns <- setdiff(columns, "boundary")
  shown <- results[columns]
  shown$cost <- signif(shown$cost, 6)
  shown$gap <- ifelse(is.na(shown$gap), NA,
                      paste0(format(signif(100 * shown$gap, 2),
                                    scientific = FALSE, drop0trailing = TRUE),
                             "%"))
  shown$relative_shortfall <- signif(shown$relative_shortfall, 3)
  shown$runtime <- sprintf("%.1f s", shown$runtime)
  print(shown, row.names = FALSE)
  # Why a scenario has no plan.
  for (k in which(!is.na(results$message))) {
    cat(sprintf("%s: %s\n", results$scenario[k], results$message[k]))
  }
  invisible(x)
}

#' @rdname print.multiscale_scenarios
#' @method as.data.frame multiscale_scenarios
#' @param row.names,optional Not used.
#' @export
as.data.frame.multiscale_scenarios <- function(x, row.names = NULL,
                                               optional = FALSE, ...) {
  x$results
}

# The record of a scenario whose plan was lost with its future.
lost_record <- function(reason) {
  list(figures = unplanned_figures(
    "lost", NA_real_, paste0("Lost: its worker stopped before the plan ",
                             "came back (the backend said: ", reason, ").")),
    plan = NULL)
}

# Figures of the records as a data frame, one row per record and every
# figure in its column, NA where it does not apply.
figures_table <- function(records) {
  figures <- lapply(records, function(r) {
    as.data.frame(r$figures, stringsAsFactors = FALSE)
  })
  table <- do.call(rbind, figures)
  rownames(table) <- NULL
  table
}

# Columns of a scenario table that are not arguments of plan_multiscale().
scenario_option_columns <- c("gap", "time_limit", "threads", "verbose")
scenario_target_columns <- c("targets", "target_type")
scenario_id_columns <- c("name", "id")

# One element per scenario: `id`, `inputs` (x with the row's targets) and
# `args` (the arguments of plan_multiscale() besides x, areas resolved),
# every value checked before any plan is made. `units` is the number of
# planning units of x.
scenario_rows <- function(x, scenarios, solver, units) {
  if (!is.data.frame(scenarios) || nrow(scenarios) == 0L) {
    input_error("scenarios must be a data frame with one row per scenario ",
                "(got ", if (is.data.frame(scenarios)) "no rows" else
                  describe_value(scenarios), ").")
  }
  arguments <- setdiff(plan_argument_names, "x")
  known <- c(arguments, scenario_option_columns, scenario_target_columns,
             scenario_id_columns)
  unknown <- setdiff(names(scenarios), known)
  if (length(unknown) > 0L) {
    input_error("scenarios has a column \"", unknown[1L], "\" that is not ",
                "an argument of plan_multiscale() nor one of ",
                quoted_alternatives(c(scenario_option_columns,
                                      scenario_target_columns,
                                      scenario_id_columns)), ".")
  }
  if ("target_type" %in% names(scenarios) &&
      !"targets" %in% names(scenarios)) {
    input_error("scenarios has a column \"target_type\" but no column ",
                "\"targets\".")
  }
  ids <- scenario_ids(scenarios)
  lapply(seq_len(nrow(scenarios)), function(k) {
    # A cell that is NULL or a single NA leaves the argument at its
    # default (the targets as in x).
    cell <- function(column) {
      value <- scenarios[[column]][k]
      if (is.list(value)) value <- value[[1L]]
      if (is_area(value)) return(value)
      if (is.factor(value)) value <- as.character(value)
      if (length(value) == 1L && !is.list(value) && is.na(value)) NULL else
        value
    }
    where <- sprintf("scenario \"%s\"", ids[k])
    args <- lapply(stats::setNames(nm = intersect(names(scenarios),
                                                  arguments)), cell)
    args <- args[!vapply(args, is.null, logical(1))]
    args <- tryCatch(resolved_decision_areas(x, args, units),
                     quorvel_input_error = function(e) {
                       input_error("In ", where, ": ", conditionMessage(e))
                     })
    row_solver <- if (is.null(args$solver)) solver else args$solver
    if (!inherits(row_solver, "quorvel_solver")) {
      input_error("scenarios$solver of ", where, " must be a solver ",
                  "backend such as solver_highs() (got ",
                  describe_value(row_solver), ").")
    }
    options <- lapply(stats::setNames(nm = intersect(names(scenarios),
                                                     scenario_option_columns)),
                      cell)
    args$solver <- solver_with_options(row_solver, options, where)
    inputs <- x
    targets <- if ("targets" %in% names(scenarios)) cell("targets")
    if (!is.null(targets)) {
      type <- if ("target_type" %in% names(scenarios)) cell("target_type")
      if (is.null(type)) type <- "proportion"
      inputs <- retargeted_inputs(x, targets, type, where)
    }
    list(id = ids[k], inputs = inputs, args = args)
  })
}

# Scenario names: the name or id column, else row names that are not just
# the row numbers, else the row numbers. They must be distinct, as they
# name the plans and the files of a resumed run.
scenario_ids <- function(scenarios) {
  given <- intersect(scenario_id_columns, names(scenarios))
  if (length(given) == 2L) {
    input_error("scenarios must name its rows in one column, \"name\" or ",
                "\"id\", not both.")
  }
  ids <- if (length(given) == 1L) {
    as.character(scenarios[[given]])
  } else if (is.character(attr(scenarios, "row.names"))) {
    rownames(scenarios)
  } else {
    as.character(seq_len(nrow(scenarios)))
  }
  bad <- first_true(is.na(ids) | !nzchar(ids) | duplicated(ids))
  if (!is.na(bad)) {
    input_error("scenarios must name each scenario once: row ", bad,
                " has the name ",
                if (is.na(ids[bad])) "NA" else paste0("\"", ids[bad], "\""),
                if (!is.na(ids[bad]) && nzchar(ids[bad])) ", used before", ".")
  }
  ids
}

# The solver with the common options of a scenario set.
solver_with_options <- function(solver, options, where) {
  options <- options[!vapply(options, is.null, logical(1))]
  if (length(options) == 0L) return(solver)
  current <- solver$options[scenario_option_columns]
  names(current) <- scenario_option_columns
  current[names(options)] <- options
  checked <- tryCatch(do.call(common_solver_options, current),
                      quorvel_input_error = function(e) {
                        input_error("In ", where, ": ", conditionMessage(e))
                      })
  solver$options[names(options)] <- checked[names(options)]
  solver
}

# x with the targets of a scenario: proportions of each feature's total, or
# amounts, the senses kept.
retargeted_inputs <- function(x, targets, type, where) {
  if (!is.character(type) || length(type) != 1L ||
      !type %in% c("proportion", "absolute")) {
    input_error("scenarios$target_type of ", where, " must be ",
                "\"proportion\" or \"absolute\".")
  }
  with_targets(x, targets, type, x$targets$sense,
               proportion_totals(x, "atoms"), where)
}

resume_directory <- function(dir) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    input_error("dir must be the path of a directory (got ",
                describe_value(dir), ").")
  }
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE)) {
    input_error("dir \"", dir, "\" does not exist and cannot be made.")
  }
  normalizePath(dir)
}

# The digest of what a scenario's plan reads: the digests of its inputs'
# elements and every argument that bears on the plan.
scenario_key <- function(row, digests) {
  args <- row$args
  args$solver <- solver_digest_part(args$solver)
  object_digest(list(digests, args))
}

# The file of a scenario's plan: its name, made safe for a file name, and
# its key.
scenario_file <- function(dir, id, key) {
  safe <- substr(gsub("[^A-Za-z0-9._-]", "_", id), 1L, 60L)
  file.path(dir, sprintf("%s-%s.rds", safe, key))
}
