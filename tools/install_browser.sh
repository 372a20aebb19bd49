#!/bin/sh
# Installs Debian's chromium, the headless browser the app's tests drive,
# when it is missing and this is Debian run as root; otherwise says nothing
# and leaves it to the machine's owner (the tests then fail and say so).
command -v chromium >/dev/null 2>&1 && exit 0
[ "$(id -u)" = 0 ] || exit 0
command -v apt-get >/dev/null 2>&1 || exit 0
apt-cache show chromium >/dev/null 2>&1 || apt-get update -qq >/dev/null 2>&1 || true
apt-cache show chromium >/dev/null 2>&1 || exit 0
echo "Installing from Debian: chromium"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends chromium >/dev/null 2>&1 ||
  echo "chromium could not be installed: the app's browser tests will fail." >&2
exit 0
