# Suggested packages are needed only by some functions: each asks for its
# own, and a planner without it is told how to install it.

# Refuses the call when `package` is not installed; `what` names what needs
# it ("atom_grid()").
need_package <- function(package, what) {
  if (!requireNamespace(package, quietly = TRUE)) {
    input_error(what, " needs the package ", package, ": install it with ",
                "install.packages(\"", package, "\") or, on Debian, ",
                "apt-get install r-cran-", package, ".")
  }
}
