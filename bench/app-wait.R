# How long the app makes a planner wait for a plan, against the time of
# the plan itself: the rest is the background session's (starting R and
# loading the package, terra and the solver, starting the solver's worker,
# sending the inputs and the plan).
#
#   Rscript bench/app-wait.R [--sides=100,316] [--calls=3]
#
# For each side, the app's inputs (app_demo_inputs(side), side x side
# atoms) are planned `--calls` times through the app's runner, as Run a
# plan does, in two ways: "cold", a session started for the first call
# (a page opened and planned at once), and "warm", the session warmed up
# first (as the page does while it is read). Each line gives the wait
# from the start of the call to its answer and the plan's runtime. Run
# with R_LIBS set to the library of the build to measure.
suppressPackageStartupMessages(library(Quorvel))
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                               value = TRUE)[1]))
source(file.path(bench_dir, "arguments.R"))
opts <- bench_arguments(list(`sides` = "100,316", `calls` = "3"))
sides <- as.integer(strsplit(opts$sides, ",")[[1]])
calls <- as.integer(opts$calls)
app <- asNamespace("Quorvel")
solver <- default_solver()

wait_for <- function(runner, x) {
  start <- Sys.time()
  runner$start("plan_multiscale", list(x = x, solver = solver))
  repeat {
    answer <- runner$poll()
    if (!is.null(answer)) break
    Sys.sleep(0.01)
  }
  if (!is.null(answer$error)) stop(answer$error)
  c(wait = as.numeric(Sys.time() - start, units = "secs"),
    runtime = answer$value$runtime)
}

cat("load average:", sub(".*load average: ", "", system("uptime", intern = TRUE)),
    "\n")
cat("| atoms | session | call | wait (s) | plan's runtime (s) |\n")
cat("| --- | --- | --- | --- | --- |\n")
# A build without the pool of warm sessions (before it) runs cold only.
pooled <- exists("app_session_pool", envir = app, inherits = FALSE)
for (side in sides) {
  x <- app$app_demo_inputs(side)$x
  for (how in if (pooled) c("cold", "warm") else "cold") {
    pool <- if (pooled) app$app_session_pool(solver)
    if (how == "warm") {
      pool$replace()
      entry <- pool$spares()[[1L]]
      while (!pool$advance(entry)) Sys.sleep(0.05)
    }
    runner <- if (pooled) {
      app$app_runner(background = TRUE, pool = pool)
    } else {
      app$app_runner(background = TRUE)
    }
    for (k in seq_len(calls)) {
      t <- wait_for(runner, x)
      cat(sprintf("| %s | %s | %d | %.2f | %.2f |\n",
                  format(side^2, big.mark = ","), how, k, t[["wait"]],
                  t[["runtime"]]))
    }
    runner$close()
    if (pooled) pool$close()
  }
}
