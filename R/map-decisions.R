# What the map of a plan shows on each atom, so that the decisions stay
# apart from the new plan: atoms already protected, atoms of locked-in
# units, excluded atoms, atoms of units the planner locked out that the
# plan does not cover, and the rest (covered by the new plan or not). A
# unit locked out because it covers excluded atoms is locked out as much
# as one the planner named: on a land-cover raster a few scattered
# excluded cells lock out a third of the units, which the map must show
# as out of reach.

# States 3 to 6 of plan_atom_states(), with their colours: greys and teals,
# apart from the colours of the scales; listed in the order of the legend.
decision_state_styles <- data.frame(
  state = c(3L, 6L, 4L, 5L),
  label = c("excluded", "locked-out unit", "locked-in unit",
            "already protected"),
  colour = c("#525252", "#b0b0b0", "#80cdc1", "#01665e"),
  stringsAsFactors = FALSE
)

# One state per atom: 1 not covered, 2 covered by the new plan, 3
# excluded, 4 in a locked-in unit, 5 already protected, 6 in a unit locked
# out (by the planner or by its excluded atoms) and not covered. Plans made without decisions have
# only the first two.
plan_atom_states <- function(solution, inputs) {
  covered <- solution$atom_values > 0.5
  covered[is.na(covered)] <- FALSE
  state <- ifelse(covered, 2L, 1L)
  d <- solution$decisions
  if (is.null(d)) return(state)
  n_atoms <- length(covered)
  units <- unit_count(inputs)
  incidence <- cover_incidence(inputs$cover_by_atom, units)
  marked <- function(chosen) coverable_atoms(incidence, seq_len(units) %in% chosen)
  # The report's locked_out holds the units locked out by excluded atoms.
  state[marked(union(d$locked_out, d$excluded_out)) & !covered] <- 6L
  state[marked(d$locked_in)] <- 4L
  state[seq_len(n_atoms) %in% d$excluded] <- 3L
  state[d$protected] <- 5L
  state
}

# The atom colours of a map with the decisions' states drawn over them,
# and the legend entries for the states found.
decision_colours <- function(colours, state) {
  shown <- decision_state_styles[decision_state_styles$state %in% state, ]
  for (k in seq_len(nrow(shown))) {
    colours[state == shown$state[k]] <- shown$colour[k]
  }
  colours
}

decision_legend <- function(state) {
  shown <- decision_state_styles[decision_state_styles$state %in% state, ]
  list(label = shown$label, colour = shown$colour)
}
