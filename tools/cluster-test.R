# The R side of make cluster-test (tools/cluster-test.sh starts the Slurm
# cluster and sets SLURM_CONF). Through future.batchtools' Slurm backend
# and the package's template (inst/templates/slurm.tmpl):
#
# 1. a sweep of 24 scenarios on a 320 x 320 landscape (102,400 atoms) in
#    this process, then on the cluster in chunks of 6 (4 jobs, those
#    still queued once the others have taken every scenario cancelled) and
#    by default with the backend's 2 workers (2 jobs): the same plans, the
#    times printed;
# 2. 12 scenarios with `dir`, one job per scenario: two jobs held in their
#    plan (a task hook that waits) until both hold their claims, then one
#    cancelled (scancel) and the other killed (kill -9 of its processes);
#    the error names exactly those two and quotes Slurm; the run resumed
#    with the same `dir` makes only those two again;
# 3. the node set down while two jobs are in their plan: the jobs are not
#    requeued (--no-requeue), the error says NODE_FAIL, and the node
#    resumed;
#    then a session killed while its jobs run: the next one, with the
#    same `dir`, submits nothing and reads what the jobs wrote;
# 4. a run whose one long solve outlives its job's 1-minute Slurm time
#    limit: the error says so, and the plans already made are kept; where
#    jobs run in cgroups (--cgroup=1), a job over its memory is killed and
#    the error says it ran out of memory;
# 5. replacement costs of 10 chosen units (without tightening), and 5
#    alternative plans (one job), against the same in this process.
#
# The jobs each call submits are counted (a log each). Every job's log is
# kept under --work (future.batchtools' registries, each with its logs/
# and jobs/). Stops at the first check that fails.
suppressPackageStartupMessages({
  library(Quorvel)
  library(future)
})

# Run from the repository root (tools/cluster-test.sh does): the
# benchmarks' reader of --key=value arguments.
source(file.path("bench", "arguments.R"))
arguments <- bench_arguments(list(work = tempfile("quorvel-cluster-"),
                                  cgroup = "0"))
work <- arguments$work
dir.create(work, recursive = TRUE, showWarnings = FALSE)
work <- normalizePath(work)
if (!nzchar(Sys.getenv("SLURM_CONF"))) stop("SLURM_CONF is not set: run make cluster-test")

registries <- file.path(work, "future")
# What future.batchtools prints through try() (its finalizers' errors)
# goes to a file that is read at the end.
tries <- file.path(work, "try-output.txt")
try_output <- file(tries, open = "w")
options(try.outFile = try_output)
options(future.cache.path = registries, future.delete = FALSE,
        future.wait.interval = 0.2)
template <- system.file("templates", "slurm.tmpl", package = "Quorvel")

say <- function(...) cat(sprintf(...), "\n", sep = "")
check <- function(ok, what) {
  if (!isTRUE(ok)) stop("cluster-test failed: ", what, call. = FALSE)
  say("ok: %s", what)
}
timed <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}
on_slurm <- function(walltime = 600, workers = 100L) {
  plan(future.batchtools::batchtools_slurm, template = template,
       workers = workers,
       resources = list(ncpus = 1, memory = 1024, walltime = walltime))
}
# How many jobs `expr` submits (a registry each, made by this session as
# it submits the job), and how many job logs appear meanwhile, beside its
# value. Jobs left in the queue by a killed session write their logs when
# they start, so only the registries count this session's jobs.
counted <- function(expr) {
  before <- c(length(job_registries()), length(job_logs()))
  value <- force(expr)
  list(value = value, jobs = length(job_registries()) - before[1],
       logs = length(job_logs()) - before[2])
}
job_registries <- function() {
  list.files(registries, pattern = "^registry\\.rds$", recursive = TRUE)
}
job_logs <- function() {
  list.files(registries, pattern = "\\.log$", recursive = TRUE,
             full.names = TRUE)
}
queue_empty <- function(limit = 300) {
  for (i in seq_len(limit)) {
    if (length(system("squeue --noheader", intern = TRUE)) == 0L) return(TRUE)
    Sys.sleep(1)
  }
  FALSE
}
# What a planner compares, without the times.
untimed <- function(run, rows = seq_len(nrow(run$results))) {
  shown <- setdiff(names(run$results), c("runtime", "resumed"))
  list(as.list(run$results[rows, shown, drop = FALSE]),
       lapply(run$plans[rows], `[[`, "selected_units"))
}
# The processes of a Slurm job: those whose environment has its job id.
job_processes <- function(id) {
  pids <- as.integer(basename(Sys.glob("/proc/[0-9]*")))
  pids[vapply(pids, function(pid) {
    environ <- tryCatch(
      readBin(sprintf("/proc/%d/environ", pid), "raw", 1e6),
      error = function(e) raw(0))
    environ[environ == as.raw(0)] <- as.raw(10)
    paste0("SLURM_JOB_ID=", id) %in%
      strsplit(rawToChar(environ), "\n", fixed = TRUE)[[1]]
  }, logical(1))]
}

