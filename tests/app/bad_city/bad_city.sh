#!/usr/bin/env bash
# A headless race on a copy of the city: it runs on the intact copy, and on a copy
# with one coordinate beyond a double's range (1e400) it stops at once with exit 1
# and says which file cannot be read, instead of aborting.
# Usage: bad_city.sh KELVORA ASSETS_DIR WORKDIR
set -uo pipefail
game="$1" assets="$2" work="$3"
rm -rf "$work" && mkdir -p "$work/good" "$work/bad" "$work/data"
cp -r "$assets/city" "$work/good/city"
cp -r "$assets/city" "$work/bad/city"
sed -i '0,/"p":\[-\?[0-9.]*,/s//"p":[1e400,/' "$work/bad/city/network.json"
grep -q '1e400' "$work/bad/city/network.json" || { echo "FAIL: the damage was not applied"; exit 1; }

run() { # assets dir, label
  timeout 120 "$game" --headless --race 1:0 --autopilot --seed 1 --seconds 1 --assets "$1" \
    --data-dir "$work/data" >"$work/$2.out" 2>"$work/$2.err"
}
run "$work/good" good
code=$?
[ "$code" -eq 0 ] || { echo "FAIL: the intact copy exited with $code"; tail -5 "$work/good.err"; exit 1; }

run "$work/bad" bad
code=$?
echo "damaged city: exit $code"; cat "$work/bad.err"
[ "$code" -eq 1 ] || { echo "FAIL: expected exit 1, not $code"; exit 1; }
grep -q 'the city layout cannot be read: .*network.json: not valid JSON at line [0-9]*, column [0-9]*' "$work/bad.err" \
  || { echo "FAIL: no clear message naming the file and place"; exit 1; }
grep -q '"event":"scene"' "$work/bad.out" && { echo "FAIL: a scene was loaded without a city"; exit 1; }
echo "ok"
