# The locks of the targets and decisions panel: the units locked in and
# out, set by clicks on the plan's map and freed all at once here.
#
# The locks are a part of that panel rather than a panel of their own: the
# UI takes the panel's id and the server the panel's input, output and
# session, so that their elements keep the panel's ids ("targets-locks",
# "targets-clear").

app_locks_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::tagList(
    shiny::h4("Locked units"),
    shiny::uiOutput(ns("locks")),
    shiny::actionButton(ns("clear"), "Free all locked units")
  )
}

# Returns `args()`, the locks as arguments of plan_multiscale()
# (`locked_in`, `locked_out`, NULL when none), and `lock(units, how)`,
# which locks units "in", "out" or frees them.
app_locks_server <- function(input, output, session, inputs) {
  locks <- shiny::reactiveValues(locked_in = integer(0),
                                 locked_out = integer(0))
  free_all <- function() {
    locks$locked_in <- integer(0)
    locks$locked_out <- integer(0)
  }
  # Other inputs have other units: their locks go.
  app_on_new_inputs(inputs, free_all)
  shiny::observeEvent(input$clear, free_all())

  output$locks <- shiny::renderUI({
    unit_scale <- unit_scales(inputs()$x)
    name <- function(u) {
      if (length(u) == 0L) return("none")
      paste0(u, " (", unit_scale[u], ")", collapse = ", ")
    }
    shiny::tagList(
      shiny::p("In: ", name(sort(locks$locked_in))),
      shiny::p("Out: ", name(sort(locks$locked_out))),
      shiny::p(class = "quorvel-note",
               "Lock units by clicking them on the plan's map.")
    )
  })

  lock <- function(units, how) {
    units <- as.integer(units)
    locks$locked_in <- setdiff(locks$locked_in, units)
    locks$locked_out <- setdiff(locks$locked_out, units)
    if (identical(how, "in")) locks$locked_in <- c(locks$locked_in, units)
    if (identical(how, "out")) {
      locks$locked_out <- c(locks$locked_out, units)
    }
  }
  args <- shiny::reactive(list(
    locked_in = if (length(locks$locked_in) > 0L) sort(locks$locked_in),
    locked_out = if (length(locks$locked_out) > 0L) sort(locks$locked_out)
  ))
  list(args = args, lock = lock)
}
