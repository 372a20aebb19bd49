# Work lost to the backend: a future whose worker died, or whose cluster
# job was cancelled or ran out of time, brings back no value, and the
# backend's error names its own chunk ("future_lapply-3"), not what was in
# it. Such a task is a lost_task() among the values of the others, and the
# run names what it lost and how to make it again.

# The marker of a task lost with its future, keeping the backend's error
# and the scheduler's word on the future's job (see scheduler_state()).
lost_task <- function(condition, scheduler = NULL) {
  structure(list(condition = condition, scheduler = scheduler),
            class = "quorvel_lost_task")
}

# What Slurm says of a lost batchtools future's job, such as "Slurm job 12:
# NODE_FAIL (NodeDown)", or NULL for any other backend or when Slurm no
# longer knows the job. The job's log may not say (a node that failed
# writes nothing), and batchtools reports every job gone without a result
# as expired.
scheduler_state <- function(future) {
  if (!inherits(future, "BatchtoolsFuture")) return(NULL)
  scontrol <- Sys.which("scontrol")
  if (!nzchar(scontrol)) return(NULL)
  state <- tryCatch({
    job <- scheduler_job(future)
    if (is.na(job)) return(NULL)
    shown <- suppressWarnings(system2(scontrol,
                                      c("show", "job", "--oneliner", job),
                                      stdout = TRUE, stderr = FALSE))
    field <- function(name) {
      value <- regmatches(shown, regexpr(paste0("\\b", name, "=[^ ]*"),
                                         shown))
      if (length(value) == 0L) NA_character_ else
        sub("^[^=]*=", "", value[1L])
    }
    if (is.na(field("JobState"))) return(NULL)
    sprintf("Slurm job %s: %s (%s)", job, field("JobState"), field("Reason"))
  }, error = function(e) NULL)
  state
}

# The scheduler's id of a batchtools future's job (its batch id), NA when
# it has none.
scheduler_job <- function(future) {
  status <- future$config$reg$status
  job <- tryCatch(
    status$batch.id[match(future$config$jobid$job.id, status$job.id)],
    error = function(e) NA_character_)
  if (length(job) != 1L || is.na(job)) NA_character_ else as.character(job)
}

is_lost_task <- function(x) inherits(x, "quorvel_lost_task")

# The first line of the backend's word on a lost future, short enough for
# a table's message.
lost_reason <- function(values) {
  lost <- Filter(is_lost_task, values)
  if (length(lost) == 0L) return(NA_character_)
  reason <- strsplit(conditionMessage(lost[[1L]]$condition), "\n",
                     fixed = TRUE)[[1L]]
  reason <- trimws(reason[nzchar(trimws(reason))][1L])
  if (is.na(reason)) return("no reason given")
  if (nchar(reason) > 200L) reason <- paste0(substr(reason, 1L, 197L), "...")
  reason
}

# The text naming what was lost and how to make it again, then the
# backend's own words on the first lost future, whole: a scheduler's reason
# (a job's "DUE TO TIME LIMIT", say) is in them.
lost_work_text <- function(what, lost, total, values, advice) {
  first <- Filter(is_lost_task, values)[[1L]]
  scheduler <- unique(unlist(lapply(Filter(is_lost_task, values),
                                    `[[`, "scheduler")))
  # Slurm's state for a job its cgroup's memory limit stopped.
  memory <- any(grepl("OUT_OF_MEMORY", scheduler, fixed = TRUE))
  sprintf("Lost %d of %d %s: %s. %s\nThe backend said: %s%s%s", length(lost),
          total, what, first_few(lost), advice,
          conditionMessage(first$condition),
          if (length(scheduler) == 0L) "" else
            paste0("\nThe scheduler said: ", first_few(scheduler)),
          if (memory) paste0("\nA job ran out of the memory it asked for: ",
                             "give the jobs more (the memory of the ",
                             "backend's resources).") else "")
}

# Stops with class "quorvel_lost_work", naming what was lost, how to make
# it again, and keeping the backend's error as `parent`.
lost_work_error <- function(what, lost, total, values, advice) {
  first <- Filter(is_lost_task, values)[[1L]]$condition
  quorvel_stop(lost_work_text(what, lost, total, values, advice),
               "quorvel_lost_work", lost = lost, parent = first)
}

# Warns with class "quorvel_lost_work": the value is kept, what was lost
# marked in it.
lost_work_warning <- function(what, lost, total, values, advice) {
  warning(warningCondition(lost_work_text(what, lost, total, values, advice),
                           class = "quorvel_lost_work", lost = lost,
                           call = user_call()))
}

# The values of in_futures(), stopping when any was lost; `names` say what
# each item is (units, plans) in the message.
values_or_lost_error <- function(values, names, what, advice) {
  lost <- vapply(values, is_lost_task, logical(1))
  if (any(lost)) {
    lost_work_error(what, names[lost], length(values), values, advice)
  }
  values
}