x <- simulate_multiscale_landscape(320, 320, block_sizes = c(10, 20), seed = 1)
solver <- solver_highs(gap = 0.01, time_limit = 300)
# Each scenario leaves out one unit of the least-cost plan: solves of much
# the same size (a few seconds each), where targets from 15% to 40% would
# range from under a second to minutes.
base <- plan_multiscale(x, solver)
stopifnot(length(base$selected_units) >= 24L)
sweep <- data.frame(name = sprintf("without_%d", base$selected_units[1:24]),
                    locked_out = base$selected_units[1:24])
scenarios <- sweep[1:12, ]
host <- system("sinfo --noheader --format=%n", intern = TRUE)[1]
say("Quorvel from %s; the Slurm node %s", find.package("Quorvel"), host)

# 0. The jobs load this session's Quorvel ----------------------------------
on_slurm()
# This future is collected once, here: without its finalizer, which would
# remove its registry a second time (as run_scenarios() makes its own).
finalize <- options(future.finalize = FALSE)
seen <- counted(value(future(find.package("Quorvel"))))
options(finalize)
check(identical(normalizePath(seen$value), normalizePath(find.package("Quorvel"))) &&
        seen$jobs == 1L,
      "a job loads the Quorvel this session loaded")

# 1. The sweep, in this process and on the cluster --------------------------
plan(sequential)
alone <- timed(run_scenarios(x, sweep, solver))
say("sweep of 24 in this process: %.1f s (solves %.1f to %.1f s, %.1f s in all)",
    alone$seconds, min(alone$value$results$runtime),
    max(alone$value$results$runtime), sum(alone$value$results$runtime))
on_slurm()
chunked <- timed(counted(run_scenarios(x, sweep, solver, chunk_size = 6)))
say("sweep of 24 on the 2-CPU Slurm node, chunk_size = 6: %.1f s, speed-up %.2f",
    chunked$seconds, alone$seconds / chunked$seconds)
check(identical(untimed(chunked$value$value), untimed(alone$value)),
      "the sweep on Slurm has the plans of the sweep in this process")
# batchtools removes the job scripts once submitted: Slurm's own record of
# the jobs (kept MinJobAge = 300 s) says what they asked for, and which
# were cancelled.
shown <- system("scontrol show job --oneliner", intern = TRUE)
cancelled <- sum(grepl("JobState=CANCELLED", shown, fixed = TRUE))
check(chunked$value$jobs == 4L && chunked$value$logs + cancelled == 4L,
      sprintf(paste("chunk_size = 6 submits 4 jobs: each ran, its log kept, or was",
                    "cancelled while queued once the others had taken every scenario (%d)"),
              cancelled))
check(length(shown) >= 4L &&
        all(grepl("TimeLimit=00:10:00", shown, fixed = TRUE)) &&
        all(grepl("NumCPUs=1 ", shown, fixed = TRUE)) &&
        all(grepl("MinMemoryNode=1G", shown, fixed = TRUE)) &&
        all(grepl("Requeue=0", shown, fixed = TRUE)),
"the jobs ask Slurm for the resources of the call (1 CPU, 1024 MB, 10 min) and no requeue")

on_slurm(workers = 2L)
by_workers <- timed(counted(run_scenarios(x, sweep, solver)))
say("sweep of 24 on the 2-CPU Slurm node, by default with 2 workers: %.1f s, speed-up %.2f",
    by_workers$seconds, alone$seconds / by_workers$seconds)
