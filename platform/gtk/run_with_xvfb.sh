#!/usr/bin/env bash
# Runs a test of the GTK desktop on a private X display (Xvfb) and, where
# dbus-run-session exists, on a private session bus, with a temporary home
# so that nothing of the user's own settings is read or written. Without
# xvfb-run the test is skipped (exit code 77).
set -euo pipefail

if ! command -v xvfb-run >/dev/null; then
  echo "SKIPPED: xvfb-run is not installed (Debian package xvfb); the GTK tests need a display"
  exit 77
fi

test_binary=$1
shots=$2
mkdir -p "$shots"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
  DRUX_SCREENSHOT_DIR="$shots" NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The desktop's libraries keep some memory for good; the leak check looks
# at ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan_suppressions.txt"

if command -v dbus-run-session >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$test_binary"
fi
exec xvfb-run -a -s "-screen 0 1280x800x24" "$test_binary"
