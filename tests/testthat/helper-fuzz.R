# Fuzzing and memory-check helpers (every name starts with "fuzz_"). They
# use the worked example and the refusals of helper-build.R, and
# tools/valgrind.R and tools/gctorture.R source the two files to run the
# same subset outside testthat.

# Calls the routine as R code does. With the option quorvel.gctorture set
# (tools/gctorture.R), R collects garbage at every allocation made during the
# call, so that an object the routine left unprotected is freed at once.
fuzz_build <- function(problem, targets, atom_costs, cover_by_atom,
                       feature_atom_matrix) {
  if (isTRUE(getOption("quorvel.gctorture"))) {
    force(problem); force(targets); force(atom_costs); force(cover_by_atom)
    force(feature_atom_matrix)
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
  }
  build_model(problem, targets, atom_costs, cover_by_atom, feature_atom_matrix)
}

# Runs `code` with a fixed seed of a fixed generator and puts the caller's
# random-number state back afterwards.
fuzz_with_seed <- function(seed, code) {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) old_seed <- get(".Random.seed", envir = globalenv())
  old_kind <- RNGkind()
  on.exit({
    do.call(RNGkind, as.list(old_kind))
    if (had_seed) {
      assign(".Random.seed", old_seed, envir = globalenv())
    } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  })
  suppressWarnings(set.seed(seed, kind = "Mersenne-Twister",
                            normal.kind = "Inversion",
                            sample.kind = "Rejection"))
  code
}

fuzz_pick <- function(x) x[[sample.int(length(x), 1L)]]

fuzz_dgc <- function(Dim, i, p, x) {
  methods::new("dgCMatrix", Dim = as.integer(Dim), i = as.integer(i),
               p = as.integer(p), x = as.double(x))
}

# The elements of the worked example's model (helper-build.R) that are
# compared after memory checks and refusals: the triplets, costs and
# right-hand sides.
fuzz_checked_elements <- c("A_i", "A_j", "A_x", "obj", "rhs")

fuzz_call <- function(inputs) {
  fuzz_build(inputs$problem, inputs$targets, inputs$atom_costs,
             inputs$cover_by_atom, inputs$feature_atom_matrix)
}

# A small valid input: a base problem with row and column fills to do,
# repeated and unsorted cover values, explicit zero and NaN amounts and
# columns without entries. Index vectors come as integers or doubles.
# `size` scales every count: with size 10 the vectors are long enough for R
# to allocate them on their own, outside its pools of small vectors, where
# valgrind sees a read or write past their ends.
fuzz_valid_inputs <- function(size = 1L) {
  npu <- sample(0:(4 * size), 1L)
  u <- npu + sample(0:1, 1L)
  base_rows <- sample(0:(3 * size), 1L)
  k <- if (base_rows > 0 && u > 0) sample(0:(5 * size), 1L) else 0L
  as_index <- if (runif(1) < 0.5) as.integer else as.double
  column_array <- function(value) rep(value, sample(0:u, 1L))
  problem <- list(
    modelsense = fuzz_pick(list("min", "max")),
    number_of_features = sample(0:3, 1L),
    number_of_planning_units = npu,
    number_of_zones = 1,
    A_i = as_index(sample.int(max(base_rows, 1L), k, TRUE) - 1L),
    A_j = as_index(sample.int(max(u, 1L), k, TRUE) - 1L),
    A_x = round(rnorm(k), 2),
    obj = runif(u), lb = column_array(0), ub = column_array(1),
    rhs = rep(0, sample(0:base_rows, 1L)),
    sense = character(0), vtype = column_array("B"),
    row_ids = character(0), col_ids = column_array("pu"),
    compressed_formulation = TRUE
  )
  problem$sense <- rep(">=", length(problem$rhs))
  problem$row_ids <- rep("base", length(problem$rhs))
  if (runif(1) < 0.2) problem$extra <- "kept"
  if (runif(1) < 0.3) problem <- problem[sample(length(problem))]

  n <- sample(0:(5 * size), 1L)
  m <- sample(0:(3 * size), 1L)
  cover <- lapply(seq_len(n), function(a) {
    if (npu == 0) integer(0) else sample.int(npu, sample(0:(3 * size), 1L), TRUE)
  })
  if (runif(1) < 0.3) cover <- lapply(cover, as.double)
  columns <- lapply(seq_len(m), function(j) {
    if (n == 0) integer(0) else sort(sample.int(n, sample(0:n, 1L))) - 1L
  })
  counts <- lengths(columns)
  x <- fuzz_pick(list(c(1, 2, 0.5, 3), c(0, -0, NaN, 2.5), 1))
  list(
    problem = problem,
    targets = list(value = round(runif(m, 0, 3), 1),
                   sense = rep_len(c(">=", "<=", "="), m)),
    atom_costs = round(runif(n, 0, 10), 2),
    cover_by_atom = cover,
    feature_atom_matrix = fuzz_dgc(
      c(n, m), i = unlist(columns), p = c(0L, cumsum(counts)),
      x = rep_len(x, sum(counts))
    )
  )
}