check(identical(untimed(by_workers$value$value), untimed(alone$value)),
      "the sweep by the backend's workers has the same plans")
check(by_workers$value$jobs == 2L, "by default, one job for each of the 2 workers")

# A task hook (run in the job, before the plan and after the claim) that
# holds the plans of `labels` until the job is stopped.
holding <- function(labels) {
  force(labels)
  function(label) if (label %in% labels) repeat Sys.sleep(1)
}
# The Slurm job of each scenario of `names` once all of them hold their
# claims in `dir` (NULL if not all within `limit` seconds).
claimed_jobs <- function(dir, names, limit = 300) {
  for (i in seq_len(limit * 5)) {
    jobs <- vapply(names, function(name) {
      claim <- list.files(dir, sprintf("^%s-.*\\.claim$", name),
                          full.names = TRUE)
      read <- if (length(claim) == 1L) tryCatch(readRDS(claim),
                                                error = function(e) NULL)
      if (is.null(read)) NA_character_ else read$job
    }, character(1))
    if (!anyNA(jobs)) return(jobs)
    Sys.sleep(0.2)
  }
  NULL
}

# 2. A cancelled and a killed job, then the run resumed ---------------------
# A process beside this one, which is waiting for the jobs: once the first
# held scenario's job holds its claim (held in its plan by a task hook)
# and the second's is half-way through writing its record (held there by
# a pause in the write), it cancels the first and kills every process of
# the second.
held <- scenarios$name[c(3, 7)]
faults <- file.path(work, "faults.txt")
resumable <- file.path(work, "sweep")
# The temporary file of the record of scenario `name`, being written.
writing <- function(dir, name) {
  list.files(dir, sprintf("^\\.%s-.*\\.tmp$", name), all.files = TRUE,
             full.names = TRUE)
}
saboteur <- callr::r_bg(function(faults, dir, names, claimed_jobs,
                                 job_processes, writing) {
  jobs <- claimed_jobs(dir, names)
  if (is.null(jobs)) return(FALSE)
  for (i in 1:1500) if (length(writing(dir, names[[2]])) == 1L) break else
    Sys.sleep(0.2)
  if (length(writing(dir, names[[2]])) != 1L) return(FALSE)
  system2("scancel", jobs[[1]])
  cat("cancelled", jobs[[1]], names[[1]], "\n", file = faults, append = TRUE)
  tools::pskill(job_processes(jobs[[2]]), tools::SIGKILL)
  cat("killed", jobs[[2]], names[[2]], "\n", file = faults, append = TRUE)
  TRUE
}, args = list(faults = faults, dir = resumable, names = held,
               claimed_jobs = claimed_jobs, job_processes = job_processes,
               writing = writing))
# A pause (run in the job, half-way through writing a record) that holds
# the record of `name` until the job is stopped.
pausing <- function(name) {
  force(name)
  function(temporary) {
    if (startsWith(basename(temporary), paste0(".", name, "-"))) {
      repeat Sys.sleep(1)
    }
  }
}

on_slurm()
options(quorvel.task_hook = holding(sprintf("scenario \"%s\"", held[1])),
        quorvel.record_write_pause = pausing(held[2]))
lost <- counted(tryCatch(run_scenarios(x, scenarios, solver, dir = resumable,
                                       chunk_size = 1),
                         error = function(e) e))
options(quorvel.task_hook = NULL, quorvel.record_write_pause = NULL)
saboteur$wait(60)
check(isTRUE(saboteur$get_result()), "both held jobs were claimed, then stopped")
check(lost$jobs == 12L, "one job per scenario with chunk_size = 1: 12 jobs")
lost <- lost$value
check(inherits(lost, "quorvel_lost_work"), "the run with lost jobs stops with a quorvel_lost_work error")
say("its error: %s", conditionMessage(lost))
check(startsWith(conditionMessage(lost), sprintf(paste0(
  "Lost 2 of 12 scenarios: \"%s\", \"%s\". The plans made are written in ",
  "dir: call run_scenarios() again with the same dir to plan only the lost ",
  "ones.\nThe backend said: "), held[1], held[2])) &&
    grepl("CANCELLED", conditionMessage(lost), fixed = TRUE) &&
    grepl("\nThe scheduler said: Slurm job", conditionMessage(lost), fixed = TRUE),
  "the error names the two lost scenarios and quotes Slurm on the cancelled job")
