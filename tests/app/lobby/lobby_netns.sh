#!/usr/bin/env bash
# A LAN game between two devices, each a headless kelvora in its own network
# namespace on a private bridge (tests/support/netns_lan.sh): the host
# announces itself, the client joins without an address, by what it hears.
#   lobby_netns.sh KELVORA OUT_DIR
set -euo pipefail
kelvora=$1 out=$2
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../support/netns_lan.sh"
netns_lan_require
trap netns_lan_down EXIT
rm -rf "$out"
mkdir -p "$out"

fail() {
  echo "FAIL: $*" >&2
  for f in "$out"/*; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}
has() { grep -q -- "$2" "$1" || fail "$1: no line matching '$2'"; }

netns_lan_up 10.77.0.1/24 10.77.0.2/24
netns_lan_spawn 0 "$out/host.jsonl" timeout 90 "$kelvora" --headless --host --players 2 --race 3:2 \
  --lan-broadcast 10.77.0.255 --seconds 14 --data-dir "$out/host" --seed 1
netns_lan_spawn 1 "$out/client.jsonl" timeout 90 "$kelvora" --headless --join --race 3:2 \
  --lan-broadcast 10.77.0.255 --seconds 12 --data-dir "$out/client" --seed 2
netns_lan_wait || fail "a device failed"

has "$out/client.jsonl.log" "Cliente conectandose a 10.77.0.1"
has "$out/host.jsonl" '"event":"net".*"kind":"joined".*"player":1.*"players":1'
for f in "$out/host.jsonl" "$out/client.jsonl"; do
  has "$f" '"event":"net".*"kind":"started"'
  has "$f" '"event":"scene","name":"trapo"'
done
echo "PASS"
