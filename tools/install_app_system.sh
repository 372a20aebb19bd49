#!/bin/sh
# The Debian programs the checks drive, installed when missing and run as
# root; otherwise nothing is done and nothing said (what needs them then
# fails and says what is missing):
# - chromium, the headless browser the app's tests drive;
# - pandoc, which rmarkdown needs to build the vignettes;
# - qpdf, without which R CMD check --as-cran warns that it cannot check
#   the sizes of the built vignettes' files.
[ "$(id -u)" = 0 ] || exit 0
command -v apt-get >/dev/null 2>&1 || exit 0
updated=""
install_missing() {  # program, Debian package, what needs it
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ -z "$updated" ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    updated=yes
  fi
  echo "Installing from Debian: $2"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$2" >/dev/null 2>&1 ||
    echo "Could not install $2 ($3 need it)." >&2
}
install_missing chromium chromium "the app's browser tests"
install_missing pandoc pandoc "the vignettes"
install_missing qpdf qpdf "R CMD check's checks of the vignettes"
exit 0
