# The caller's random number generator and stream, and a way to put them
# back: a function that restores .Random.seed (whose first element also
# names the generator), or, when there was none, the generator alone and
# no stream, so that the next draw seeds itself from the clock with the
# caller's generator as it would have. (Without .Random.seed the generator
# lives in R's own state only, which setting a stream elsewhere changes:
# drawing the futures' L'Ecuyer-CMRG streams, say.)
saved_random_stream <- function() {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = globalenv())
  kind <- if (!had) RNGkind()
  function() {
    if (had) {
      assign(".Random.seed", saved, envir = globalenv())
      return(invisible(NULL))
    }
    # Setting the generator makes a stream, removed with any other.
    if (!identical(RNGkind(), kind)) {
      # The old "Rounding" sampler warns whenever it is chosen.
      suppressWarnings(do.call(RNGkind, as.list(kind)))
    }
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
    invisible(NULL)
  }
}

# Seeds a simulated landscape with R's default generators, whatever the
# session uses (L'Ecuyer-CMRG after parallel work, say), so that a seed
# makes the same landscape everywhere. The caller restores its own stream.
seed_landscape <- function(seed) {
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
}
