# The R side of make cluster-test (tools/cluster-test.sh starts the Slurm
# cluster and sets SLURM_CONF). Through future.batchtools' Slurm backend
# and the package's template (inst/templates/slurm.tmpl):
#
# 1. a sweep of 12 scenarios on a 320 x 320 landscape (102,400 atoms), one
#    job per scenario, against the same sweep in this process (the
#    speed-up of the two-CPU node is printed), then the same sweep in
#    chunks of 6 scenarios (2 jobs);
# 2. the same sweep again with `dir`, one job cancelled (scancel) and one
#    killed mid-solve (kill -9 of its processes); the run is resumed with
#    the same `dir`: exactly those two plans are made again;
# 3. a run whose one long solve outlives its job's 1-minute Slurm time
#    limit: the error says so, and the plans already made are kept;
# 4. replacement costs of 10 other chosen units of the 320 x 320 landscape, and
#    5 alternative plans, against the same in this process.
#
# Every job's log is kept under --work (future.batchtools' registries,
# each with its logs/ and jobs/). Stops at the first check that fails.
suppressPackageStartupMessages({
  library(Quorvel)
  library(future)
})

# Run from the repository root (tools/cluster-test.sh does): the
# benchmarks' reader of --key=value arguments.
source(file.path("bench", "arguments.R"))
work <- bench_arguments(list(work = tempfile("quorvel-cluster-")))$work
dir.create(work, recursive = TRUE, showWarnings = FALSE)
work <- normalizePath(work)
if (!nzchar(Sys.getenv("SLURM_CONF"))) stop("SLURM_CONF is not set: run make cluster-test")

