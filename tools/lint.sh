#!/bin/sh
# `make lint`: static checks of the package's C++ sources in src/, and of
# the shape of its R code (tools/lint-r.R).
# - cppcheck on every source, RcppExports.cpp included (its generated
#   END_RCPP after a return is the one finding suppressed). It runs twice:
#   over all preprocessor configurations, and over Linux's, where the
#   huge-page advice in huge_pages.cpp is compiled.
# - clang-tidy with the committed .clang-tidy on every source except the
#   generated RcppExports.cpp, with R's and Rcpp's headers as system headers.
# Any finding fails. Installs cppcheck and clang-tidy (Debian) if missing.
set -e
cd "$(dirname "$0")/.."
missing=""
command -v cppcheck >/dev/null 2>&1 || missing="$missing cppcheck"
command -v clang-tidy >/dev/null 2>&1 || missing="$missing clang-tidy"
if [ -n "$missing" ]; then
  apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi

status=0
echo "cppcheck $(cppcheck --version | sed 's/Cppcheck //')"
for config in "--force" "-D__linux__ -DMADV_HUGEPAGE=14"; do
  # shellcheck disable=SC2086
  cppcheck $config --std=c++17 --language=c++ --quiet --error-exitcode=1 \
    --enable=warning,style,performance,portability --inline-suppr \
    --suppress=missingIncludeSystem \
    --suppress=unreachableCode:src/RcppExports.cpp \
    --template='{file}:{line}: {severity} ({id}): {message}' \
    -Isrc src/*.cpp || status=1
done

r_include=$(Rscript --vanilla -e 'cat(R.home("include"))')
rcpp_include=$(Rscript --vanilla -e 'cat(system.file("include", package = "Rcpp"))')
echo "$(clang-tidy --version | grep -i 'version' | head -1 | sed 's/^ *//')"
# One file per process, two at a time; a file with findings makes its
# clang-tidy exit non-zero (WarningsAsErrors), which xargs passes on.
ls src/*.cpp | grep -v 'RcppExports\.cpp$' |
  xargs -P 2 -I{} clang-tidy --quiet {} -- -std=c++17 -DSTRICT_R_HEADERS \
    -Isrc -isystem "$r_include" -isystem "$rcpp_include" 2>/dev/null ||
  status=1

Rscript --vanilla tools/lint-r.R || status=1

if [ "$status" -ne 0 ]; then
  echo "make lint: findings above" >&2
  exit 1
fi
echo "make lint: no findings"
