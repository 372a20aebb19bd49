#!/bin/sh
# `make site`: installs the package into a temporary library and builds
# the pkgdown site into docs/ without touching the network (the site's
# url is set in _pkgdown.yml, so pkgdown has nothing to look up, and the
# development mode is fixed rather than read from a remote).
set -e
cd "$(dirname "$0")/.."
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
lib=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-site.XXXXXX")
trap 'rm -rf "$lib"' EXIT
"$R" CMD INSTALL --no-multiarch -l "$lib" . >/dev/null
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" "$RSCRIPT" -e '
  pkgdown::build_site(new_process = FALSE, install = FALSE, preview = FALSE,
                      devel = TRUE)
'
echo "Site written to $(pwd)/docs/index.html"
