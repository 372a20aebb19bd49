#!/bin/sh
# `make check`: builds the package tarball and runs
#   _R_CHECK_CRAN_INCOMING_=false R CMD check --no-manual --as-cran
# on it in a temporary directory (kept in $CHECK_DIR if set). Fails when the
# check ends with an ERROR or a WARNING; NOTEs are printed and pass.
set -e
cd "$(dirname "$0")/.."
R=${R:-R}
root=$(pwd)
dir=${CHECK_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/quorvel-check.XXXXXX")}
mkdir -p "$dir"
cd "$dir"
rm -rf Quorvel_*.tar.gz Quorvel.Rcheck
"$R" CMD build --no-manual "$root"
tarball=$(ls Quorvel_*.tar.gz)
status=0
# The check for files dated in the future compares them with this machine's
# clock (_R_CHECK_SYSTEM_CLOCK_=false) instead of asking a time server on
# the internet, which this machine cannot reach (it would only note "unable
# to verify current time").
_R_CHECK_CRAN_INCOMING_=false _R_CHECK_SYSTEM_CLOCK_=false \
  "$R" CMD check --no-manual --as-cran "$tarball" || status=$?
log=Quorvel.Rcheck/00check.log
if [ ! -f "$log" ]; then
  echo "make check: no check log (R CMD check exit status $status)" >&2
  exit 1
fi
# Every NOTE, WARNING and ERROR with its explanation, then the status line.
awk '/\.\.\. (NOTE|WARNING|ERROR)$/ { show = 1 } /^\* / && !/\.\.\. (NOTE|WARNING|ERROR)$/ { show = 0 } show' "$log"
result=$(grep '^Status:' "$log" || echo "Status: unknown")
echo "R CMD check $result ($dir/$log)"
if [ "$status" -ne 0 ] || echo "$result" | grep -Eq 'ERROR|WARNING|unknown'; then
  echo "make check: failed" >&2
  exit 1
fi
