#!/usr/bin/env bash
# Runs test scripts side by side and reports each: network races wait on the
# network and on real time far more than they use the processor, so together
# they take about the time of the longest one. Each run's output directory is
# OUT_DIR/NAME, given to it in place of the word @OUT@.
#   side_by_side.sh OUT_DIR NAME SCRIPT ARGS... [:: NAME SCRIPT ARGS...]...
# Fails when one fails; skipped (77) only when every one was skipped.
set -uo pipefail
out=$1
shift
rm -rf "$out"
mkdir -p "$out"
names=() pids=()
# Stopped (a time-out), each run is told to stop too, so it cleans up after itself.
trap 'kill -TERM "${pids[@]}" 2>/dev/null; wait; exit 143' TERM INT
while [ $# -gt 0 ]; do
  name=$1
  shift
  cmd=()
  while [ $# -gt 0 ] && [ "$1" != "::" ]; do
    cmd+=("${1//@OUT@/$out/$name}")
    shift
  done
  [ $# -gt 0 ] && shift
  bash "${cmd[@]}" >"$out/$name.txt" 2>&1 &
  names+=("$name")
  pids+=($!)
done
rc=0 ran=0
for k in "${!names[@]}"; do
  wait "${pids[$k]}"
  code=$?
  case $code in
    0) echo "${names[$k]}: PASS"; ran=$((ran + 1)) ;;
    77) echo "${names[$k]}: SKIP" ;;
    *) echo "${names[$k]}: FAIL ($code)"; rc=1 ;;
  esac
  # What each one measured or skipped for, and on a failure what it said.
  grep -v '^PASS$' "$out/${names[$k]}.txt" | tail -n 60
done
[ $rc -ne 0 ] && exit 1
[ $ran -eq 0 ] && exit 77
exit 0
