# Conditions signalled by the package carry the call of the exported
# function the user called, reduced to its name (`plan_multiscale()`), so a
# console shows "Error in plan_multiscale() : ..." however deep inside the
# package the check sits, and never a data-sized deparse of its arguments.

# The outermost call on the stack to an exported function of this package,
# or to a generic dispatching to one of its methods (`plot()`, `print()`), as
# a call without arguments; NULL when there is none (an internal helper run
# by itself, or code running in a worker process).
user_call <- function() {
  calls <- sys.calls()
  if (length(calls) == 0L) return(NULL)
  namespace <- topenv(environment(user_call))
  exports <- getNamespaceExports(namespace)
  methods <- getNamespaceInfo(namespace, "S3methods")
  for (i in seq_along(calls)) {
    name <- called_name(calls[[i]], namespace, exports)
    if (is.null(name)) next
    if (!identical(environment(sys.function(i)), namespace)) next
    if (name %in% exports) return(as.call(list(as.name(name))))
    method <- match(name, methods[, 3L])
    if (!is.na(method)) return(as.call(list(as.name(methods[method, 1L]))))
  }
  NULL
}

# The function name of a call `f(...)` or `Quorvel::f(...)`, or of an
# exported function called through `do.call(f, ...)` (whose call holds the
# function itself); NULL otherwise.
called_name <- function(call, namespace, exports) {
  head <- call[[1L]]
  if (is.name(head)) return(as.character(head))
  if (is.function(head)) {
    for (name in exports) {
      if (identical(head, get(name, envir = namespace))) return(name)
    }
    return(NULL)
  }
  if (is.call(head) && length(head) == 3L && is.name(head[[1L]]) &&
      as.character(head[[1L]]) %in% c("::", ":::") && is.name(head[[3L]])) {
    return(as.character(head[[3L]]))
  }
  NULL
}

# Signals an error of the given class with the user's call.
quorvel_stop <- function(message, class, ...) {
  stop(errorCondition(message, ..., class = class, call = user_call()))
}

# Signals a classed warning with the user's call.
quorvel_warn <- function(message, class) {
  warning(warningCondition(message, class = class, call = user_call()))
}

# Signals a classed message; a message condition's text ends with a newline.
quorvel_inform <- function(message, class) {
  message(structure(class = c(class, "message", "condition"),
                    list(message = paste0(message, "\n"), call = user_call())))
}

# Signals an input error: class "quorvel_input_error", with the call of the
# exported function the user called.
input_error <- function(...) {
  quorvel_stop(paste0(...), "quorvel_input_error")
}