check(queue_empty(), "the jobs still running finish")
done <- read.table(faults, col.names = c("action", "job", "name"))
print(done)
check(identical(done$action, c("cancelled", "killed")),
      "one job was cancelled mid-solve and one killed mid-write")
written <- list.files(resumable, "\\.rds$", full.names = TRUE)
records <- lapply(written, function(f) tryCatch(readRDS(f), error = function(e) NULL))
check(length(written) == 10L &&
        all(vapply(records, function(r) is.list(r$figures), logical(1))),
      "the 10 other plans are written, each whole")
half <- writing(resumable, held[2])
check(length(half) == 1L && isTRUE(file.size(half) > 0) &&
        length(list.files(resumable, sprintf("^%s-.*\\.rds$", held[2]))) == 0L &&
        inherits(tryCatch(readRDS(half), error = function(e) e), "error"),
      "the record killed mid-write is a half file under a temporary name only")
resumed <- counted(run_scenarios(x, scenarios, solver, dir = resumable,
                                 chunk_size = 1))
check(resumed$jobs == 2L, "the resumed run submits 2 jobs")
resumed <- resumed$value
check(identical(which(!resumed$results$resumed), c(3L, 7L)),
      "the resumed run plans only the two lost scenarios again")
check(identical(untimed(resumed), untimed(alone$value, 1:12)),
      "the resumed run has the plans of the sweep in this process")
pruned <- prune_runs(resumable, older_than = 0)
check(sum(pruned$kind == "record") == 12L && sum(pruned$kind == "temporary") == 1L &&
        length(list.files(resumable, all.files = TRUE, no.. = TRUE)) == 0L,
      "prune_runs() removes the 12 records and the half-written file")

# 3. The node fails while two jobs are in their plan -----------------------
failing <- file.path(work, "node-failure")
held <- scenarios$name[c(2, 4)]
downer <- callr::r_bg(function(dir, names, host, claimed_jobs, job_processes) {
  jobs <- claimed_jobs(dir, names)
  if (is.null(jobs)) return(NULL)
  system2("scontrol", c("update", paste0("nodename=", host), "state=down",
                        "reason=cluster-test"))
  # The node comes back once its jobs have left the queue.
  for (i in 1:300) {
    queued <- system2("squeue", c("--noheader", "--format=%i"), stdout = TRUE)
    if (!any(trimws(queued) %in% jobs)) break
    Sys.sleep(0.5)
  }
  # Whatever Slurm left of them on this machine goes.
  for (job in jobs) tools::pskill(job_processes(job), tools::SIGKILL)
  system2("scontrol", c("update", paste0("nodename=", host), "state=resume"))
  jobs
}, args = list(dir = failing, names = held, host = host,
               claimed_jobs = claimed_jobs, job_processes = job_processes))
options(quorvel.task_hook = holding(sprintf("scenario \"%s\"", held)))
down <- tryCatch(run_scenarios(x, scenarios[1:4, ], solver, dir = failing,
                               chunk_size = 1),
                 error = function(e) e)
options(quorvel.task_hook = NULL)
downer$wait(60)
failed <- downer$get_result()
check(length(failed) == 2L, "the node went down while both held jobs were claimed")
check(inherits(down, "quorvel_lost_work") &&
        startsWith(conditionMessage(down), sprintf(
          "Lost 2 of 4 scenarios: \"%s\", \"%s\".", held[1], held[2])) &&
        grepl("NODE_FAIL", conditionMessage(down), fixed = TRUE),
      "the error names the two scenarios and says the node failed")
say("its error: %s", conditionMessage(down))
records <- system2("scontrol", c("show", "job", "--oneliner", failed[1]),
                   stdout = TRUE)
check(grepl("JobState=NODE_FAIL", records[1], fixed = TRUE) &&
        grepl("Restarts=0", records[1], fixed = TRUE),
      "the job on the failed node ended NODE_FAIL, not requeued")
for (i in 1:60) {
  state <- system("sinfo --noheader --partition=quorvel --format=%t", intern = TRUE)
  if (identical(state, "idle")) break
  Sys.sleep(1)
}
check(identical(state, "idle"), "the node is back")
again <- run_scenarios(x, scenarios[1:4, ], solver, dir = failing, chunk_size = 1)
check(identical(which(!again$results$resumed), c(2L, 4L)),
      "the run again plans only the two scenarios of the failed node")

