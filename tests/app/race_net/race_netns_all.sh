#!/usr/bin/env bash
# The network races in namespaces, side by side, each on a LAN of its own: four
# devices to the results; the same with a client killed mid-race; the same over
# links with delay, jitter and loss. They wait on the network and on real time
# far more than they use the processor, so together they take one race's time.
#   race_netns_all.sh KELVORA POS_COMPARE OUT_DIR
set -uo pipefail
kelvora=$1 compare=$2 out=$3
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$out"
mkdir -p "$out"
scenarios=(plain kill lossy)
pids=()
for s in "${scenarios[@]}"; do
  mode=$s
  [ "$s" = plain ] && mode=""
  bash "$here/race_netns.sh" "$kelvora" "$out/$s" $mode "$compare" >"$out/$s.txt" 2>&1 &
  pids+=($!)
done
rc=0 ran=0
for k in "${!scenarios[@]}"; do
  wait "${pids[$k]}"
  code=$?
  case $code in
    0) echo "${scenarios[$k]}: PASS"; ran=$((ran + 1)) ;;
    77) echo "${scenarios[$k]}: SKIP"; grep '^SKIP' "$out/${scenarios[$k]}.txt" ;;
    *) echo "${scenarios[$k]}: FAIL ($code)"; rc=1 ;;
  esac
  # The measurements and, on a failure, what the scenario said.
  grep -v '^\(PASS\|SKIP\)' "$out/${scenarios[$k]}.txt" | tail -n 60
done
[ $rc -ne 0 ] && exit 1
[ $ran -eq 0 ] && exit 77
exit 0
