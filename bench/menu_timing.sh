#!/usr/bin/env bash
# How long a player waits: from launching the game to the menu's first frame, and
# from the level choice's start button to the race's first frame and to "go".
# Windowed under Xvfb (software GL), driven by key presses; medians of N runs.
# Usage: bench/menu_timing.sh [KELVORA] [RUNS]
set -uo pipefail
cd "$(dirname "$0")/.."
game="${1:-build/release/src/app/kelvora}"
runs="${2:-5}"
for tool in Xvfb xdotool; do command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }; done
work=$(mktemp -d)
display=":$((150 + RANDOM % 50))"
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY="$display"
sleep 1

field() { grep "$1" "$2" | head -n 1 | sed -E "s/.*\"$3\":([0-9.e+-]+).*/\\1/"; }
wait_for() {
  for _ in $(seq 300); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

: >"$work/boot" ; : >"$work/scene" ; : >"$work/go"
for i in $(seq "$runs"); do
  rm -rf "$work/data" && mkdir -p "$work/data"
  echo '{"result_gdpr": 1, "Player_Name": "Bench", "rate": -1}' >"$work/data/settings.json"
  ev="$work/ev$i.jsonl"
  "$game" --size 1280x720 --data-dir "$work/data" --events "$ev" >/dev/null 2>&1 &
  pid=$!
  wait_for '"scene_frame","name":"menu"' "$ev" || { echo "run $i: no menu"; kill $pid; continue; }
  field '"scene_frame","name":"menu"' "$ev" wall >>"$work/boot"
  wait_for '"event":"menu","panel":0' "$ev"; sleep 1.3
  key() { xdotool key --delay 250 "$@"; }
  key Tab Return; wait_for '"panel":1' "$ev"; sleep 1.3
  key Return; wait_for '"panel":2' "$ev"; sleep 2
  key Tab Tab Return; wait_for '"panel":3' "$ev"; sleep 1.5
  key Tab Tab Return
  if wait_for '"event":"race_start"' "$ev"; then
    s=$(field '"event":"start_race"' "$ev" t)
    f=$(grep '"scene_frame"' "$ev" | grep -E 'c1noche9|c1dia1' | head -n 1 | sed -E 's/.*"t":([0-9.e+-]+).*/\1/')
    g=$(field '"event":"race_start"' "$ev" t)
    awk -v a="$s" -v b="$f" 'BEGIN{print b - a}' >>"$work/scene"
    awk -v a="$s" -v b="$g" 'BEGIN{print b - a}' >>"$work/go"
  else
    echo "run $i: no race"
  fi
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
done
printf 'launch → menu first frame:        %.2f s (median of %d)\n' "$(median <"$work/boot")" "$(wc -l <"$work/boot")"
printf 'start button → race first frame:  %.2f s (1 s menu fade and 1 s loading screen included)\n' "$(median <"$work/scene")"
printf 'start button → "go":              %.2f s (the race'"'"'s own 2 s intro and 3-2-1 included)\n' "$(median <"$work/go")"