# 3b. A session killed while its jobs run, adopted by the next ----------
# A first session submits 4 jobs and waits for them; the last scenario's
# plan is held until a file appears. Once a job holds its claim and the
# other three plans are written, the session is killed; this one, called
# with the same dir, submits nothing: without waiting, it reports the
# claim; waiting, it reads the claimed plan once its job writes it.
adopted_dir <- file.path(work, "adopted")
adopted <- sweep[13:16, ]
go <- file.path(work, "go")
first <- callr::r_bg(function(x, scenarios, dir, template, registries, go) {
  library(Quorvel)
  options(future.cache.path = registries, future.delete = FALSE,
          future.wait.interval = 0.2)
  future::plan(future.batchtools::batchtools_slurm, template = template,
               resources = list(ncpus = 1, memory = 1024, walltime = 600))
  held <- sprintf("scenario \"%s\"", scenarios$name[4])
  # A hook whose environment holds nothing else, so that each job
  # gets no more than it.
  options(quorvel.task_hook = eval(quote(function(label) {
    if (label == held) while (!file.exists(go)) Sys.sleep(0.5)
  }), list2env(list(held = held, go = go), parent = baseenv())))
  run_scenarios(x, scenarios, solver_highs(gap = 0.01, time_limit = 300),
                dir = dir, chunk_size = 1)
}, args = list(x = x, scenarios = adopted, dir = adopted_dir,
               template = template, registries = registries, go = go))
last_job <- claimed_jobs(adopted_dir, adopted$name[4])
check(!is.null(last_job) && first$is_alive(),
      "a job of the first session holds the last scenario's claim")
# The other three planned by its jobs (written in dir), so that only the
# claimed one is left.
records_written <- function(dir, names, limit = 300) {
  for (i in seq_len(limit * 5)) {
    if (all(vapply(names, function(name) {
      length(list.files(dir, sprintf("^%s-.*\\.rds$", name))) == 1L
    }, logical(1)))) return(TRUE)
    Sys.sleep(0.2)
  }
  FALSE
}
check(records_written(adopted_dir, adopted$name[1:3]) && first$is_alive(),
      "the first session's jobs wrote the other three plans")
invisible(first$kill())
check(!first$is_alive(), "the first session is killed, its jobs left running")
on_slurm()
looked <- counted(run_scenarios(x, adopted, solver, dir = adopted_dir,
                                chunk_size = 1, wait = FALSE))
check(looked$jobs == 0L &&
        identical(looked$value$results$resumed, c(TRUE, TRUE, TRUE, FALSE)) &&
        identical(looked$value$results$status[4], "claimed") &&
        grepl(sprintf("(Slurm job %s)", last_job), looked$value$results$message[4],
              fixed = TRUE),
      "with wait = FALSE, the next session submits nothing and names the claim's Slurm job")
releaser <- callr::r_bg(function(go) {
  Sys.sleep(5)
  file.create(go)
}, args = list(go = go))
taken <- counted(run_scenarios(x, adopted, solver, dir = adopted_dir,
                               chunk_size = 1))
releaser$wait(30)
check(taken$jobs == 0L && all(taken$value$results$resumed),
      "the next session submits nothing and reads the plans of the first one's jobs")
check(identical(untimed(taken$value), untimed(alone$value, 13:16)),
      "the adopted plans are those of the sweep in this process")

# 4. A job that outlives its Slurm time limit -------------------------------
# Three quick solves and one that would take minutes, each job allowed one
# minute.
limited <- data.frame(name = c("quick_1", "quick_2", "quick_3", "long"),
                      locked_out = base$selected_units[1:4],
                      gap = c(0.01, 0.01, 0.01, 0))
on_slurm(walltime = 60)
kept <- file.path(work, "limited")
timeout <- tryCatch(run_scenarios(x, limited, solver, dir = kept),
                    error = function(e) e)
check(inherits(timeout, "error") &&
        grepl("DUE TO TIME LIMIT", conditionMessage(timeout), fixed = TRUE),
      "the run stops, its error quoting Slurm's word on the time limit")