# Values of other R types and awkward numbers, to replace whole arguments,
# elements or slots. Huge values are ones that are refused or are plain data:
# a legitimately huge base (a count or an A_i value just below 2^31) would
# ask for a model of billions of rows or columns, which the fuzz does not
# try to build.
fuzz_other_value <- function() {
  f <- function(x) x
  environment(f) <- globalenv()
  formula <- stats::as.formula("y ~ x", env = globalenv())
  fuzz_pick(list(
    NULL, "a", c("1", "2"), NA_character_, character(0), list(),
    list(1, "a"), list(a = 1, a = 2), f, sum, globalenv(), emptyenv(),
    methods::new("ngCMatrix"), methods::new("dgTMatrix"),
    methods::new("dsCMatrix"), data.frame(a = 1:2, b = c("x", "y")),
    factor(c("b", "a", "b")), quote(x), quote(f(x)), formula,
    expression(1 + 1), matrix(1:4, 2), TRUE, NA, integer(0), numeric(0),
    1i, as.raw(c(1, 255)), c(a = 1, a = 2)
  ))
}

fuzz_odd_numbers <- function(length = sample(0:4, 1L)) {
  pool <- c(NA, NaN, Inf, -Inf, -1, -0.5, 0.5, 2.7, 0, -0, 1, 2, 3, 1e300,
            -1e300, 2^31, 2^32, 2^53, 2^64, -2^31, 1e-300)
  values <- sample(pool, length, TRUE)
  fuzz_pick(list(values, suppressWarnings(as.integer(values)),
                 as.logical(values), as.complex(values), values, values))
}

# Cover values, slots and target values may also hold .Machine$integer.max:
# it is refused there or is only data.
fuzz_odd_integers <- function(length = sample(0:4, 1L)) {
  pool <- c(NA, -1L, 0L, 1L, 2L, 3L, 4L, 5L, .Machine$integer.max,
            -.Machine$integer.max)
  values <- sample(pool, length, TRUE)
  fuzz_pick(list(values, values, as.double(values), values + 0.5,
                 c(values, 2^31), as.character(values)))
}

fuzz_mutate_names <- function(x) {
  if (!is.list(x) || length(x) == 0) return(x)
  switch(sample.int(5, 1L),
    unname(x),
    { names(x)[sample.int(length(x), 1L)] <- fuzz_pick(c(names(x), "a")); x },
    { names(x)[sample.int(length(x), 1L)] <- ""; x },
    x[sample(length(x))],
    { attr(x, "class") <- "data.frame"; x }
  )
}

fuzz_mutate_vector <- function(x) {
  if (!is.atomic(x) && !is.list(x)) return(fuzz_other_value())
  switch(sample.int(7, 1L),
    fuzz_other_value(),
    fuzz_odd_numbers(),
    fuzz_odd_integers(),
    if (length(x)) x[-sample.int(length(x), 1L)] else x,
    c(x, x[length(x)]),
    { if (length(x)) x[sample.int(length(x), 1L)] <- fuzz_pick(
        list(NA, NaN, -1, 1e300, 2^31, 0.5)); x },
    NULL
  )
}

# Applies `mutate` to a list without its class (so that no data frame method
# runs), then puts the class back on a list result that has none.
fuzz_unclassed <- function(x, mutate) {
  if (!is.list(x) || is.null(oldClass(x))) return(mutate(x))
  class <- oldClass(x)
  y <- mutate(unclass(x))
  if (is.list(y) && is.null(oldClass(y))) oldClass(y) <- class
  y
}

