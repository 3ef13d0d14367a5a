# Shared by the network race scripts: named players, checks on their event lines.
#   source race_common.sh; race_setup OUT_DIR
race_setup() {
  out=$1
  rm -rf "$out"
  mkdir -p "$out"
}

# A device's data dir with a stored player name, so each car's plate says whose it is.
race_player() {
  local dir=$1 name=$2
  mkdir -p "$dir"
  printf '{"Player_Name": "%s", "rate": -1, "sound_fx": 0, "musica": 0}\n' "$name" >"$dir/settings.json"
}

fail() {
  echo "FAIL: $*" >&2
  for f in "$out"/*; do [ -f "$f" ] && { echo "--- $f" >&2; grep -v '"checkpoint"' "$f" | tail -n 25 >&2; }; done
  exit 1
}
has() { grep -q -- "$2" "$1" || fail "$1: no line matching '$2'"; }

# The last finishing order a device saw lists every name given, each once.
ranks_all() {
  local f=$1
  shift
  local order
  order=$(grep '"event":"finish"' "$f" | tail -n 1 | sed 's/.*"order":"\([^"]*\)".*/\1/')
  [ -n "$order" ] || fail "$f: no finish"
  local n
  for n in "$@"; do
    [ "$(printf '%s' "$order" | grep -o "[0-9]\. $n  " | wc -l)" -eq 1 ] || fail "$f: '$n' not ranked once in: $order"
  done
  [ "$(printf '%b' "$order" | grep -c .)" -eq $# ] || fail "$f: not $# cars in: $order"
}
