#' The scale of each planning unit
#'
#' Each unit's scale as a label: the name of its layer for inputs made by
#' [spatial_multiscale_inputs()] (`"block"` for blocks of cells), its
#' block size (`"2 x 2 atoms"`) for [simulate_multiscale_landscape()], its
#' scale number for [simulate_irregular_landscape()], and `"units"` for
#' inputs that tell no scale. Counting a plan's chosen units per scale is
#' then `table(unit_scales(x)[plan$selected_units])`.
#'
#' @param x Planning inputs, such as [multiscale_inputs()] makes.
#' @return A character vector with one label per unit, in unit order.
#' @export
#' @examples
#' x <- simulate_multiscale_landscape(nrow = 6, ncol = 6, seed = 1)
#' table(unit_scales(x))
unit_scales <- function(x) {
  if (!is.list(x) || (!is.data.frame(x$units) && !is.list(x$problem))) {
    input_error("x must be planning inputs, such as multiscale_inputs() ",
                "makes (got ", describe_value(x), ").")
  }
  unit_scale_labels(x)
}
