# Pieces of text the package's messages and printed summaries share, so that
# a value, a list or a figure reads the same in every message.

# Describes an R value's type for messages: its class, or NULL.
describe_value <- function(x) {
  if (is.null(x)) "NULL" else paste(class(x), collapse = "/")
}

# The first `n` of `x`, comma-separated, with ", ..." when there are more.
first_few <- function(x, n = 5L) {
  paste0(paste(x[seq_len(min(n, length(x)))], collapse = ", "),
         if (length(x) > n) ", ..." else "")
}

# A count for a message: 2,147,483,647 rather than 2.147484e+09.
format_count <- function(x) {
  format(x, big.mark = ",", scientific = FALSE, trim = TRUE)
}

# A share (0.125) as a percentage with three significant digits ("12.5%").
format_percent <- function(share) {
  paste0(format(signif(100 * share, 3)), "%")
}
