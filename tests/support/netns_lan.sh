# A private LAN of network namespaces for tests, sourced by a test script:
#
#   source tests/support/netns_lan.sh
#   netns_lan_require                      # exits 77 (skipped) unless it can run
#   trap netns_lan_down EXIT
#   netns_lan_up 10.77.0.1/24 10.77.0.2/24 # one namespace per address
#   netns_lan_exec 0 some-program ...      # runs inside the first one
#   netns_lan_impair 1 100 20 5            # delay 100±20 ms each way and 5 % loss on host 1's link
#
# The namespaces hang on one Linux bridge through veth pairs. The bridge has no
# address and no other port, and no namespace has a default route, so nothing
# the test sends can leave its own hosts. Names carry the process id and a
# random part, so parallel runs never meet. netns_lan_down removes all of it,
# also after a failure or a signal, and stops the programs netns_lan_spawn
# started; what a killed run (SIGKILL on a time-out) left behind is swept by the
# next run, which removes every set whose process is gone.

NETNS_LAN_ID=""
NETNS_LAN_COUNT=0
NETNS_LAN_PIDS=()
NETNS_LAN_IMPAIRED=()

netns_lan_skip() {
  echo "SKIP: $*" >&2
  exit 77
}

netns_lan_require() {
  [ "$(id -u)" -eq 0 ] || netns_lan_skip "network namespaces need root"
  command -v ip >/dev/null || netns_lan_skip "'ip' (iproute2) is not installed"
  local probe="klprobe$$"
  ip netns add "$probe" 2>/dev/null || netns_lan_skip "'ip netns add' is not permitted here"
  ip netns del "$probe"
}

netns_lan_ns() { echo "${NETNS_LAN_ID}n$1"; }

# Names are kl<pid in hex><2 hex digits> + n<i> (namespace), h<i> (veth), b (bridge);
# an impaired link adds c<i> (its own bridge), a<i> and t<i> (taps), and keeps
# its switch and filter in /tmp/<id>.vde.
netns_lan_sweep() {
  local name id pid
  for name in $(ip netns list | awk '{print $1}') $(ip -o link show | awk -F': ' '{print $2}' | cut -d@ -f1); do
    [[ "$name" =~ ^(kl([0-9a-f]+)[0-9a-f]{2})([nhgbcat][0-9]*)$ ]] || continue
    id=${BASH_REMATCH[1]}
    pid=$((16#${BASH_REMATCH[2]}))
    kill -0 "$pid" 2>/dev/null && continue
    netns_lan_stop_filters "/tmp/$id.vde"
    case "${BASH_REMATCH[3]}" in
      n*) ip netns del "$name" 2>/dev/null || true ;;
      *) ip link del "$name" 2>/dev/null || true ;;
    esac
  done
}

# Delay and jitter without netem: the host's veth moves from the LAN's bridge to
# a bridge of its own with tap a<i>; a hub switch on that tap and a wirefilter
# between the switch and tap t<i>, which sits on the LAN's bridge, delay both
# directions. Loss: nftables drops that share of the UDP frames the link's own
# bridge forwards, either way (dropping at a host's output would fail its sends
# instead of losing them on the wire).
netns_lan_impair_require() {
  local tool
  for tool in vde_switch wirefilter nft; do
    command -v "$tool" >/dev/null || netns_lan_skip "'$tool' is not installed (Debian: vde2, nftables)"
  done
  [ -c /dev/net/tun ] || netns_lan_skip "no /dev/net/tun for the taps"
}

netns_lan_impair() {
  local i=$1 delay=$2 jitter=$3 loss=$4
  local dir="/tmp/$NETNS_LAN_ID.vde" own="${NETNS_LAN_ID}c$i" a="${NETNS_LAN_ID}a$i" t="${NETNS_LAN_ID}t$i" n
  mkdir -p "$dir"
  ip link add "$own" type bridge
  ip link set "$own" up
  ip link set "${NETNS_LAN_ID}h$i" nomaster
  ip link set "${NETNS_LAN_ID}h$i" master "$own" up
  vde_switch --daemon --hub --tap "$a" --sock "$dir/sw$i" --pidfile "$dir/sw$i.pid" </dev/null >"$dir/sw$i.log" 2>&1
  # wirefilter ends when its input does: a sleep keeps it open. The shell's
  # process group (its own session) is stopped whole at the end.
  setsid -f sh -c 'echo $$ >"$0"; sleep infinity | exec wirefilter -v "$1:tap://$2" -d "$3+$4"' \
    "$dir/wf$i.pid" "$dir/sw$i" "$t" "$delay" "$jitter" </dev/null >"$dir/wf$i.log" 2>&1
  for n in $(seq 1 50); do
    ip link show "$a" >/dev/null 2>&1 && ip link show "$t" >/dev/null 2>&1 && break
    sleep 0.1
  done
  ip link set "$a" master "$own" up || return 1
  ip link set "$t" master "${NETNS_LAN_ID}b" up || return 1
  if [ "$loss" -gt 0 ]; then
    nft add table bridge "$NETNS_LAN_ID" 2>/dev/null || true
    nft add chain bridge "$NETNS_LAN_ID" lossy '{ type filter hook forward priority 0; policy accept; }' 2>/dev/null || true
    nft add rule bridge "$NETNS_LAN_ID" lossy iifname "{ \"${NETNS_LAN_ID}h$i\", \"$a\" }" \
      ether type ip ip protocol udp numgen random mod 100 "<" "$loss" counter drop
  fi
  NETNS_LAN_IMPAIRED+=("$i")
}

