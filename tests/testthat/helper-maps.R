# Maps written to PNG files.

# The width and height of a PNG file, from its header.
png_size <- function(file) {
  bytes <- readBin(file, "raw", 24L)
  expect_identical(bytes[1:8], as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a,
                                        0x1a, 0x0a)))
  number <- function(b) sum(as.integer(b) * 256^(3:0))
  c(width = number(bytes[17:20]), height = number(bytes[21:24]))
}

# plot(object, file =) writes a PNG of the size asked for and returns the
# object invisibly, on a device of its own: the caller's stays the current
# one. `file` is checked as for a plan. Returns the file.
expect_plot_file <- function(object, width = 700) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  devices <- grDevices::dev.list()
  current <- grDevices::dev.cur()
  file <- tempfile(fileext = ".png")
  expect_identical(withVisible(plot(object, file = file, width = width)),
                   list(value = object, visible = FALSE))
  expect_identical(png_size(file)[["width"]], width)
  plot(object, file = file, width = 640, height = 480)
  expect_identical(png_size(file), c(width = 640, height = 480))
  expect_identical(grDevices::dev.list(), devices)
  expect_identical(grDevices::dev.cur(), current)
  expect_input_error(plot(object, file = "map.pdf"),
                     "file must be the path of a PNG file, ending in \".png\" (got \"map.pdf\"); for other formats, open the device and call plot(x).")
  file
}
