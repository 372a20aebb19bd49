# A plan's report: one HTML page with nothing outside it (the map is an
# inline PNG), to mail or print on one or two sheets: the map, the
# figures, the targets, the decisions and the R script of the plan.

# The report's look on screen and on paper: A4 with narrow margins, small
# type, and no table or map cut across two sheets.
app_report_css <- "
body { font-family: system-ui, -apple-system, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif;
       font-size: 10pt; margin: 16px auto; max-width: 1000px; color: #222; }
h1 { font-size: 15pt; margin: 0 0 4px 0; }
h2 { font-size: 11pt; margin: 10px 0 4px 0; }
.quorvel-top { display: flex; gap: 16px; align-items: flex-start; }
.quorvel-top img { width: 62%; height: auto; }
table { border-collapse: collapse; }
td, th { padding: 1px 8px 1px 0; text-align: left; vertical-align: top; }
th { border-bottom: 1px solid #999; }
pre { font-size: 7.5pt; white-space: pre-wrap; background: #f6f6f6; padding: 6px; }
.quorvel-note { color: #555; }
@page { size: A4; margin: 10mm; }
@media print {
  body { margin: 0; max-width: none; font-size: 9pt; }
  .quorvel-top img { max-height: 120mm; width: auto; max-width: 62%; }
  table, img, h2 { page-break-inside: avoid; break-inside: avoid; }
  h2 { page-break-after: avoid; break-after: avoid; }
}
"

# Bytes as base64 text, for a data URI.
app_base64 <- function(bytes) {
  alphabet <- c(LETTERS, letters, 0:9, "+", "/")
  pad <- (3L - length(bytes) %% 3L) %% 3L
  values <- matrix(as.integer(c(bytes, as.raw(rep(0L, pad)))), nrow = 3L)
  triple <- values[1L, ] * 65536 + values[2L, ] * 256 + values[3L, ]
  sextets <- rbind(triple %/% 262144, (triple %/% 4096) %% 64,
                   (triple %/% 64) %% 64, triple %% 64)
  chars <- alphabet[as.vector(sextets) + 1L]
  if (pad > 0L) chars[length(chars) - seq_len(pad) + 1L] <- "="
  paste(chars, collapse = "")
}

# The plan's map, drawn by plot(), as an inline image.
app_report_map <- function(plan) {
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file), add = TRUE)
  plot(plan, file = file, width = 1100)
  bytes <- readBin(file, "raw", file.size(file))
  shiny::tags$img(src = paste0("data:image/png;base64,", app_base64(bytes)),
                  alt = "The plan's map")
}

# Each feature's target and the amount held, also as a share of its total
# on the landscape.
app_report_targets <- function(plan) {
  f <- plan$features
  total <- plan$inputs$features$total[f$feature]
  data.frame(feature = f$name, total = total, target = f$target,
             held = f$held,
             "held (% of total)" = ifelse(total > 0, sprintf("%.1f%%", 100 * f$held /
                                                      total), "NA"),
             met = ifelse(f$met, "yes", "no"), shortfall = f$shortfall,
             stringsAsFactors = FALSE, check.names = FALSE)
}

# The decisions the plan was made with, as the plan records them.
app_report_decisions <- function(plan) {
  d <- plan$decisions
  unit_scale <- unit_scales(plan$inputs)
  units <- function(u) {
    if (length(u) == 0L) return("none")
    paste0(u, " (", unit_scale[u], ")", collapse = ", ")
  }
  atoms <- function(a) {
    if (length(a) == 0L) "none" else sprintf("%d atoms", length(a))
  }
  data.frame(
    decision = c("units locked in", "units locked out", "protected",
                 "excluded", "budget", "penalty per unit of boundary"),
    value = c(units(d$locked_in), units(d$locked_out), atoms(d$protected),
              atoms(d$excluded),
              if (is.null(d$budget)) "none" else app_number(d$budget),
              app_number(d$penalty)),
    stringsAsFactors = FALSE
  )
}

# A table of the report, each cell's text as the page shows it.
app_report_table <- function(table, id) {
  table <- app_shown_table(table)
  shiny::tags$table(
    id = id,
    shiny::tags$thead(shiny::tags$tr(lapply(names(table), shiny::tags$th))),
    shiny::tags$tbody(lapply(seq_len(nrow(table)), function(k) {
      shiny::tags$tr(lapply(table[k, ], function(v) {
        shiny::tags$td(as.character(v))
      }))
    })))
}

# The report of a plan as the panels keep it (`made`), as the lines of an
# HTML page.
app_report_html <- function(made, solver) {
  plan <- made$plan
  figures <- app_figures_table(plan)
  body <- shiny::tags$body(
    shiny::tags$h1(made$label),
    shiny::p(class = "quorvel-note",
             sprintf("Made in quorvel_app() on %s.", format(Sys.Date()))),
    shiny::div(
      class = "quorvel-top",
      app_report_map(plan),
      shiny::div(
        shiny::h2("Figures"),
        shiny::tags$table(id = "figures", shiny::tags$tbody(
          lapply(seq_len(nrow(figures)), function(k) {
            shiny::tags$tr(shiny::tags$td(figures$figure[k]),
                           shiny::tags$td(figures$value[k]))
          }))),
        shiny::h2("Decisions"),
        app_report_table(app_report_decisions(plan), "decisions"))),
    shiny::h2("Targets"),
    app_report_table(app_report_targets(plan), "targets"),
    shiny::h2("The R script that makes this plan again"),
    shiny::tags$pre(paste(app_script(made, solver), collapse = "\n"))
  )
  # The head is written out: htmltools would lift a head tag out of the
  # page it renders.
  c("<!DOCTYPE html>", "<html>", "<head>", "<meta charset=\"utf-8\"/>",
    as.character(shiny::tags$title(made$label)),
    as.character(shiny::tags$style(shiny::HTML(app_report_css))), "</head>",
    as.character(body), "</html>")
}

app_write_report <- function(made, solver, file) {
  writeLines(app_report_html(made, solver), file, useBytes = TRUE)
}