# How many frames the impaired links lost so far.
netns_lan_lost() {
  nft list table bridge "$NETNS_LAN_ID" 2>/dev/null | sed -n 's/.*counter packets \([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s + 0 }'
}

netns_lan_stop_filters() {
  local dir=$1 f
  [ -d "$dir" ] || return 0
  for f in "$dir"/wf*.pid; do [ -f "$f" ] && kill -- -"$(cat "$f")" 2>/dev/null; done
  for f in "$dir"/sw*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  nft delete table bridge "$(basename "$dir" .vde)" 2>/dev/null || true
  rm -rf "$dir"
}

netns_lan_up() {
  netns_lan_sweep
  trap 'exit 130' INT
  trap 'exit 143' TERM
  NETNS_LAN_ID="kl$(printf '%x%02x' $$ $((RANDOM % 256)))"
  local br="${NETNS_LAN_ID}b" i=0 addr ns
  ip link add "$br" type bridge
  ip link set "$br" up
  for addr in "$@"; do
    ns="$(netns_lan_ns $i)"
    ip netns add "$ns"
    NETNS_LAN_COUNT=$((i + 1))
    ip link add "${NETNS_LAN_ID}h$i" type veth peer name "${NETNS_LAN_ID}g$i"
    ip link set "${NETNS_LAN_ID}h$i" master "$br" up
    ip link set "${NETNS_LAN_ID}g$i" netns "$ns"
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$addr" brd + dev "${NETNS_LAN_ID}g$i"
    ip -n "$ns" link set "${NETNS_LAN_ID}g$i" up
    if [ -n "$(ip -n "$ns" route show default)" ]; then
      echo "netns_lan: $ns has a default route" >&2
      return 1
    fi
    i=$((i + 1))
  done
}

netns_lan_exec() {
  local i=$1
  shift
  ip netns exec "$(netns_lan_ns "$i")" "$@"
}

# Starts a program in namespace $1 in the background, its output into file $2.
netns_lan_spawn() {
  local i=$1 out=$2
  shift 2
  # exec: the recorded pid is the program's own (ip netns exec execs it too)
  (exec ip netns exec "$(netns_lan_ns "$i")" "$@" >"$out" 2>"$out.log") &
  NETNS_LAN_PIDS+=($!)
}

netns_lan_wait() {
  local pid rc=0
  for pid in "${NETNS_LAN_PIDS[@]}"; do wait "$pid" || rc=$?; done
  NETNS_LAN_PIDS=()
  return $rc
}

netns_lan_down() {
  local pid i
  for pid in "${NETNS_LAN_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${NETNS_LAN_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  NETNS_LAN_PIDS=()
  [ -n "$NETNS_LAN_ID" ] || return 0
  netns_lan_stop_filters "/tmp/$NETNS_LAN_ID.vde"
  for i in "${NETNS_LAN_IMPAIRED[@]}"; do
    ip link del "${NETNS_LAN_ID}a$i" 2>/dev/null || true
    ip link del "${NETNS_LAN_ID}t$i" 2>/dev/null || true
    ip link del "${NETNS_LAN_ID}c$i" 2>/dev/null || true
  done
  NETNS_LAN_IMPAIRED=()
  for ((i = 0; i < NETNS_LAN_COUNT; i++)); do
    ip netns del "$(netns_lan_ns $i)" 2>/dev/null || true
    ip link del "${NETNS_LAN_ID}h$i" 2>/dev/null || true
  done
  ip link del "${NETNS_LAN_ID}b" 2>/dev/null || true
  NETNS_LAN_ID=""
}
