#!/usr/bin/env bash
# The host's frame time in a LAN race of four: a headless host and three
# headless clients over 127.0.0.1, all driven by the autopilot to the results.
# From the host's "netstats" events while the cars race (from "go" to its
# results): the frame's work time (mean of the per-second means, worst second's
# mean, worst frame; the wait for the next frame left out) and the bytes a
# second per client on the wire (ENet's headers and acknowledgements included).
# Pin it to free cores: taskset -c 9-11 bench/net_bench_race.sh BIN
#   bench/net_bench_race.sh BINARY [LEVEL]
set -euo pipefail
bin="${1:?usage: net_bench_race.sh BINARY [LEVEL]}"
level="${2:-0}"
out="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$out"' EXIT
port=$((30000 + RANDOM % 20000))
for i in 0 1 2 3; do
  mkdir -p "$out/d$i"
  printf '{"Player_Name": "P%s", "rate": -1, "sound_fx": 0, "musica": 0}\n' "$i" >"$out/d$i/settings.json"
done
"$bin" --headless --host --players 4 --race "3:$level" --autopilot --port "$port" --events-net \
  --lan-broadcast "127.0.0.1:$((port + 1))" --seconds 200 --data-dir "$out/d0" --seed 1 >"$out/host.jsonl" 2>/dev/null &
pids+=($!)
for i in 1 2 3; do
  "$bin" --headless --join 127.0.0.1 --race "3:$level" --autopilot --port "$port" --seconds 200 \
    --data-dir "$out/d$i" --seed $((i + 1)) >"$out/c$i.jsonl" 2>/dev/null &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
pids=()

# The per-second lines between "go" and the host's results.
summary() {
  awk '
    /"event":"race_start"/ { racing = 1; next }
    /"event":"results"/ { racing = 0 }
    racing && /"event":"netstats"/ {
      match($0, /"frame_ms_mean":[0-9.]+/); m = substr($0, RSTART + 16, RLENGTH - 16) + 0
      match($0, /"frame_ms_max":[0-9.]+/); x = substr($0, RSTART + 15, RLENGTH - 15) + 0
      match($0, /"bytes_per_s_per_peer":[0-9.]+/); b = substr($0, RSTART + 23, RLENGTH - 23) + 0
      match($0, /"peers":[0-9]+/); p = substr($0, RSTART + 8, RLENGTH - 8) + 0
      n++; sm += m; sb += b; if (m > wm) wm = m; if (x > wx) wx = x; if (p > pp) pp = p
    }
    END {
      if (n == 0) { print "no netstats while racing"; exit 1 }
      printf "%d s racing with %d clients: frame %.3f ms mean, worst second %.3f ms, worst frame %.3f ms; %.0f bytes/s per client\n", n, pp, sm / n, wm, wx, sb / n
    }' "$1"
}
echo "host, level $level, three clients: $(summary "$out/host.jsonl")"
grep -o '"frame_ms":[0-9.]*' "$out/host.jsonl" | sed 's/^/host whole run (perf line): /'
