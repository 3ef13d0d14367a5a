#!/usr/bin/env bash
# How long the game takes to show something: from launch to the menu's first
# frame, and from launch to the first frame of a race started with --race 1:0.
# Windowed under Xvfb (software GL); medians of RUNS runs each.
# Usage: bench/race_bench_startup.sh [KELVORA] [RUNS]
set -uo pipefail
cd "$(dirname "$0")/.."
game="${1:-build/release/src/app/kelvora}"
runs="${2:-5}"
command -v xvfb-run >/dev/null || { echo "needs xvfb-run"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print "nan"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# The wall time of the first frame of a scene whose name matches $2, in event file $1.
first_frame() { grep '"scene_frame"' "$1" | grep -E "\"name\":\"$2\"" | head -n 1 | sed -E 's/.*"wall":([0-9.e+-]+).*/\1/'; }

run() {  # run NAME SCENE-PATTERN ARGS...
  local name=$1 pattern=$2; shift 2
  : >"$work/$name"
  for i in $(seq "$runs"); do
    rm -rf "$work/data" && mkdir -p "$work/data"
    echo '{"result_gdpr": 1, "Player_Name": "Bench", "rate": -1}' >"$work/data/settings.json"
    ev="$work/$name$i.jsonl"
    xvfb-run -a -s "-screen 0 1280x720x24" "$game" --windowed --size 1280x720 --data-dir "$work/data" \
      --events "$ev" --seed 1 "$@" >/dev/null 2>&1
    w=$(first_frame "$ev" "$pattern")
    [ -n "$w" ] && echo "$w" >>"$work/$name" || echo "$name run $i: no frame of $pattern"
  done
  printf '%-34s %.2f s (median of %d)\n' "$name" "$(median <"$work/$name")" "$(wc -l <"$work/$name")"
}

run "launch -> menu first frame" "menu" --seconds 3
run "launch -> race first frame (1:0)" "c1(dia|noche)[0-9]*" --race 1:0 --seconds 3
