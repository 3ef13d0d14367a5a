#!/usr/bin/env bash
# A LAN game of two headless processes on this machine: a host that waits for
# one client and starts, and a client that joins it by address. Both must reach
# the start and load the race. Discovery datagrams go to 127.0.0.1 only.
#   lobby_loopback.sh KELVORA OUT_DIR
set -euo pipefail
kelvora=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
port=$((30000 + RANDOM % 20000))

fail() {
  echo "FAIL: $*" >&2
  for f in "$out"/*.jsonl "$out"/*.log; do echo "--- $f" >&2; tail -n 30 "$f" >&2; done
  exit 1
}
has() { grep -q -- "$2" "$1" || fail "$1: no line matching '$2'"; }

timeout 90 "$kelvora" --headless --host --players 2 --race 3:0 --port "$port" \
  --lan-broadcast "127.0.0.1:$((port + 1))" --seconds 12 --data-dir "$out/host" --seed 1 \
  >"$out/host.jsonl" 2>"$out/host.log" &
host=$!
timeout 90 "$kelvora" --headless --join 127.0.0.1 --race 3:0 --port "$port" --seconds 10 \
  --data-dir "$out/client" --seed 2 >"$out/client.jsonl" 2>"$out/client.log" || fail "the client failed"
wait "$host" || fail "the host failed"

has "$out/host.jsonl" '"event":"net".*"kind":"joined".*"player":1.*"players":1'
has "$out/client.jsonl" '"event":"net".*"kind":"joined".*"names":\["Guest","Guest"\]'
for f in "$out/host.jsonl" "$out/client.jsonl"; do
  has "$f" '"event":"net".*"kind":"started"'
  has "$f" '"event":"scene","name":"trapo"'
done
echo "PASS"
