# The caller's random number generator and stream, and a way to put them
# back: a function that restores .Random.seed (whose first element also
# names the generator), or removes it when there was none, so that the next
# draw seeds itself from the clock as it would have.
saved_random_stream <- function() {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = globalenv())
  function() {
    if (had) {
      assign(".Random.seed", saved, envir = globalenv())
    } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  }
}

# Seeds a simulated landscape with R's default generators, whatever the
# session uses (L'Ecuyer-CMRG after parallel work, say), so that a seed
# makes the same landscape everywhere. The caller restores its own stream.
seed_landscape <- function(seed) {
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
}
