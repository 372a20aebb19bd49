# A workshop's session in one file: the inputs in use (with the targets
# typed), the decisions (locks, budget, penalty, the areas uploaded) and
# the kept plans, saved as plain values and opened again, here or in
# another R session.

# What marks a file as a session of the app, and the version of its form.
app_session_format <- "quorvel_app_session"
app_session_version <- 1L

app_session_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::tagList(
    shiny::h4("Session"),
    shiny::p(class = "quorvel-note",
             "The inputs, targets, decisions and kept plans, in one file to open again later."),
    shiny::downloadButton(ns("save"), "Save session"),
    shiny::fileInput(ns("open"), "Open session", accept = ".rds"),
    shiny::uiOutput(ns("result"))
  )
}

# The state of the page as plain values: no terra object, closure or
# environment, so that readRDS() gives it back in any R session. The
# targets typed in the page are kept as the inputs' own, with the line
# that set them, so that the inputs reopened plan as they did.
app_session_state <- function(inputs, decisions, kept, areas = list()) {
  given <- inputs()
  x <- decisions$x()
  if (!is.null(x)) {
    given$x <- x
    given$code <- c(given$code, decisions$code())
  }
  args <- decisions$args()
  list(format = app_session_format, version = app_session_version,
       saved = format(Sys.time(), "%Y-%m-%d %H:%M:%S"),
       inputs = given,
       decisions = list(locked_in = args$locked_in,
                        locked_out = args$locked_out,
                        budget = args$budget, penalty = args$penalty,
                        areas = areas),
       kept = kept())
}

# The session saved in `file`, checked before anything in the page is
# replaced: an error names what is wrong in the planner's words.
app_read_session <- function(file, name) {
  state <- tryCatch(readRDS(file), error = function(e) NULL)
  if (!is.list(state) || !identical(state$format, app_session_format)) {
    input_error("\"", name, "\" is not a session saved by this app (Save ",
                "session writes one).")
  }
  if (!identical(state$version, app_session_version)) {
    input_error("\"", name, "\" was saved by another version of the app.")
  }
  app_given_inputs(state$inputs$x)
  state
}

# Sets an input of the page to a value it is given back: the budget of
# the targets panel (`session` is that panel's).
app_session_update <- function(session, id, value) {
  shiny::updateNumericInput(session, id, value = value)
}

# `inputs` is the inputs panel's reactive value, `decisions` the targets
# panel's, `kept` the compare panel's reactive value, `targets` the
# session of the targets panel (whose budget is set back) and
# `areas` the uploaded areas' reactive value (a list by decision), when
# they are part of the page.
app_session_server <- function(id, inputs, decisions, kept, targets,
                               areas = NULL) {
  shiny::moduleServer(id, function(input, output, session) {
    problem <- shiny::reactiveVal(NULL)
    opened <- shiny::reactiveVal(NULL)
    pending <- shiny::reactiveVal(NULL)

    output$save <- shiny::downloadHandler(
      "quorvel-session.rds", function(file) {
        saveRDS(app_session_state(inputs, decisions, kept,
                                  if (!is.null(areas)) areas()), file)
      })

    shiny::observeEvent(input$open, {
      upload <- input$open
      state <- tryCatch(app_read_session(upload$datapath, upload$name),
                        error = function(e) app_message(e))
      if (is.character(state)) {
        problem(state)
        opened(NULL)
        return()
      }
      problem(NULL)
      opened(sprintf("Opened the session saved on %s: %d kept plan%s.",
                     state$saved, length(state$kept),
                     if (length(state$kept) == 1L) "" else "s"))
      inputs(state$inputs)
      pending(state)
    })

    # New inputs free the locks and drop the plan made last, in the
    # panels' own observers: the session's decisions are set after them.
    shiny::observe({
      state <- pending()
      shiny::req(state)
      shiny::isolate({
        saved <- state$decisions
        now <- decisions$args()
        decisions$lock(c(now$locked_in, now$locked_out), "free")
        if (length(saved$locked_in) > 0L) decisions$lock(saved$locked_in, "in")
        if (length(saved$locked_out) > 0L) {
          decisions$lock(saved$locked_out, "out")
        }
        app_session_update(targets, "budget",
                           if (is.null(saved$budget)) NA else saved$budget)
        decisions$set_penalty(if (is.null(saved$penalty)) 0 else
          saved$penalty)
        if (!is.null(areas)) areas(saved$areas)
        kept(state$kept)
        pending(NULL)
      })
    }, priority = -10)

    output$result <- shiny::renderUI({
      if (!is.null(problem())) return(app_error_text(problem()))
      app_note_text(opened())
    })
  })
}
