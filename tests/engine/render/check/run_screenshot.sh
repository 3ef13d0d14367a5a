#!/usr/bin/env bash
# Runs the testbed under Xvfb, writes its screenshot and checks it.
#   run_screenshot.sh KELVORA CHECKER OUT_DIR
set -euo pipefail
kelvora="$1" checker="$2" out="$3"
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is not installed; skipping the screenshot test"
  exit 77
fi
rm -rf "$out" && mkdir -p "$out"
KEL_TESTBED_PROBES="$out/probes.txt" xvfb-run -a -s "-screen 0 1280x720x24" \
  "$kelvora" --scene testbed --seconds 2 --windowed --size 1280x720 \
  --screenshot "$out/testbed.png" --data-dir "$out/data"
"$checker" "$out/testbed.png" "$out/probes.txt" 1280 720
