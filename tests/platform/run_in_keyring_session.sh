#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME
# keyring of its own (a fresh home folder), so that tests reach a real
# Secret Service without touching the user's. The daemon ends with the
# session.
set -eu
root="${ZOZ_TEST_ROOT:-${TMPDIR:-/tmp}}"
mkdir -p "$root"
scratch=$(mktemp -d "$root/keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/home/.local/share"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- sh -c '
  printf %s "zoz-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring-session "$@" || status=$?
exit "$status"
