#!/usr/bin/env bash
# Records a headless Countdown race driven by the autopilot, replays the file with
# no autopilot and compares the checkpoint, finish and results events (times
# included); the replay stores no win. Then spoils copies of the file and expects each refused with exit 2,
# one line on stderr saying why, and no scene loaded.
# Usage: replay.sh KELVORA WORKDIR
set -uo pipefail
game="$1" work="$2"
rm -rf "$work" && mkdir -p "$work"
race='"event":"(checkpoint|finish|results|timeout)"'

timeout 120 "$game" --headless --race 1:0 --autopilot --seed 7 --record "$work/race.kelreplay" \
  --events "$work/recorded.jsonl" --data-dir "$work/d1" >/dev/null 2>"$work/record.err" \
  || { echo "FAIL: the recorded run failed"; tail -5 "$work/record.err"; exit 1; }
[ -s "$work/race.kelreplay" ] || { echo "FAIL: no replay written"; exit 1; }
grep -q '"event":"results"' "$work/recorded.jsonl" || { echo "FAIL: the recorded race did not end"; exit 1; }

timeout 120 "$game" --headless --replay "$work/race.kelreplay" --events "$work/replayed.jsonl" \
  --data-dir "$work/d2" >/dev/null 2>"$work/replay.err" \
  || { echo "FAIL: the replay failed"; tail -5 "$work/replay.err"; exit 1; }
grep -E "$race" "$work/recorded.jsonl" >"$work/recorded.race"
grep -E "$race" "$work/replayed.jsonl" >"$work/replayed.race"
diff "$work/recorded.race" "$work/replayed.race" || { echo "FAIL: the replay came out differently"; exit 1; }
# The recorded win opened the next level; the replayed one leaves the player's progress alone.
grep -q '"level1_0"' "$work/d1/settings.json" || { echo "FAIL: the recorded race was not won"; exit 1; }
grep -qs '"level1_0"' "$work/d2/settings.json" && { echo "FAIL: the replay stored a win"; exit 1; }
echo "replayed the same: $(grep -c checkpoint "$work/replayed.race") checkpoints, $(wc -c <"$work/race.kelreplay") bytes"

size=$(wc -c <"$work/race.kelreplay")
spoil() { # a copy named $1, to be spoilt
  cp "$work/race.kelreplay" "$work/$1.kelreplay"
}
spoil header && printf 'c' | dd of="$work/header.kelreplay" bs=1 seek=18 conv=notrunc status=none
spoil cut && truncate -s $((size - 40)) "$work/cut.kelreplay"
spoil cut_header && truncate -s 30 "$work/cut_header.kelreplay"
spoil version && printf '\003' | dd of="$work/version.kelreplay" bs=1 seek=8 conv=notrunc status=none
spoil body && printf '\377' | dd of="$work/body.kelreplay" bs=1 seek=$((size - 2)) conv=notrunc status=none
printf 'not a replay at all\n' >"$work/text.kelreplay"

fail=0
while IFS='|' read -r name message; do
  f="$work/$name.kelreplay"
  timeout 60 "$game" --headless --replay "$f" --data-dir "$work/d3" >"$work/$name.out" 2>"$work/$name.err"
  code=$?
  lines=$(wc -l <"$work/$name.err")
  if [ "$code" -ne 2 ] || [ "$lines" -ne 1 ] || ! grep -qE "^kelvora: replay $f: $message\$" "$work/$name.err" ||
     grep -q '"event":"scene"' "$work/$name.out"; then
    echo "FAIL: $name: exit $code, $lines lines:"; cat "$work/$name.err"; fail=1
  else
    echo "$name: $(cat "$work/$name.err")"
  fi
done <<'CASES'
header|damaged header \(checksum mismatch\)
cut|cut short \([0-9]+ of [0-9]+ bytes of input\)
cut_header|cut short in its header \(30 bytes\)
version|written by format version 3, this build reads version 1
body|damaged input records \(checksum mismatch\)
text|not a Kelvora replay
CASES
[ "$fail" -eq 0 ] && echo ok
exit "$fail"
