#!/bin/sh
# Runs the cloud test programs given as arguments (one per argument, words
# split) with the cloud double keeping a journal of every token, refresh
# token, verifier and cookie it issued or received, captures everything they
# print, and fails when any of those secrets appears in that output.
set -eu
root="${ZOZ_TEST_ROOT:-${TMPDIR:-/tmp}}"
mkdir -p "$root"
scratch=$(mktemp -d "$root/secrets.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export ZOZ_CLOUD_DOUBLE_SECRETS="$scratch/journal"
: > "$ZOZ_CLOUD_DOUBLE_SECRETS"
log="$scratch/output.log"
for command in "$@"; do
  # shellcheck disable=SC2086
  $command >> "$log" 2>&1 || { echo "check_no_secrets: '$command' failed"; tail -n 40 "$log"; exit 1; }
done
secrets=$(grep -c . "$ZOZ_CLOUD_DOUBLE_SECRETS" || true)
if [ "$secrets" -lt 10 ]; then
  echo "check_no_secrets: only $secrets secrets were journalled; the runs did not exercise the double"
  exit 1
fi
if grep -F -f "$ZOZ_CLOUD_DOUBLE_SECRETS" "$log" > "$scratch/leaks"; then
  echo "check_no_secrets: secrets appear in the output of the test run:"
  # Show where, never what.
  grep -n -F -f "$ZOZ_CLOUD_DOUBLE_SECRETS" "$log" | cut -d: -f1 | head -n 20 | sed 's/^/  line /'
  exit 1
fi
if grep -q "qelsecret-" "$log"; then
  echo "check_no_secrets: a token of the double appears in the output"
  exit 1
fi
echo "check_no_secrets: $secrets secrets, none in $(wc -l < "$log") lines of output"