fuzz_mutate_problem <- function(problem) fuzz_unclassed(problem, function(problem) {
  if (!is.list(problem)) return(fuzz_other_value())
  name <- sample(c(names(problem), "extra"), 1L)
  switch(sample.int(6, 1L),
    { problem[[name]] <- fuzz_mutate_vector(problem[[name]]); problem },
    { problem[name] <- list(fuzz_other_value()); problem },
    { problem[[name]] <- NULL; problem },
    fuzz_mutate_names(problem),
    { problem[c("number_of_zones", "compressed_formulation")[
        sample.int(2, 1L)]] <- list(fuzz_pick(list(2, FALSE, 0, NA, 1.5)))
      problem },
    { problem$number_of_planning_units <- fuzz_pick(
        list(-1, NA, NaN, Inf, 2^31, 2^40, 2^64, 1e300, 1.9)); problem }
  )
})

fuzz_mutate_targets <- function(targets) fuzz_unclassed(targets, function(targets) {
  if (!is.list(targets)) return(fuzz_other_value())
  name <- sample(c("value", "sense"), 1L)
  switch(sample.int(4, 1L),
    { targets[[name]] <- fuzz_mutate_vector(targets[[name]]); targets },
    { targets[name] <- list(fuzz_other_value()); targets },
    fuzz_mutate_names(targets),
    fuzz_other_value()
  )
})

fuzz_mutate_cover <- function(cover) fuzz_unclassed(cover, function(cover) {
  if (!is.list(cover) || length(cover) == 0) {
    return(fuzz_pick(list(fuzz_other_value(), list(fuzz_odd_integers()))))
  }
  a <- sample.int(length(cover), 1L)
  switch(sample.int(5, 1L),
    { cover[[a]] <- fuzz_odd_integers(); cover },
    { cover[a] <- list(fuzz_other_value()); cover },
    cover[-a],
    c(cover, list(1L)),
    fuzz_mutate_names(stats::setNames(cover, rep("a", length(cover))))
  )
})

fuzz_mutate_matrix <- function(matrix) {
  if (!isS4(matrix)) return(fuzz_other_value())
  slot <- sample(c("Dim", "i", "p", "x"), 1L)
  set <- function(value) {
    attr(matrix, slot) <- value
    matrix
  }
  p <- attr(matrix, "p")
  stored <- length(attr(matrix, "i"))
  switch(sample.int(8, 1L),
    set(fuzz_odd_integers()),
    set(fuzz_other_value()),
    set(fuzz_mutate_vector(attr(matrix, slot))),
    # Pointers past the end or before the start.
    { p[length(p)] <- fuzz_pick(list(stored + 1L, stored + 5L,
                                      .Machine$integer.max, -1L))
      attr(matrix, "p") <- p; matrix },
    # Decreasing pointers.
    { attr(matrix, "p") <- rev(p); matrix },
    # Row indices out of range.
    { i <- attr(matrix, "i")
      if (length(i)) i[sample.int(length(i), 1L)] <- fuzz_pick(
        list(-1L, c(attr(matrix, "Dim"), 0L)[1], 1000000L, NA_integer_))
      attr(matrix, "i") <- i; matrix },
    # "i" and "x" of different lengths.
    { attr(matrix, fuzz_pick(list("i", "x"))) <- if (stored) {
        attr(matrix, "x")[-1]
      } else {
        c(0, 1)
      }
      matrix },
    # Other classes. Only a valid matrix is converted: the Matrix package's
    # own conversions may crash on damaged slots.
    if (!isTRUE(methods::validObject(matrix, test = TRUE))) {
      fuzz_other_value()
    } else tryCatch(
      switch(sample.int(3, 1L),
        methods::new("ngCMatrix", Dim = attr(matrix, "Dim")),
        methods::as(matrix, "TsparseMatrix"),
        as.matrix(matrix)
      ),
      error = function(e) fuzz_other_value()
    )
  )
}

