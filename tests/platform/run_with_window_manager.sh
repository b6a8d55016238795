#!/bin/sh
# Runs a command on the X display of $DISPLAY with a window manager
# (openbox) beside it, so that windows can be minimised, maximised, put in
# full screen, moved and sized as on a desktop. The window manager keeps
# its files in a scratch home and ends with the command.
set -u
root="${ZOZ_TEST_ROOT:-${TMPDIR:-/tmp}}"
mkdir -p "$root"
scratch=$(mktemp -d "$root/wm.XXXXXX")
HOME="$scratch" openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
wm=$!
status=0
"$@" || status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
rm -rf "$scratch"
exit "$status"
