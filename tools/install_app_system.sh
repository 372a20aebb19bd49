#!/bin/sh
# Chromium, the headless browser the app's tests drive: installed from
# Debian when missing and run as root; otherwise nothing is done and
# nothing said (the browser tests then fail and say what is missing).
[ "$(id -u)" = 0 ] || exit 0
command -v apt-get >/dev/null 2>&1 || exit 0
command -v chromium >/dev/null 2>&1 && exit 0
apt-get update -qq >/dev/null 2>&1 || true
echo "Installing from Debian: chromium"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends chromium >/dev/null 2>&1 ||
  echo "Could not install chromium (the app's browser tests need it)." >&2
exit 0