fuzz_mutate_costs <- function(costs) {
  switch(sample.int(3, 1L),
    fuzz_mutate_vector(costs),
    fuzz_other_value(),
    { if ((is.numeric(costs) || is.logical(costs)) && length(costs)) {
        costs[1] <- fuzz_pick(list(NA, NaN, -Inf, 1e300))
      }
      costs }
  )
}

# Keeps a mutated problem away from legitimately huge models: a planning-unit
# count or an A_i value from 2^20 up to the largest allowed one is accepted and
# asks for a model of millions to billions of rows or columns (gigabytes), so
# such values are moved just past the limit, where they are refused.
fuzz_tame_problem <- function(problem) fuzz_unclassed(problem, function(p) {
  if (!is.list(p) || is.null(names(p))) return(p)
  tame <- function(name, upper, replacement) {
    at <- match(name, names(p))
    x <- if (is.na(at)) NULL else p[[at]]
    if (!(is.numeric(x) || is.complex(x) || is.logical(x))) return(NULL)
    whole <- suppressWarnings(trunc(Re(as.complex(x))))
    big <- !is.na(whole) & whole >= 2^20 & whole <= upper
    if (any(big)) {
      x <- if (is.complex(x)) x else as.double(x)
      x[big] <- replacement
      p[[at]] <<- x
    }
  }
  tame("number_of_planning_units", 2^31, 2^31 + 1)
  tame("A_i", 2^31 - 1, 2^31)
  p
})

# One to three mutations of a valid input.
fuzz_mutated_inputs <- function(size = 1L) {
  inputs <- fuzz_valid_inputs(size)
  for (k in seq_len(sample.int(3, 1L))) {
    which <- sample(names(inputs), 1L)
    switch(which,
      problem = fuzz_mutate_problem(inputs$problem),
      targets = fuzz_mutate_targets(inputs$targets),
      atom_costs = fuzz_mutate_costs(inputs$atom_costs),
      cover_by_atom = fuzz_mutate_cover(inputs$cover_by_atom),
      feature_atom_matrix = fuzz_mutate_matrix(inputs$feature_atom_matrix)
    ) -> changed
    # Single brackets, so that a NULL replaces the argument.
    inputs[which] <- list(changed)
  }
  inputs["problem"] <- list(fuzz_tame_problem(inputs$problem))
  inputs
}

# Problems with a returned list, as text (empty when it is consistent with the
# input wherever the input was consistent).
fuzz_result_problems <- function(result, problem) {
  if (typeof(result) != "list") return("result is not a list")
  out <- character(0)
  problem <- if (is.list(problem)) problem else as.list(problem)
  if (!identical(names(result), names(problem))) {
    out <- c(out, "names differ from the input's")
  }
  len <- function(x, name) length(.subset2(x, name))
  i <- .subset2(result, "A_i")
  j <- .subset2(result, "A_j")
  if (!is.integer(i) || !is.integer(j) || anyNA(i) || anyNA(j)) {
    return(c(out, "A_i or A_j not integer or holding NA"))
  }
  if (len(problem, "A_i") == len(problem, "A_j") &&
      len(problem, "A_i") == len(problem, "A_x") &&
      !(length(i) == length(j) && length(i) == len(result, "A_x"))) {
    out <- c(out, "triplet arrays of different lengths")
  }
  if (any(i < 0L) || any(i >= len(result, "rhs"))) {
    out <- c(out, "row index outside the rows")
  }
  appended <- seq_along(j) > len(problem, "A_j")
  if (any(j[appended] < 0L) || any(j[appended] >= len(result, "obj"))) {
    out <- c(out, "appended column index outside the columns")
  }
  columns <- vapply(c("obj", "lb", "ub", "vtype", "col_ids"),
                    function(name) len(result, name), numeric(1))
  if (length(unique(columns)) != 1) out <- c(out, "column arrays differ")
  base_rows <- vapply(c("rhs", "sense", "row_ids"),
                      function(name) len(problem, name), numeric(1))
  rows <- vapply(c("rhs", "sense", "row_ids"),
                 function(name) len(result, name), numeric(1))
  if (length(unique(base_rows)) == 1 && length(unique(rows)) != 1) {
    out <- c(out, "row arrays differ")
  }
  if (!identical(.subset2(result, "modelsense"), "min")) out <- c(out, "modelsense")
  out
}

