# Inputs written once for a cluster's jobs. A batchtools future ships its
# globals in a file of its own, so a run whose every job carried the
# inputs wrote them (12 MB on a 320 x 320 landscape) once per job, and the
# scenarios of a sweep share all of them but their targets. On a
# batchtools backend each element of the tasks' inputs is written once to
# a stage directory (an element the same in several tasks, once for all),
# and a task carries the files' paths; the job reads each file once.

# A new stage directory beside the batchtools registries
# (option future.cache.path, as future.batchtools has it), which the jobs
# read theirs from, so they see it too.
stage_directory <- function() {
  root <- getOption("future.cache.path", ".future")
  dir.create(root, recursive = TRUE, showWarnings = FALSE)
  stage <- tempfile("quorvel-inputs-", tmpdir = normalizePath(root))
  dir.create(stage)
  stage
}

# The tasks with their inputs replaced by "quorvel_staged_inputs": the
# path of each element's file in `stage`, named by element.
staged_tasks <- function(tasks, stage) {
  written <- list()
  lapply(tasks, function(task) {
    inputs <- task$inputs
    paths <- vapply(seq_along(inputs), function(k) {
      element <- names(inputs)[k]
      same <- Filter(function(w) {
        identical(w$element, element) && identical(w$value, inputs[[k]])
      }, written)
      if (length(same) > 0L) return(same[[1L]]$path)
      path <- file.path(stage, sprintf("%d.rds", length(written) + 1L))
      # Uncompressed: gzip took half a second of the session's time
      # before the first job was submitted (320 x 320: 2 MB packed, 12 MB
      # as it is, written once), and each job's time to read it back.
      saveRDS(inputs[[k]], path, compress = FALSE)
      written[[length(written) + 1L]] <<- list(element = element,
                                              value = inputs[[k]],
                                              path = path)
      path
    }, character(1))
    task$inputs <- structure(list(paths = stats::setNames(paths, names(inputs)),
                                  attributes = attributes(inputs)),
                             class = "quorvel_staged_inputs")
    task
  })
}

# The inputs of a task, read back from the stage when they were staged.
# A job reads each file once for all its tasks.
task_inputs <- function(inputs) {
  if (!inherits(inputs, "quorvel_staged_inputs")) return(inputs)
  read <- lapply(unname(inputs$paths), function(path) {
    if (is.null(staged_cache[[path]])) {
      assign(path, list(readRDS(path)), envir = staged_cache)
    }
    staged_cache[[path]][[1L]]
  })
  attributes(read) <- inputs$attributes
  read
}

# The function written to `path` (in a stage directory), as a function
# that carries only the path: a job reads the file once for all its items,
# and makes its solves there (see solving_in_job()). In the process that
# wrote it, the function itself.
staged_function <- function(path) {
  force(path)
  function(item) {
    staged <- staged_cache[[path]]
    if (is.null(staged)) {
      staged <- list(readRDS(path), read = TRUE)
      assign(path, staged, envir = staged_cache)
    }
    if (isTRUE(staged$read)) solving_in_job(staged[[1L]](item)) else
      staged[[1L]](item)
  }
}

# `code`, evaluated with the solves in this R process, for a cluster's job
# (a process that read the stage, not the session that wrote it). The
# worker process a solve goes to elsewhere (see solve_in_child()) is there
# so that an interrupt lands at once and the time limit bounds a solver
# that does not look at it. A job is a batch process that no console
# interrupts, bounded by the scheduler's time limit; there the worker only
# cost each job about a second to start R and load the solver, and each
# model a copy through a file. A quorvel.solve_in_child the job sets
# itself is kept.
solving_in_job <- function(code) {
  if (is.null(getOption("quorvel.solve_in_child"))) {
    old <- options(quorvel.solve_in_child = FALSE)
    on.exit(options(old), add = TRUE)
  }
  code
}

# The elements read in this process, by path: a stage's paths are never
# used again for other contents.
staged_cache <- new.env(parent = emptyenv())
