#' @keywords internal
#' @useDynLib Quorvel, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
