#!/usr/bin/env bash
# Runs a test command on a private session bus with a keyring of its own
# (gnome-keyring, unlocked with a throwaway password in a temporary home), so
# that the Secret Service tests never touch the user's own keyring. Without
# dbus-run-session or gnome-keyring-daemon the command runs as it is and its
# Secret Service tests skip themselves.
set -euo pipefail

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  exec "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Inside the private bus: start the keyring (it makes and unlocks a login
# keyring from the password on its input), then run the tests against it.
# The keyring leaves when its bus goes away at the end of the session.
dbus-run-session -- bash -c '
  printf "drux-test" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1
  DRUX_TEST_KEYRING=1 "$@"
' keyring "$@"
