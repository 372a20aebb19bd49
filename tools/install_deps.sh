#!/bin/sh
# Installs the R packages named on the command line that are not installed
# yet: Debian's prebuilt r-cran-* packages when running as root on Debian,
# CRAN for whatever is still missing afterwards. Unattended; safe to rerun.
set -e
missing() {
  Rscript --vanilla -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])' "$@"
}
need=$(missing "$@")
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  apt-get update -qq >/dev/null 2>&1 || true
  # Only the packages Debian has: one unknown name would make apt refuse
  # the whole list (Debian has no r-cran-highs, for one).
  debs=""
  for p in $need; do
    deb="r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"
    if apt-cache show "$deb" >/dev/null 2>&1; then debs="$debs $deb"; fi
  done
  if [ -n "$debs" ]; then
    echo "Installing from Debian:$debs"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $debs >/dev/null 2>&1 ||
      echo "Some Debian packages could not be installed; trying CRAN."
  fi
  need=$(missing $need)
fi
[ -z "$need" ] && exit 0
echo "Installing from CRAN: $need"
# Packages that compile a library of their own (highs builds HiGHS with
# cmake and make) use both cores.
export MAKEFLAGS="${MAKEFLAGS:--j$(nproc 2>/dev/null || echo 2)}"
Rscript --vanilla -e 'install.packages(commandArgs(TRUE), repos = "https://cloud.r-project.org")' $need
need=$(missing $need)
if [ -n "$need" ]; then
  echo "Could not install: $need" >&2
  exit 1
fi
