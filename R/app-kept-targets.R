# The targets across the kept plans (and the existing reserves, when
# given): one row per feature, one column per plan, each cell the share of
# the feature's total the plan holds and whether it meets the target.

# `plans` are plans as the panels keep them (with a `label`).
app_kept_targets_table <- function(plans) {
  features <- plans[[1L]]$plan$inputs$features
  table <- data.frame(feature = features$name, stringsAsFactors = FALSE)
  for (made in plans) {
    f <- made$plan$features
    total <- made$plan$inputs$features$total[f$feature]
    held <- ifelse(total > 0, sprintf("%.1f%%", 100 * f$held / total), "NA")
    table[[sub(":.*", "", made$label)]] <-
      paste(held, ifelse(f$met, "met", "short"))
  }
  table
}

app_kept_targets_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(shiny::column(
    7,
    shiny::h4("Targets across the kept plans"),
    shiny::p(class = "quorvel-note",
             "The share of each feature's total each plan holds, and whether it meets the target."),
    shiny::div(style = "overflow-x: auto;", shiny::tableOutput(ns("table")))
  ))
}

# `kept` is the compare panel's kept plans, `existing` the existing
# reserves' evaluated plan (NULL when none).
app_kept_targets_server <- function(id, kept, existing) {
  shiny::moduleServer(id, function(input, output, session) {
    output$table <- shiny::renderTable({
      plans <- c(kept(), if (!is.null(existing())) list(existing()))
      shiny::req(length(plans) > 0L)
      app_kept_targets_table(plans)
    })
  })
}
