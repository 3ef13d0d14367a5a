#!/usr/bin/env bash
# The outcome of seeded headless races over every level: checkpoint times and
# results, one block per race. Two builds that simulate alike print the same
# text, so a speed change can be checked against the race it must not alter.
#   bench/race_outcomes.sh BINARY [MODE] [SEED] > outcomes.txt
set -euo pipefail
bin="${1:?usage: race_outcomes.sh BINARY [MODE] [SEED]}"
mode="${2:-1}"
seed="${3:-1}"
jobs="${KEL_JOBS:-$(nproc)}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
seq 0 23 | xargs -P "$jobs" -I{} sh -c \
  "'$bin' --headless --race $mode:{} --autopilot --seed $seed --data-dir '$out/d{}' 2>/dev/null \
     | grep -E '\"event\":\"(checkpoint|finish|results|timeout|lost)\"' > '$out/{}.txt' || true"
for level in $(seq 0 23); do
  echo "== mode $mode level $level seed $seed"
  cat "$out/$level.txt"
done
