#!/bin/sh
# Installs the R packages named on the command line that are not installed
# yet: Debian's prebuilt r-cran-* packages when running as root on Debian,
# CRAN for whatever is still missing afterwards. Unattended; safe to rerun.
set -e
CRAN=https://cloud.r-project.org
export CRAN
missing() {
  Rscript --vanilla -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])' "$@"
}
# The packages named and every package they need to install (Depends,
# Imports, LinkingTo, recursively, by CRAN's index) that are not installed.
# Falls back to the names alone when the index cannot be read.
needed_closure() {
  Rscript --vanilla -e '
    p <- commandArgs(TRUE)
    db <- tryCatch(utils::available.packages(repos = Sys.getenv("CRAN")),
                   error = function(e) NULL)
    if (!is.null(db)) {
      deps <- tools::package_dependencies(
        intersect(p, rownames(db)), db = db,
        which = c("Depends", "Imports", "LinkingTo"), recursive = TRUE)
      p <- unique(c(p, unlist(deps, use.names = FALSE)))
    }
    base <- rownames(utils::installed.packages(priority = "base"))
    p <- setdiff(p, c(base, "R"))
    cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])
  ' "$@" 2>/dev/null || echo "$@"
}
need=$(missing "$@")
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  apt-get update -qq >/dev/null 2>&1 || true
  # Debian's build of every package in the closure, not only of those named:
  # each is one CRAN would otherwise compile, and some would pull in newer
  # versions of installed ones that do not compile here (CRAN's raster wants
  # a terra newer than Debian's, and terra from source needs GDAL's headers).
  # Only the packages Debian has: one unknown name would make apt refuse
  # the whole list (Debian has no r-cran-highs, for one).
  debs=""
  for p in $(needed_closure $need); do
    deb="r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"
    if apt-cache show "$deb" >/dev/null 2>&1; then debs="$debs $deb"; fi
  done
  if [ -n "$debs" ]; then
    echo "Installing from Debian:$debs"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $debs >/dev/null 2>&1 ||
      echo "Some Debian packages could not be installed; trying CRAN."
  fi
  need=$(missing $need)
  if [ -n "$need" ]; then
    # CRAN's sources of curl and openssl (needed by the browser-test
    # packages) compile against these headers.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      libcurl4-openssl-dev libssl-dev >/dev/null 2>&1 || true
  fi
fi
[ -z "$need" ] && exit 0
echo "Installing from CRAN: $need"
# Packages that compile a library of their own (highs builds HiGHS with
# cmake and make) use both cores.
export MAKEFLAGS="${MAKEFLAGS:--j$(nproc 2>/dev/null || echo 2)}"
Rscript --vanilla -e 'install.packages(commandArgs(TRUE), repos = Sys.getenv("CRAN"))' $need
need=$(missing $need)
if [ -n "$need" ]; then
  echo "Could not install: $need" >&2
  exit 1
fi
