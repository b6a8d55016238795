#!/bin/sh
# check_no_secrets.sh JOURNAL_VARIABLE MARKER COMMAND...
#
# Runs the test programs given as commands (one per argument, words split)
# with a service double keeping a journal of every secret it issued or
# received (the double appends each one to the file named by the variable
# JOURNAL_VARIABLE), captures everything they print, and fails when any of
# those secrets, or the double's own MARKER text, appears in that output.
set -eu
variable="$1"
marker="$2"
shift 2
root="${ZOZ_TEST_ROOT:-${TMPDIR:-/tmp}}"
mkdir -p "$root"
scratch=$(mktemp -d "$root/secrets.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
journal="$scratch/journal"
: > "$journal"
export "$variable=$journal"
log="$scratch/output.log"
for command in "$@"; do
  # shellcheck disable=SC2086
  $command >> "$log" 2>&1 || { echo "check_no_secrets: '$command' failed"; tail -n 40 "$log"; exit 1; }
done
secrets=$(grep -c . "$journal" || true)
if [ "$secrets" -lt 10 ]; then
  echo "check_no_secrets: only $secrets secrets were journalled; the runs did not exercise the double"
  exit 1
fi
if grep -F -f "$journal" "$log" > "$scratch/leaks"; then
  echo "check_no_secrets: secrets appear in the output of the test run:"
  # Show where, never what.
  grep -n -F -f "$journal" "$log" | cut -d: -f1 | head -n 20 | sed 's/^/  line /'
  exit 1
fi
if grep -q -F "$marker" "$log"; then
  echo "check_no_secrets: a secret of the double appears in the output"
  exit 1
fi
echo "check_no_secrets: $secrets secrets, none in $(wc -l < "$log") lines of output"
