#!/usr/bin/env bash
# LAN discovery between real devices: each device is kel_lan_node in its own
# network namespace on a private bridge (tests/support/netns_lan.sh).
#   lan_netns_test.sh SCENARIO NODE_EXE OUT_DIR
# announce_heard: a host announcing is heard by two searchers, which join it.
# election:       two searchers, nobody announcing: the higher address wins,
#                 announces, and the other joins it.
set -euo pipefail
scenario=$1 node=$2 out=$3/$1
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../../support/netns_lan.sh"
netns_lan_require
trap netns_lan_down EXIT
rm -rf "$out"
mkdir -p "$out"

fail() {
  echo "FAIL: $*" >&2
  for f in "$out"/*; do echo "--- $f" >&2; cat "$f" >&2; done
  exit 1
}
# Game time of the first line of file $1 matching regex $2, empty when none.
first_t() { awk -v re="$2" '$0 ~ re { sub(/.* t=/, ""); print; exit }' "$1"; }
# The first announcement comes just over 1 s after announcing began: after 1 s,
# within two of the device's fixed frames (1/64 s).
check_first_announcement() {
  local f=$1 from=$2 sent
  sent=$(first_t "$f" "^sent iamaserver ")
  [ -n "$sent" ] || fail "$f: no announcement"
  awk -v a="$from" -v b="$sent" 'BEGIN { d = b - a; exit !(d > 1.0 && d <= 1.0 + 2 / 64 + 1e-6) }' ||
    fail "$f: first announcement $sent, announcing began at $from"
}
has() { grep -q -- "$2" "$1" || fail "$1: no line matching '$2'"; }
lacks() { ! grep -q -- "$2" "$1" || fail "$1: unexpected line matching '$2'"; }
# Every entry a device kept is from another device.
lists_only_others() { lacks "$1" "^list $2 "; }

run() {  # index role seconds
  netns_lan_spawn "$1" "$out/n$1.txt" timeout 60 "$node" --role "$2" --broadcast 10.77.0.255 --seconds "$3"
}

case "$scenario" in
  announce_heard)
    netns_lan_up 10.77.0.1/24 10.77.0.2/24 10.77.0.3/24
    run 0 announce 3.5
    run 1 search 3.5
    run 2 search 3.5
    netns_lan_wait || fail "a device failed"
    has "$out/n0.txt" "^own 10.77.0.1 "
    has "$out/n0.txt.log" "^Local IP Address: 10.77.0.1$"
    check_first_announcement "$out/n0.txt" "$(first_t "$out/n0.txt" "^begin announce ")"
    [ "$(grep -c '^sent iamaserver ' "$out/n0.txt")" -ge 2 ] || fail "n0: fewer than two announcements"
    lacks "$out/n0.txt" "^heard "  # a host does not listen
    for i in 1 2; do
      f="$out/n$i.txt"
      has "$f" "^own 10.77.0.$((i + 1)) "
      has "$f" "^status We will join "
      has "$f" "^join 10.77.0.1 "
      has "$f" "^list 10.77.0.1 1 "
      lacks "$f" "^start-server"
      lists_only_others "$f" "10.77.0.$((i + 1))"
    done
    ;;
  election)
    # Scores 107705 and 1077020: the second address wins.
    netns_lan_up 10.77.0.5/24 10.77.0.20/24
    run 0 search 8
    run 1 search 8
    netns_lan_wait || fail "a device failed"
    win="$out/n1.txt" lose="$out/n0.txt"
    has "$win" "^status We will start server. "
    lacks "$win" "^join "
    check_first_announcement "$win" "$(first_t "$win" "^start-server ")"
    has "$lose" "^heard 10.77.0.20 wanttobeaserver "
    has "$lose" "^status Found server. Waiting for server to get ready... "
    has "$lose" "^status We will join "
    has "$lose" "^join 10.77.0.20 "
    lacks "$lose" "^start-server"
    lists_only_others "$lose" "10.77.0.5"
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "PASS: $scenario"
