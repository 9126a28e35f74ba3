#!/usr/bin/env bash
# The scripts' clean-up: a script that sources scripts/lib.sh, sets its own
# clean-up (by on_exit, or by a trap before it) and starts a virtual display
# with xvfb_start gets both run when it ends, by its own exit status or by a
# signal, and keeps its status.
#   exit_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Case: how the script sets its clean-up, how it ends, the status it ends with.
cases=(
  "on_exit exit 3"
  "trap exit 3"
  "on_exit term 143"
)
for case in "${cases[@]}"; do
  read -r way end wanted <<<"$case"
  rm -f "$work/cleaned" "$work/xvfb" "$work/started"
  bash -s "$src" "$work" "$way" "$end" <<'SCRIPT' &
set -euo pipefail
source "$1/scripts/lib.sh"
work=$2
case $3 in
  on_exit) on_exit 'echo own >"$work/cleaned"' ;;
  trap) trap 'echo own >"$work/cleaned"' EXIT ;;
esac
xvfb_start 640x480
echo "$XVFB_PID" >"$work/xvfb"
touch "$work/started"
[ "$4" = exit ] && exit 3
sleep 30 </dev/null >/dev/null 2>&1 &
wait
SCRIPT
  pid=$!
  for _ in $(seq 100); do
    [ -e "$work/started" ] || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.1
  done
  [ -e "$work/started" ] || fail "$case: the display did not start"
  [ "$end" = term ] && kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq "$wanted" ] || fail "$case: status $status"
  [ "$(cat "$work/cleaned" 2>/dev/null)" = own ] || fail "$case: the script's own clean-up did not run"
  ! kill -0 "$(cat "$work/xvfb")" 2>/dev/null || fail "$case: Xvfb still runs"
done
echo "The script's clean-up and the display's both run, however it ends"
