# Seeded fuzzing of whole plans: every plan_multiscale() call on inputs
# with one element of the base problem or the atom inputs broken either is
# refused with a classed error that names the element, or returns a plan
# that a recount from its chosen units bears out.

# One way to break a value: wrong type, wrong length, a bad number.
plan_fuzz_mutations <- list(
  function(v) as.list(v),
  function(v) as.complex(if (is.numeric(v)) v else seq_along(v)),
  function(v) function() v,
  function(v) if (length(v) > 0) v[-1] else 1,
  function(v) c(v, v[1]),
  function(v) { if (length(v) > 0) v[sample.int(length(v), 1)] <- NA; v },
  function(v) { if (is.numeric(v) && length(v) > 0) v[sample.int(length(v), 1)] <- Inf; v },
  function(v) { if (is.numeric(v) && length(v) > 0) v[sample.int(length(v), 1)] <- -1; v },
  function(v) { if (is.numeric(v) && length(v) > 0) v[sample.int(length(v), 1)] <- 0.5; v },
  function(v) if (is.numeric(v)) v * 1e7 else v,
  function(v) if (is.character(v)) factor(v) else as.character(v),
  function(v) NULL
)

plan_fuzz_elements <- c(
  paste0("problem$", c("modelsense", "number_of_planning_units", "A_i",
                       "A_j", "A_x", "obj", "lb", "ub", "rhs", "sense",
                       "vtype", "row_ids", "col_ids")),
  "targets$value", "targets$sense", "atom_costs", "cover_by_atom"
)

# Whether a plan's figures hold up when recounted from its chosen units.
plan_fuzz_recount_problem <- function(x, plan) {
  if (!plan$status %in% c("optimal", "feasible")) return(NULL)
  covered <- vapply(x$cover_by_atom, function(v) any(v %in% plan$selected_units),
                    TRUE)
  held <- colSums(as.matrix(x$feature_atom_matrix)[covered, , drop = FALSE])
  if (!isTRUE(all.equal(plan$atom_values, as.numeric(covered))) ||
      !isTRUE(all.equal(plan$objective, sum(x$atom_costs[covered]))) ||
      !isTRUE(all.equal(plan$features$held, unname(held))) ||
      !base_problem_allows(x$problem, plan$selected_units)) {
    return("a plan that its recount contradicts")
  }
  met <- ifelse(x$targets$sense == ">=", held >= x$targets$value - 1e-6,
         ifelse(x$targets$sense == "<=", held <= x$targets$value + 1e-6,
                abs(held - x$targets$value) <= 1e-6))
  if (plan$status == "optimal" && !all(met)) return("an optimal plan missing a target")
  NULL
}

test_that("broken plan inputs are refused by name or give plans a recount bears out", {
  solver <- test_solvers()[[1]]
  set.seed(1616)
  outcomes <- c(refused = 0L, planned = 0L)
  problems <- character(0)
  for (call in seq_len(250)) {
    x <- constrained_inputs()
    element <- sample(plan_fuzz_elements, 1)
    path <- strsplit(element, "$", fixed = TRUE)[[1]]
    mutate <- sample(plan_fuzz_mutations, 1)[[1]]
    value <- mutate(x[[path]])
    if (is.null(value)) x[[path[1]]][path[-1]] <- list(NULL) else x[[path]] <- value
    result <- tryCatch(plan_multiscale(x, solver),
                       error = function(e) e)
    if (inherits(result, "error")) {
      # A target out of reach is a refusal of the instance, which may well
      # have been out of reach before the change; it names the features.
      named <- grepl(path[length(path)], conditionMessage(result), fixed = TRUE) ||
        inherits(result, "quorvel_unreachable_targets")
      if (!inherits(result, "quorvel_input_error") || !named) {
        problems <- c(problems, sprintf("%s: %s [%s]", element,
                                        conditionMessage(result),
                                        class(result)[1]))
      }
      outcomes[["refused"]] <- outcomes[["refused"]] + 1L
    } else {
      problems <- c(problems, plan_fuzz_recount_problem(x, result))
      outcomes[["planned"]] <- outcomes[["planned"]] + 1L
    }
  }
  expect_identical(problems, character(0))
  expect_true(all(outcomes > 30))
})
