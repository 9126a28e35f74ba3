#!/usr/bin/env bash
# Runs COMMAND with TMPDIR a new empty folder DIR, and fails, naming what is
# left there, unless the command removed all it made in it (its clean-up ran,
# however its traps and those of what it sources are set).
#   tmpdir_check.sh DIR COMMAND...
set -uo pipefail
dir=$1
shift
rm -rf "$dir" && mkdir -p "$dir" || exit 1
TMPDIR=$dir "$@"
status=$?
left=$(ls -A "$dir")
if [ -n "$left" ]; then
  echo "FAIL: ${1##*/} left in TMPDIR $dir:" $left >&2
  [ $status -ne 0 ] || status=1
else
  rmdir "$dir"
fi
exit $status
