#!/bin/sh
# `make valgrind`: runs the memory-check subset (tools/valgrind.R) under
# valgrind with the installed package, then judges valgrind's log:
# - no invalid read or write, no use of uninitialised memory and no other
#   memory error anywhere (valgrind's error exit code);
# - no block definitely lost whose allocation stack passes through the
#   package (its library Quorvel.so or one of its sources). R keeps most of
#   its heap until exit, so "still reachable" and "possibly lost" blocks are
#   R's own and only shown.
# Installs valgrind (Debian) when it is missing. The log is kept in
# $VALGRIND_LOG (default: a temporary file, printed on failure).
set -e
cd "$(dirname "$0")/.."
R=${R:-R}
if ! command -v valgrind >/dev/null 2>&1; then
  apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >/dev/null
fi
log=${VALGRIND_LOG:-$(mktemp "${TMPDIR:-/tmp}/quorvel-valgrind.XXXXXX")}
status=0
"$R" -d "valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=none --log-file=$log" \
  --vanilla --no-echo -f tools/valgrind.R || status=$?

echo "valgrind summary ($log):"
grep -E "ERROR SUMMARY|definitely lost:|indirectly lost:|possibly lost:|still reachable:" "$log" |
  sed 's/^==[0-9]*== */  /'
# Definitely lost records whose stack passes through the package: a frame in
# its library (shown without debug information) or in one of its sources.
frames=$(cd src && ls *.cpp *.h | sed 's/[.]/[.]/g' | tr '\n' '|')
package_leaks=$(awk -v frames="Quorvel[.]so|${frames%|}" '
  /are definitely lost in loss record/ { in_record = 1; hit = 0; next }
  in_record && $0 ~ frames { hit = 1 }
  in_record && /^==[0-9]+== *$/ { if (hit) n++; in_record = 0 }
  END { print n + 0 }' "$log")
echo "  definitely lost from the package: $package_leaks loss records"
if [ "$status" -ne 0 ] || [ "$package_leaks" -ne 0 ]; then
  echo "make valgrind: FAILED (exit status $status)" >&2
  grep -E -A25 "Invalid (read|write)|uninitialised|definitely lost in loss record" "$log" | head -200 >&2 || true
  exit 1
fi
echo "make valgrind: passed"