# Whether an error condition is one that a caller can handle as documented:
# a C++ exception translated by Rcpp (four classes ending in "C++Error",
# "error", "condition", with a message, call and cppstack) or an R error
# raised by R code that the routine evaluates (as.list, as.character).
fuzz_error_problems <- function(error) {
  message <- conditionMessage(error)
  if (!is.character(message) || length(message) != 1 || !nzchar(message)) {
    return("error without a message")
  }
  if ("C++Error" %in% class(error)) {
    if (length(class(error)) != 4 ||
        !identical(class(error)[2:4], c("C++Error", "error", "condition")) ||
        !all(c("message", "call", "cppstack") %in% names(error))) {
      return(paste("malformed C++ error condition:",
                   paste(class(error), collapse = " ")))
    }
  }
  character(0)
}

# Warnings of R's own vector coercion (Rf_coerceVector), which the
# argument and slot conversions use for logical, integer, double,
# complex and raw values: a double beyond the integer range becomes NA, a
# complex value loses its imaginary part. They are R's, not the package's,
# and are counted apart. Any other warning is a fault.
fuzz_host_coercion_warnings <- c(
  "NAs introduced by coercion to integer range",
  "imaginary parts discarded in coercion"
)

# One guarded call: the outcome, anything printed or signalled besides the
# error, and whether the inputs were left alone. Messages written by native
# code to R's error stream are caught with a message sink, unless a sink of
# the caller's is already in place.
fuzz_one <- function(inputs) {
  before <- unserialize(serialize(inputs, NULL))
  conditions <- character(0)
  messages <- character(0)
  message_sink <- NULL
  release_sink <- function() {
    if (!is.null(message_sink)) {
      sink(type = "message")
      close(message_sink)  # also keeps a last line that has no newline
      message_sink <<- NULL
    }
  }
  if (sink.number(type = "message") == 2L) {
    message_sink <- textConnection("messages", "w", local = TRUE)
    sink(message_sink, type = "message")
    on.exit(release_sink())
  }
  output <- utils::capture.output(
    outcome <- tryCatch(
      list(value = withCallingHandlers(
        fuzz_call(inputs),
        warning = function(w) {
          conditions <<- c(conditions, paste("warning:", conditionMessage(w)))
          invokeRestart("muffleWarning")
        },
        message = function(m) {
          conditions <<- c(conditions, paste("message:", conditionMessage(m)))
          invokeRestart("muffleMessage")
        }
      )),
      error = function(e) list(error = e)
    )
  )
  release_sink()
  host <- sub("^warning: ", "", conditions) %in% fuzz_host_coercion_warnings
  problems <- c(conditions[!host], if (length(output)) "printed output",
                if (length(messages)) "printed to the message stream")
  if (!identical(inputs, before)) problems <- c(problems, "inputs changed")
  if (is.null(outcome$error)) {
    problems <- c(problems,
                  fuzz_result_problems(outcome$value, inputs$problem))
  } else {
    problems <- c(problems, fuzz_error_problems(outcome$error))
  }
  list(error = outcome$error, problems = problems,
       host_warnings = sub("^warning: ", "", conditions[host]))
}

# Runs `calls` guarded calls: the first `valid_share` of them on valid inputs,
# which must succeed, the rest on mutated ones. Returns counts, the distinct
# error messages and classes, and every problem found ("call N: problem").
fuzz_run <- function(calls, seed = 20240601L, valid_share = 0.1, size = 1L) {
  fuzz_with_seed(seed, {
    valid_calls <- floor(calls * valid_share)
    messages <- character(0)
    classes <- character(0)
    problems <- character(0)
    host_warnings <- character(0)
    for (k in seq_len(calls)) {
      valid <- k <= valid_calls
      inputs <- if (valid) {
        fuzz_valid_inputs(size)
      } else {
        # Warnings of the mutations themselves (a factor given a number).
        suppressWarnings(fuzz_mutated_inputs(size))
      }
      one <- fuzz_one(inputs)
      host_warnings <- c(host_warnings, one$host_warnings)
      if (!is.null(one$error)) {
        messages <- c(messages, conditionMessage(one$error))
        classes <- c(classes, class(one$error)[1])
        if (valid) {
          one$problems <- c(one$problems, paste(
            "valid input refused:", conditionMessage(one$error)))
        }
      }
      if (length(one$problems)) {
        problems <- c(problems, paste0("call ", k, ": ", one$problems))
      }
    }
    list(calls = calls, valid_calls = valid_calls, errors = length(messages),
         messages = sort(table(messages), decreasing = TRUE),
         classes = sort(table(classes), decreasing = TRUE),
         host_warnings = table(host_warnings),
         problems = problems)
  })
}

