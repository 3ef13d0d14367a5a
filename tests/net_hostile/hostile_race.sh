#!/usr/bin/env bash
# A hostile client against a running host over 127.0.0.1 (tests/net_hostile/
# hostile_peer.cpp): it joins the lobby and sends what no game of ours sends,
# floods the host, then does it all again during the race. A real player joins
# after the lobby flood; host and player race to the results and rank only
# their two cars. The host drops and counts every bad message, applies none of
# them, and tells its frame times during the floods (printed, not judged).
#   hostile_race.sh KELVORA HOSTILE_PEER OUT_DIR
set -euo pipefail
kelvora=$1 hostile=$2
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../app/race_net/race_common.sh"
race_setup "$3"
port=$((30000 + RANDOM % 20000))
race_player "$out/host" Hosta
race_player "$out/client" Clio
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

timeout 240 "$kelvora" --headless --host --players 2 --race 3:0 --autopilot --port "$port" --events-net \
  --lan-broadcast "127.0.0.1:$((port + 1))" --seconds 200 --data-dir "$out/host" --seed 1 \
  >"$out/host.jsonl" 2>"$out/host.log" &
host=$!
pids+=($host)
for _ in $(seq 1 100); do grep -q "server on port" "$out/host.log" 2>/dev/null && break; sleep 0.1; done
timeout 200 "$hostile" 127.0.0.1 "$port" 3 10000 >"$out/hostile.txt" 2>&1 &
evil=$!
pids+=($evil)
for _ in $(seq 1 300); do grep -q "lobby done" "$out/hostile.txt" 2>/dev/null && break; sleep 0.1; done
grep -q "lobby done" "$out/hostile.txt" || fail "the hostile client did not get through the lobby"
timeout 240 "$kelvora" --headless --join 127.0.0.1 --race 3:0 --autopilot --port "$port" --seconds 200 \
  --data-dir "$out/client" --seed 2 >"$out/client.jsonl" 2>"$out/client.log" || fail "the client failed"
wait "$host" || fail "the host failed"
wait "$evil" || fail "the hostile client did not do all it meant to: $(tail -n 1 "$out/hostile.txt")"
pids=()

# Still a race of two, to the results on both.
for f in "$out/host.jsonl" "$out/client.jsonl"; do
  has "$f" '"event":"results"'
  ranks_all "$f" Hosta Clio
  [ "$(grep -c '"event":"net".*"kind":"started"' "$f")" -eq 2 ] || fail "$f: not one lobby start and one race start"
  ! grep -q '"kind":"car".*"name":"Evil"\|"kind":"car".*"number":7' "$f" || fail "$f: a car took a hostile name or number"
done
has "$out/host.log" "an arrival from player 1 that is not expected"
! grep -q 'Restarting' "$out/host.log" "$out/client.log" || fail "a hostile call restarted the race"
! grep -q '"kind":"numbered".*"number":[2-9]' "$out/host.jsonl" || fail "the host numbered a player it should not have"
# Every kind of bad message was dropped and told as an event.
for why in malformed unknown_call wrong_args not_allowed bad_template flood; do
  has "$out/host.jsonl" "\"event\":\"net\".*\"kind\":\"dropped-message\".*\"reason\":\"$why\""
done
cat "$out/hostile.txt"
# The host's frame times while each flood ran (monotonic clock, as the hostile client printed it).
for phase in lobby race; do
  read -r from to < <(sed -n "s/^$phase flood: .* from \([0-9.]*\) to \([0-9.]*\)$/\1 \2/p" "$out/hostile.txt")
  awk -v from="$from" -v to="$to" -v phase="$phase" '
    /"event":"netstats"/ {
      match($0, /"wall":[0-9.]+/); w = substr($0, RSTART + 7, RLENGTH - 7) + 0
      if (w < from || w > to + 1.05) next
      match($0, /"frame_ms_mean":[0-9.]+/); mean = substr($0, RSTART + 16, RLENGTH - 16)
      match($0, /"frame_ms_max":[0-9.]+/); worst = substr($0, RSTART + 15, RLENGTH - 15)
      match($0, /"frames":[0-9]+/); n = substr($0, RSTART + 9, RLENGTH - 9)
      match($0, /"dropped":[0-9]+/); d = substr($0, RSTART + 10, RLENGTH - 10)
      printf "host during the %s flood: %s frames in the second, work %.3f ms mean, %.3f ms worst, %s dropped\n", phase, n, mean, worst, d
    }' "$out/host.jsonl"
done
echo "PASS"
