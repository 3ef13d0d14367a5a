#!/usr/bin/env bash
# A network race of four devices, each a headless kelvora driven by the
# autopilot in its own network namespace on a private bridge
# (tests/support/netns_lan.sh); the clients find the host by its announcements.
# Every device reaches the results and ranks all four cars. With "kill", the
# last client is killed mid-race: the others still finish and rank the three
# cars left, and the host says who left. With "lossy", every client's link
# delays each packet 100 ms ± 20 ms each way and loses 5 %; every device still
# finishes and shows the other cars within 3 m of where their owners had them
# 95 % of the time (POS_COMPARE measures it).
#   race_netns.sh KELVORA OUT_DIR [kill|lossy POS_COMPARE]
set -euo pipefail
kelvora=$1 mode=${3:-} compare=${4:-}
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/race_common.sh"
source "$here/../../support/netns_lan.sh"
netns_lan_require
[ "$mode" = lossy ] && netns_lan_impair_require
trap netns_lan_down EXIT
race_setup "$2"

names=(Hosta Clio Dora Evan)
netns_lan_up 10.77.0.1/24 10.77.0.2/24 10.77.0.3/24 10.77.0.4/24
extra=()
if [ "$mode" = lossy ]; then
  for i in 1 2 3; do netns_lan_impair $i 100 20 5; done
  extra=(--events-net)
fi
for i in 0 1 2 3; do race_player "$out/d$i" "${names[$i]}"; done
netns_lan_spawn 0 "$out/d0.jsonl" timeout 240 "$kelvora" --headless --host --players 4 --race 3:0 --autopilot \
  --lan-broadcast 10.77.0.255 --seconds 200 --data-dir "$out/d0" --seed 1 "${extra[@]}"
for i in 1 2; do
  netns_lan_spawn $i "$out/d$i.jsonl" timeout 240 "$kelvora" --headless --join --race 3:$i --autopilot \
    --lan-broadcast 10.77.0.255 --seconds 200 --data-dir "$out/d$i" --seed $((i + 1)) "${extra[@]}"
done
# Without a time-out wrapper: the recorded pid is the game's own, to kill.
netns_lan_spawn 3 "$out/d3.jsonl" "$kelvora" --headless --join --race 3:3 --autopilot \
  --lan-broadcast 10.77.0.255 --seconds 200 --data-dir "$out/d3" --seed 4 "${extra[@]}"

if [ "$mode" = kill ]; then
  for _ in $(seq 1 600); do
    grep -q '"event":"race_start"' "$out/d3.jsonl" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '"event":"race_start"' "$out/d3.jsonl" || fail "the last client never started"
  sleep 10
  kill -KILL "${NETNS_LAN_PIDS[3]}"
fi
pids=("${NETNS_LAN_PIDS[@]}")
NETNS_LAN_PIDS=()
for i in 0 1 2; do wait "${pids[$i]}" || fail "device $i failed"; done
if [ "$mode" = kill ]; then
  wait "${pids[3]}" || true
  racers=(Hosta Clio Dora)
else
  wait "${pids[3]}" || fail "device 3 failed"
  racers=(Hosta Clio Dora Evan)
fi

has "$out/d0.jsonl" '"event":"net".*"kind":"numbered".*"number":3'
for i in 0 1 2; do
  f="$out/d$i.jsonl"
  has "$f" '"event":"net".*"kind":"started".*"level":"nivel1"'
  has "$f" '"event":"results"'
  ranks_all "$f" "${racers[@]}"
done
if [ "$mode" = kill ]; then
  has "$out/d0.jsonl.log" "Player disconnected from: 10.77.0.4:"
  # The killed device's number is its arrival's; its car leaves every other device.
  gone=$(grep '"kind":"numbered"' "$out/d3.jsonl" | sed 's/.*"number":\([0-9]\).*/\1/' | head -n 1)
  [ -n "$gone" ] || fail "the last client was never numbered"
  for i in 0 1 2; do has "$out/d$i.jsonl" "\"event\":\"net\".*\"kind\":\"left\".*\"number\":$gone"; done
else
  ranks_all "$out/d3.jsonl" "${racers[@]}"
fi
if [ "$mode" = lossy ]; then
  "$compare" "$out"/d?.jsonl || fail "the other cars were shown too far from where they were"
  echo "the impaired links lost $(netns_lan_lost) UDP frames"
  # What the host saw of the race (frame times, traffic), for the record.
  grep '"event":"netstats"' "$out/d0.jsonl" | tail -n 3
fi
echo "PASS"