# The refusals, one input per message: each is a change to the worked
# example and the refusal expected (its message and first class).
fuzz_refusals <- function() {
  ex <- worked_example()
  m <- ex$feature_atom_matrix
  with_slot <- function(slot, value) {
    attr(m, slot) <- value
    m
  }
  problem <- function(...) {
    p <- ex$problem
    changes <- list(...)
    p[names(changes)] <- changes
    p
  }
  case <- function(change, expected) c(list(change = change), expected)
  list(
    case(list(atom_costs = "a"), refusal("not_compatible", "character", "double")),
    case(list(problem = list()), refusal("no_names")),
    case(list(problem = problem(obj = NULL)),
         refusal("not_compatible", "NULL", "double")),
    case(list(problem = ex$problem[names(ex$problem) != "rhs"]),
         refusal("no_element", "rhs")),
    case(list(problem = problem(modelsense = c("a", "b"))),
         refusal("single_string", "character", 2)),
    case(list(problem = problem(number_of_zones = c(1, 1))),
         refusal("single_value", 2)),
    case(list(problem = problem(sense = 1)), refusal("string_vector", "double")),
    case(list(problem = problem(number_of_planning_units = -1)),
         refusal("count", "number_of_planning_units")),
    case(list(problem = problem(A_i = c(0, NA))), refusal("indices", "A_i")),
    case(list(problem = problem(A_j = c(0, 2^31))), refusal("indices", "A_j")),
    case(list(problem = problem(number_of_zones = 2)), refusal("single_zone")),
    case(list(problem = problem(compressed_formulation = FALSE)),
         refusal("compressed_only")),
    case(list(feature_atom_matrix = as.matrix(m)), refusal("not_s4")),
    case(list(feature_atom_matrix = with_slot("x", NULL)), refusal("no_slot", "x")),
    case(list(feature_atom_matrix = with_slot("i", "a")),
         refusal("not_compatible", "character", "integer")),
    case(list(feature_atom_matrix = with_slot("Dim", c(3L, 2L, 1L))),
         refusal("matrix_dimensions")),
    case(list(feature_atom_matrix = with_slot("Dim", c(4L, 2L))),
         refusal("matrix_rows")),
    case(list(cover_by_atom = list(1L, 2L)), refusal("cover_length")),
    case(list(feature_atom_matrix = with_slot("p", c(0L, 3L))),
         refusal("column_pointers")),
    case(list(feature_atom_matrix = with_slot("p", c(0L, 2L, 4L))),
         refusal("column_pointers")),
    case(list(targets = list(1, 2)), refusal("no_names")),
    case(list(targets = list(value = c(2, 1))), refusal("no_element", "sense")),
    case(list(targets = list(value = c(2, 1), sense = NULL)),
         refusal("not_strsxp", "NULL")),
    case(list(targets = list(value = 1, sense = c(">=", ">="))),
         refusal("target_count")),
    case(list(targets = list(value = c(2, 1), sense = ">=")),
         refusal("sense_count")),
    case(list(cover_by_atom = list(1L, c(1L, NA), 2L)), refusal("cover_value")),
    case(list(cover_by_atom = list(1L, c(1L, 3L), 2L)), refusal("cover_range")),
    case(list(cover_by_atom = list(1L, NULL, 2L)),
         refusal("not_compatible", "NULL", "integer")),
    case(list(feature_atom_matrix = with_slot("i", c(0L, -1L, 1L))),
         refusal("negative_row")),
    case(list(feature_atom_matrix = with_slot("i", c(0L, 3L, 1L))),
         refusal("row_range")),
    case(list(problem = problem(A_i = c(0, 2^31 - 1))), refusal("row_limit")),
    case(list(problem = problem(number_of_planning_units = 2^40)),
         refusal("column_limit"))
  )
}

