#!/usr/bin/env bash
# A network race of two headless processes on this machine, both driven by the
# autopilot: the host waits for one client and starts; both reach the results
# and each one's finishing order ranks both cars. The client asked for another
# level: it races the host's.
#   race_loopback.sh KELVORA OUT_DIR
set -euo pipefail
kelvora=$1
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/race_common.sh"
race_setup "$2"
port=$((30000 + RANDOM % 20000))
race_player "$out/host" Hosta
race_player "$out/client" Clio

timeout 240 "$kelvora" --headless --host --players 2 --race 3:0 --autopilot --port "$port" \
  --lan-broadcast "127.0.0.1:$((port + 1))" --seconds 200 --data-dir "$out/host" --seed 1 \
  >"$out/host.jsonl" 2>"$out/host.log" &
host=$!
timeout 240 "$kelvora" --headless --join 127.0.0.1 --race 3:2 --autopilot --port "$port" --seconds 200 \
  --data-dir "$out/client" --seed 2 >"$out/client.jsonl" 2>"$out/client.log" || fail "the client failed"
wait "$host" || fail "the host failed"

has "$out/client.jsonl" '"event":"net".*"kind":"numbered".*"level":"nivel1".*"number":1'
for f in "$out/host.jsonl" "$out/client.jsonl"; do
  has "$f" '"event":"net".*"kind":"started".*"level":"nivel1"'
  has "$f" '"event":"results"'
  ranks_all "$f" Hosta Clio
done
echo "PASS"