say("its error: %s", conditionMessage(timeout))
check(queue_empty(), "no job is left")
plan(sequential)
quick <- run_scenarios(x, limited[1:3, ], solver, dir = kept)
check(all(quick$results$resumed), "the three plans made in time are kept")

# 4b. A job over the memory it asked for ------------------------------------
# With jobs in cgroups (tools/cluster-test.sh sets them up where it can),
# Slurm holds each job to its 1024 MB: a task hook makes the second
# scenario's job take 2 GB.
if (identical(arguments$cgroup, "1")) {
  greedy <- sweep[17:18, ]
  options(quorvel.task_hook = local({
    name <- sprintf("scenario \"%s\"", greedy$name[2])
    function(label) if (label == name) sum(numeric(2.5e8))
  }))
  on_slurm()
  oom <- tryCatch(run_scenarios(x, greedy, solver, chunk_size = 1,
                                dir = file.path(work, "memory")),
                  error = function(e) e)
  options(quorvel.task_hook = NULL)
  check(inherits(oom, "quorvel_lost_work") &&
          startsWith(conditionMessage(oom), sprintf(
            "Lost 1 of 2 scenarios: \"%s\".", greedy$name[2])) &&
          grepl("OUT_OF_MEMORY", conditionMessage(oom), fixed = TRUE) &&
          grepl("ran out of the memory it asked", conditionMessage(oom), fixed = TRUE),
        "the job over its memory is killed, and the error says it ran out of memory")
  say("its error: %s", conditionMessage(oom))
} else {
  say("skipped: a job over its memory (no cgroup memory controller for Slurm here)")
}

# 5. Replacement costs and alternative plans --------------------------------
# Without tightening (tighten = 0): the local solves of the units, in one
# job of up to 25 units, then the repair of each unit, a job each; each
# solve capped in nodes, so the figures are the same on any machine.
scored <- base$selected_units[13:22]
plan(sequential)
importance_alone <- timed(replacement_costs(x, solver, plan = base,
                                            units = scored, tighten = 0))
on_slurm()
importance <- timed(counted(replacement_costs(x, solver, plan = base,
                                              units = scored, tighten = 0)))
say("replacement costs of 10 units: %.1f s in this process, %.1f s on Slurm in %d jobs (%.2f times)",
    importance_alone$seconds, importance$seconds, importance$value$jobs,
    importance$seconds / importance_alone$seconds)
check(importance$value$jobs >= 1L && importance$value$jobs <= length(scored) + 1L,
      "replacement costs submit one job for the local solves and at most one per repair")
importance <- importance$value$value
units_of <- function(r) r$units[setdiff(names(r$units), "runtime")]
check(identical(units_of(importance), units_of(importance_alone$value)),
      "replacement costs of 10 chosen units on Slurm equal those in this process")

y <- simulate_multiscale_landscape(120, 120, seed = 1)
plan(sequential)
portfolio_alone <- timed(alternative_plans(y, n = 5, within = 0.1, solver = solver))
on_slurm()
portfolio <- timed(counted(alternative_plans(y, n = 5, within = 0.1, solver = solver)))
plan(sequential)
check(portfolio$value$jobs == 1L, "the alternative plans are one job")
say("5 alternative plans of 120 x 120: %.1f s in this process, %.1f s on Slurm (%.2f times)",
    portfolio_alone$seconds, portfolio$seconds,
    portfolio$seconds / portfolio_alone$seconds)
portfolio <- portfolio$value$value
portfolio_alone <- portfolio_alone$value
chosen_in <- function(p) lapply(p$plans, `[[`, "selected_units")
check(length(portfolio$plans) == 5L &&
        identical(chosen_in(portfolio), chosen_in(portfolio_alone)) &&
        identical(portfolio$summary[setdiff(names(portfolio$summary), "runtime")],
                  portfolio_alone$summary[setdiff(names(portfolio_alone$summary),
                                                  "runtime")]),
      "5 alternative plans on Slurm equal those in this process")
say("job logs kept: %d, under %s", length(job_logs()), registries)
invisible(gc())
close(try_output)
printed <- readLines(tries)
check(!any(grepl("Cannot remove from", printed, fixed = TRUE)),
      "future.batchtools printed no registry error")
say("cluster-test: all checks passed")