# The memory-check subset: the worked example, every refusal and a fuzz
# sample of small inputs and of larger ones (a tenth as many). Returns the problems found (empty when all is well).
fuzz_memcheck_subset <- function(fuzz_calls) {
  problems <- character(0)
  ex <- worked_example()
  model <- fuzz_call(ex)
  for (name in fuzz_checked_elements) {
    if (!identical(model[[name]], worked_example_model[[name]])) {
      problems <- c(problems, paste("worked example:", name, "differs"))
    }
  }
  for (case in fuzz_refusals()) {
    inputs <- ex
    inputs[names(case$change)] <- case$change
    one <- fuzz_one(inputs)
    got <- if (is.null(one$error)) "no error" else
      paste(class(one$error)[1], conditionMessage(one$error))
    if (!identical(got, paste(case$class, case$message))) {
      problems <- c(problems, paste0("refusal '", case$message, "': got '",
                                     got, "'"))
    }
    problems <- c(problems, one$problems)
  }
  small <- fuzz_run(fuzz_calls, seed = 7L)
  large <- fuzz_run(ceiling(fuzz_calls / 10), seed = 8L, size = 10L)
  c(problems, small$problems, large$problems)
}

# Solver options: a backend made with one to three options, each a known,
# misspelt, clashing or made-up name with a value of any type. The HiGHS
# names are ones whose accepted values still let a solve find true plans
# (no tolerances, no files).
fuzz_solver_option_names <- list(
  common = c("gap", "time_limit", "threads", "verbose", "presolve"),
  highs = c("mip_heuristic_effort", "mip_max_nodes", "random_seed", "solver",
            "mip_detect_symmetry", "simplex_strategy", "mip_max_leaves",
            "mip_allow_restart", "mip_max_improving_sols"),
  clashing = c("mip_rel_gap", "output_flag", "log_to_console", "parallel"),
  wrong = c("mip_heuristic_efort", "time_limt", "thread", "foo", "mip_gap",
            "Gap", "verbose_")
)

# A value for an option: half the time one of the kind the option takes,
# otherwise anything.
fuzz_solver_option_value <- function(name) {
  plausible <- list(
    gap = list(0.01, 1e-4, 0), time_limit = list(1, 30, Inf),
    threads = list(1L, 1), verbose = list(FALSE), presolve = list(TRUE, FALSE),
    mip_heuristic_effort = list(0.05, 0.5, 1, 2), mip_max_nodes = list(0L, 10, 1e6),
    random_seed = list(0L, 7, -1), solver = list("choose", "simplex", "ipm", "pdlp", "foo"),
    mip_detect_symmetry = list(TRUE, FALSE), simplex_strategy = list(0L, 4, 9),
    mip_max_leaves = list(5L, 1e3), mip_allow_restart = list(TRUE, FALSE),
    mip_max_improving_sols = list(1L, 100)
  )[[name]]
  if (!is.null(plausible) && runif(1) < 0.5) return(fuzz_pick(plausible))
  switch(sample.int(3, 1L),
    fuzz_other_value(),
    fuzz_odd_numbers(sample(0:2, 1L)),
    fuzz_odd_integers(1L)
  )
}

fuzz_solver_options <- function() {
  names <- unlist(fuzz_solver_option_names, use.names = FALSE)
  chosen <- unique(sample(names, sample.int(3, 1L), TRUE))
  stats::setNames(lapply(chosen, fuzz_solver_option_value), chosen)
}

