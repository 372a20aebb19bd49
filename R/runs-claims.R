# Claims on the scenarios of a run with `dir`. A task that starts a plan
# writes a claim next to its record (who plans it: host, PID, Slurm job id
# when there is one; since when) and removes it once the record is written
# or the plan has failed. A later run with the same `dir`, from a session
# started again after the first was killed, say, finds the claims of plans
# still being made: it waits for them and reads their records instead of
# submitting them again. A claim whose process is gone (a killed worker, a
# job no longer in the queue) is stale: it is released and its scenario
# planned again.

claim_file <- function(file) sub("\\.rds$", ".claim", file)

# Writes the claim on `file`'s plan, whole or not at all.
write_claim <- function(file) {
  job <- Sys.getenv("SLURM_JOB_ID")
  claim <- list(host = Sys.info()[["nodename"]], pid = Sys.getpid(),
                job = if (nzchar(job)) job else NA_character_,
                since = Sys.time())
  path <- claim_file(file)
  temporary <- file.path(dirname(path),
                         sprintf(".%s.%d.tmp", basename(path), Sys.getpid()))
  saveRDS(claim, temporary)
  if (!file.rename(temporary, path)) unlink(temporary)
  invisible(path)
}

release_claim <- function(file) unlink(claim_file(file))

# The claim on `file`'s plan, or NULL when there is none or it is unreadable.
read_claim <- function(file) {
  path <- claim_file(file)
  if (!file.exists(path)) return(NULL)
  claim <- tryCatch(readRDS(path), error = function(e) NULL)
  if (!is.list(claim) || is.null(claim$pid)) NULL else claim
}

# Whether the process of a claim may still be planning: a Slurm job while
# squeue lists it (or, without squeue, until the claim is
# getOption("quorvel.claim_timeout") seconds old, a day by default); a
# process of this host while its PID is alive (this very process plans
# nothing of a run it has not started yet, so its own old claims are
# stale); a process of another host until the timeout.
claim_alive <- function(claim) {
  timeout <- getOption("quorvel.claim_timeout", 86400)
  young <- difftime(Sys.time(), claim$since, units = "secs") < timeout
  if (!is.na(claim$job)) {
    squeue <- Sys.which("squeue")
    if (!nzchar(squeue)) return(young)
    listed <- suppressWarnings(tryCatch(
      system2(squeue, c("-h", "-o", "%i", "-j", claim$job), stdout = TRUE,
              stderr = FALSE),
      error = function(e) character(0)))
    return(any(trimws(listed) == claim$job))
  }
  if (identical(claim$host, Sys.info()[["nodename"]])) {
    return(claim$pid != Sys.getpid() && pid_alive(claim$pid))
  }
  young
}

# The pause between two looks at the claims waited for, a binding of its own
# so that a test can end a claim at a known point.
claim_pause <- function(seconds) Sys.sleep(seconds)

pid_alive <- function(pid) isTRUE(tools::pskill(pid, 0L))

# Who holds a claim, for a message.
claim_holder <- function(claim) {
  sprintf("process %d on %s%s since %s", as.integer(claim$pid), claim$host,
          if (is.na(claim$job)) "" else paste0(" (Slurm job ", claim$job, ")"),
          format(claim$since, "%Y-%m-%d %H:%M:%S"))
}

# The scenarios among `todo` (positions in `files`) that a live process is
# planning; stale claims among them are released.
live_claims <- function(files, todo) {
  live <- logical(length(files))
  for (k in todo) {
    claim <- read_claim(files[[k]])
    if (is.null(claim)) next
    if (claim_alive(claim)) live[k] <- TRUE else release_claim(files[[k]])
  }
  which(live)
}

# Waits for the claimed scenarios `claimed` to end, polling their claims
# every getOption("quorvel.claim_poll", 2) seconds until `deadline`: the
# records they wrote are read; a scenario whose claim ended without a
# record (its process died) is left to plan. Returns the records, NULL
# where there is none.
awaited_records <- function(files, keys, claimed, deadline) {
  records <- vector("list", length(files))
  waiting <- claimed
  poll <- getOption("quorvel.claim_poll", 2)
  while (length(waiting) > 0L) {
    for (k in waiting) {
      claim <- read_claim(files[[k]])
      if (!is.null(claim) && claim_alive(claim)) next
      if (!is.null(claim)) release_claim(files[[k]])
      records[k] <- list(read_record(files[[k]], keys[[k]]))
      waiting <- setdiff(waiting, k)
    }
    if (length(waiting) == 0L || seconds_left(deadline) <= 0) break
    claim_pause(min(poll, max(seconds_left(deadline), 0)))
  }
  records
}

# The record of a scenario left to its claim's process (wait = FALSE, or
# the total time limit ran out while waiting).
claimed_record <- function(file) {
  claim <- read_claim(file)
  holder <- if (is.null(claim)) "another process" else claim_holder(claim)
  list(figures = unplanned_figures(
    "claimed", 0, paste0("Being planned by ", holder, ": call again with ",
                         "the same dir once it ends, or with wait = TRUE.")),
    plan = NULL)
}
