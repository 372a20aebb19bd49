#!/bin/sh
# The Debian packages the app's R packages and tests need and R cannot
# install: the headers CRAN's curl (which chromote and shinytest2 need)
# builds against, and chromium, the headless browser the app's tests drive.
# Installed when missing on Debian run as root; otherwise nothing is done
# and nothing said (the browser tests then fail and say what is missing).
[ "$(id -u)" = 0 ] || exit 0
command -v apt-get >/dev/null 2>&1 || exit 0
need=""
command -v chromium >/dev/null 2>&1 || need="$need chromium"
dpkg -s libcurl4-openssl-dev >/dev/null 2>&1 || need="$need libcurl4-openssl-dev"
[ -z "$need" ] && exit 0
apt-get update -qq >/dev/null 2>&1 || true
echo "Installing from Debian:$need"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null 2>&1 ||
  echo "Could not install:$need (the app's browser tests need them)." >&2
exit 0