# What is wrong with one constructor call's outcome (empty when all is
# well): a refusal must be a "quorvel_input_error" whose message names one
# of the options given (the offending one when there is one option); an
# accepted HiGHS option must be kept as a single value of HiGHS's type.
# Nothing may be printed or signalled besides the refusal.
fuzz_solver_outcome_problems <- function(constructor, options, outcome,
                                         conditions, output) {
  label <- paste0(constructor, "(", paste(names(options), collapse = ", "),
                  ")")
  out <- character(0)
  if (length(conditions) || length(output)) {
    out <- c(out, paste(label, "printed or signalled:",
                        paste(c(conditions, output), collapse = "; ")))
  }
  error <- outcome$error
  if (!is.null(error)) {
    message <- conditionMessage(error)
    # A name that starts an argument's name is that argument, as R matches
    # arguments (thread is threads).
    arguments <- setdiff(names(formals(constructor)), "...")
    given <- names(options)
    matched <- arguments[pmatch(given, arguments, duplicates.ok = TRUE)]
    given <- ifelse(is.na(matched), given, matched)
    named <- vapply(given, function(n) {
      grepl(paste0("(^|[^a-z_])", n, "([^a-z_]|$)"), message)
    }, logical(1))
    if (!inherits(error, "quorvel_input_error") || !any(named)) {
      out <- c(out, paste0(label, " refused unclassed or without the name: ",
                           message, " [", class(error)[1], "]"))
    }
    return(out)
  }
  extra <- outcome$value$options$extra
  known <- highs::highs_available_solver_options()
  types <- c(bool = "logical", integer = "integer", double = "double",
             string = "character")
  for (n in names(extra)) {
    type <- types[[known$type[match(n, known$option)]]]
    if (length(extra[[n]]) != 1L || typeof(extra[[n]]) != type) {
      out <- c(out, paste(label, "kept", n, "as", typeof(extra[[n]])))
    }
  }
  out
}

# Runs `calls` constructor calls of solver_highs() and solver_glpk() on
# fuzzed options, and solves the worked plan of helper-api.R with the
# first accepted HiGHS backends that have further options. Returns the
# outcomes counted and every problem found.
fuzz_solver_run <- function(calls, seed = 1616L, solves = 20L) {
  fuzz_with_seed(seed, {
    counts <- c(refused = 0L, accepted = 0L, solved = 0L)
    problems <- character(0)
    for (k in seq_len(calls)) {
      constructor <- if (k %% 4L == 0L) "solver_glpk" else "solver_highs"
      options <- fuzz_solver_options()
      conditions <- character(0)
      output <- utils::capture.output(outcome <- tryCatch(
        list(value = withCallingHandlers(
          do.call(constructor, options, quote = TRUE),
          warning = function(w) {
            conditions <<- c(conditions, paste("warning:", conditionMessage(w)))
            invokeRestart("muffleWarning")
          },
          message = function(m) {
            conditions <<- c(conditions, paste("message:", conditionMessage(m)))
            invokeRestart("muffleMessage")
          }
        )),
        error = function(e) list(error = e)
      ))
      problems <- c(problems, fuzz_solver_outcome_problems(
        constructor, options, outcome, conditions, output))
      if (!is.null(outcome$error)) {
        counts[["refused"]] <- counts[["refused"]] + 1L
        next
      }
      counts[["accepted"]] <- counts[["accepted"]] + 1L
      solver <- outcome$value
      if (length(solver$options$extra) > 0L && counts[["solved"]] < solves) {
        counts[["solved"]] <- counts[["solved"]] + 1L
        solver$options$verbose <- FALSE
        problems <- c(problems, fuzz_solver_plan_problems(solver))
      }
    }
    list(counts = counts, problems = problems)
  })
}

# Plans the worked inputs of helper-api.R with a backend: the plan, if
# there is one, must hold up when recounted from its chosen units.
fuzz_solver_plan_problems <- function(solver) {
  x <- api_inputs()
  plan <- tryCatch(plan_multiscale(x, solver), error = function(e) e)
  label <- paste("plan with", paste(names(solver$options$extra), collapse = ", "))
  if (inherits(plan, "error")) {
    return(paste(label, "failed:", conditionMessage(plan)))
  }
  if (!plan$status %in% c("optimal", "feasible")) return(character(0))
  covered <- vapply(x$cover_by_atom,
                    function(units) any(units %in% plan$selected_units),
                    logical(1))
  held <- colSums(as.matrix(x$feature_atom_matrix)[covered, , drop = FALSE])
  if (!isTRUE(all.equal(plan$objective, sum(x$atom_costs[covered]))) ||
      !isTRUE(all.equal(plan$features$held, unname(held))) ||
      !all(held >= x$targets$value - 1e-6)) {
    return(paste(label, "gave a plan that its recount contradicts"))
  }
  character(0)
}