registries <- file.path(work, "future")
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
on_slurm <- function(walltime = 600) {
  plan(future.batchtools::batchtools_slurm, template = template,
       resources = list(ncpus = 1, memory = 1024, walltime = walltime))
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
untimed <- function(run) {
  list(run$results[setdiff(names(run$results), c("runtime", "resumed"))],
       lapply(run$plans, `[[`, "selected_units"))
}

x <- simulate_multiscale_landscape(320, 320, block_sizes = c(10, 20), seed = 1)
solver <- solver_highs(gap = 0.01, time_limit = 300)
# Each scenario leaves out one unit of the least-cost plan: solves of much
# the same size (a few seconds each), where targets from 15% to 40% would
# range from under a second to minutes.
base <- plan_multiscale(x, solver)
scenarios <- data.frame(name = sprintf("without_%d", base$selected_units[1:12]),
                        locked_out = base$selected_units[1:12])

# 1. The sweep, in this process and on the cluster --------------------------
plan(sequential)
alone <- timed(run_scenarios(x, scenarios, solver))
say("sweep in this process: %.1f s (solves %.1f to %.1f s, %.1f s in all)",
    alone$seconds, min(alone$value$results$runtime),
    max(alone$value$results$runtime), sum(alone$value$results$runtime))
on_slurm()
before <- length(job_logs())
cluster <- timed(run_scenarios(x, scenarios, solver))
say("sweep on the 2-CPU Slurm node, 12 jobs: %.1f s, speed-up %.2f",
    cluster$seconds, alone$seconds / cluster$seconds)
check(identical(untimed(cluster$value), untimed(alone$value)),
      "the sweep on Slurm has the plans of the sweep in this process")
check(length(job_logs()) - before == 12L, "12 jobs, each with its log kept")
# batchtools removes the job scripts once submitted: Slurm's own record of
# the jobs (kept MinJobAge = 300 s) says what they asked for.
shown <- system("scontrol show job --oneliner", intern = TRUE)
check(length(shown) >= 12L &&
        all(grepl("TimeLimit=00:10:00", shown, fixed = TRUE)) &&
        all(grepl("NumCPUs=1 ", shown, fixed = TRUE)) &&
        all(grepl("MinMemoryNode=1G", shown, fixed = TRUE)),
"the jobs ask Slurm for the resources of the call (1 CPU, 1024 MB, 10 min)")

before <- length(job_logs())
chunked <- timed(run_scenarios(x, scenarios, solver, chunk_size = 6))
say("sweep in chunks of 6 scenarios, 2 jobs: %.1f s", chunked$seconds)
check(identical(untimed(chunked$value), untimed(alone$value)),
      "the chunked sweep has the same plans")
check(length(job_logs()) - before == 2L, "chunk_size = 6 submits 2 jobs")

# 2. A cancelled and a killed job, then the run resumed ---------------------
# A process beside this one, which is waiting for the jobs: it cancels the
# first job seen running for 3 s, and kills every process of a job in the
# middle of its plan: once the job's log shows batchtools running the
# task ("Setting seed"), and only a job whose scenario took 2 s or more
# here (the quickest plans would be written before the kill lands).
# future_lapply names job k "future_lapply-k", for scenario k.
slow <- sprintf("future_lapply-%d", which(alone$value$results$runtime >= 2))
say("scenarios whose plan took 2 s or more here: %s", paste(slow, collapse = ", "))
check(length(slow) >= 2L, "at least 2 scenarios take 2 s or more")
faults <- file.path(work, "faults.txt")
saboteur <- callr::r_bg(function(faults, slow) {
  seen <- list()
  acted <- character(0)
  started <- Sys.time()
  # The processes of a job: those whose environment has its job id.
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
  # Whether the job's log (Slurm's StdOut of it) shows the task running.
  planning <- function(id) {
    shown <- system2("scontrol", c("show", "job", "--oneliner", id),
                     stdout = TRUE)
    log <- sub(".* StdOut=([^ ]*).*", "\\1", shown[1])
    file.exists(log) &&
      any(grepl("Setting seed", readLines(log, warn = FALSE), fixed = TRUE))
  }
  while (length(acted) < 2L &&
         difftime(Sys.time(), started, units = "secs") < 300) {
    queue <- system("squeue --noheader --states=R --format='%i %j'",
                    intern = TRUE)
    ids <- sub(" .*", "", queue)
    jobs <- sub("^[^ ]* ", "", queue)
    for (id in setdiff(ids, names(seen))) seen[[id]] <- Sys.time()
    if (length(acted) == 0L) {
      ripe <- Filter(function(id) {
        difftime(Sys.time(), seen[[id]], units = "secs") >= 3
      }, ids)
      if (length(ripe) > 0L) {
        id <- ripe[[1]]
        system2("scancel", id)
        cat("cancelled", id, jobs[match(id, ids)], "\n", file = faults,
            append = TRUE)
        acted <- c(acted, id)
      }
    } else {
      candidates <- ids[jobs %in% slow & !ids %in% acted]
      ripe <- Filter(planning, candidates)
      if (length(ripe) > 0L) {
        id <- ripe[[1]]
        tools::pskill(job_processes(id), tools::SIGKILL)
        cat("killed", id, jobs[match(id, ids)], "\n", file = faults,
            append = TRUE)
        acted <- c(acted, id)
      }
    }
    Sys.sleep(0.2)
  }
}, args = list(faults = faults, slow = slow))

resumable <- file.path(work, "sweep")
lost <- tryCatch(run_scenarios(x, scenarios, solver, dir = resumable),
                 error = function(e) e)
check(inherits(lost, "error"), "the run with a lost job stops with an error")
say("its error: %s", conditionMessage(lost))
saboteur$wait(60)
check(queue_empty(), "the jobs still running finish")
done <- read.table(faults, col.names = c("action", "job", "name"))
print(done)
check(identical(done$action, c("cancelled", "killed")),
      "one job was cancelled and one killed mid-solve")
written <- list.files(resumable, full.names = TRUE)
records <- lapply(written, function(f) tryCatch(readRDS(f), error = function(e) NULL))
check(length(written) == 10L &&
        all(vapply(records, function(r) is.list(r$figures), logical(1))),
      "the 10 other plans are written, each whole")
check(length(list.files(resumable, all.files = TRUE, no.. = TRUE)) == 10L,
      "no half-written file is left")
resumed <- run_scenarios(x, scenarios, solver, dir = resumable)
lost_rows <- sort(as.integer(sub(".*-", "", done$name)))
check(identical(which(!resumed$results$resumed), lost_rows),
      "the resumed run plans only the two lost scenarios again")
check(identical(untimed(resumed), untimed(alone$value)),
      "the resumed run has the plans of the sweep in this process")

# 3. A job that outlives its Slurm time limit -------------------------------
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

# 4. Replacement costs and alternative plans --------------------------------
scored <- base$selected_units[13:22]
importance_alone <- timed(replacement_costs(x, solver, plan = base,
                                            units = scored))
on_slurm()
before <- length(job_logs())
importance <- timed(replacement_costs(x, solver, plan = base, units = scored))
units_of <- function(r) r$units[setdiff(names(r$units), "runtime")]
check(identical(units_of(importance$value), units_of(importance_alone$value)),
      "replacement costs of 10 chosen units on Slurm equal those in this process")
check(length(job_logs()) - before == 10L, "one job per unit, each log kept")
say("replacement costs of 10 units: %.1f s in this process, %.1f s on Slurm",
    importance_alone$seconds, importance$seconds)

y <- simulate_multiscale_landscape(120, 120, seed = 1)
plan(sequential)
portfolio_alone <- alternative_plans(y, n = 5, within = 0.1, solver = solver)
on_slurm()
portfolio <- alternative_plans(y, n = 5, within = 0.1, solver = solver)
plan(sequential)
chosen_in <- function(p) lapply(p$plans, `[[`, "selected_units")
check(length(portfolio$plans) == 5L &&
        identical(chosen_in(portfolio), chosen_in(portfolio_alone)) &&
        identical(portfolio$summary[setdiff(names(portfolio$summary), "runtime")],
                  portfolio_alone$summary[setdiff(names(portfolio_alone$summary),
                                                  "runtime")]),
      "5 alternative plans on Slurm equal those in this process")
say("job logs kept: %d, under %s", length(job_logs()), registries)
say("cluster-test: all checks passed")
