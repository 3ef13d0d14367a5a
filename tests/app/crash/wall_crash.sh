#!/usr/bin/env bash
# A free drive whose car a scripted driver throws at the city's walls at full
# speed until it burns: the damage events must go smoking, burning, exploded
# and whole again 5.1 s later, and the car must then drive off under its own power.
# Usage: wall_crash.sh KELVORA DRIVE_SCRIPT WORKDIR
set -uo pipefail
game="$1" script="$2" work="$3"
rm -rf "$work" && mkdir -p "$work/data"
events="$work/events.jsonl"
"$game" --headless --race 0:0 --seed 1 --day --data-dir "$work/data" --drive-script "$script" \
  --seconds 200 >"$events" 2>"$work/stderr.log"
code=$?
[ "$code" -eq 0 ] || { echo "kelvora exited with $code"; tail -5 "$work/stderr.log"; exit 1; }

# "t" and a field of each line of one event, in order.
field() { # event name, field name
  grep "\"event\":\"$1\"" "$events" | sed -n "s/.*\"$2\":\\([^,}]*\\).*\"t\":\\([0-9.]*\\).*/\\2 \\1/p;
                                                s/.*\"t\":\\([0-9.]*\\).*\"$2\":\\([^,}]*\\).*/\\1 \\2/p"
}
states=$(field damage state)
echo "damage events:"; echo "$states"
order=$(echo "$states" | awk '{gsub(/"/, "", $2); printf "%s ", $2}')
case "$order" in
  "smoking burning exploded whole "*) ;;
  *) echo "FAIL: damage states went '$order', not smoking, burning, exploded, whole"; exit 1 ;;
esac
t_burning=$(echo "$states" | awk '$2 == "\"burning\"" {print $1; exit}')
t_exploded=$(echo "$states" | awk '$2 == "\"exploded\"" {print $1; exit}')
t_whole=$(echo "$states" | awk '$2 == "\"whole\"" {print $1; exit}')
awk -v b="$t_burning" -v e="$t_exploded" -v w="$t_whole" 'BEGIN {
  if (e - b < 14.35 || e - b > 14.45) { printf "FAIL: exploded %.2f s after it began burning, not 14.4\n", e - b; exit 1 }
  if (w - e < 5.05 || w - e > 5.15) { printf "FAIL: whole again %.2f s after the explosion, not 5.1\n", w - e; exit 1 }
}' || exit 1
grep -q '"event":"explosion"' "$events" || { echo "FAIL: no explosion event"; exit 1; }
# Driving again: a later step of the script finds the car moving.
speed=$(field drive_step speed | awk -v w="$t_whole" '$1 > w && $2 > m {m = $2} END {print m + 0}')
awk -v s="$speed" 'BEGIN { exit !(s > 8) }' || { echo "FAIL: after the recovery the car reached only $speed m/s"; exit 1; }
echo "burning at $t_burning s, exploded at $t_exploded s, whole at $t_whole s, then driving at $speed m/s"
