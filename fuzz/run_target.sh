#!/usr/bin/env bash
# Runs one fuzz target for CTest: "replay" executes every seed once; "run"
# fuzzes for a few seconds from the seeds, keeping new inputs in a scratch
# directory so the committed corpus stays as it is. Exit 77 when there is no
# target (a build without clang's libFuzzer).
set -euo pipefail
mode="$1" target="$2" corpus="$3" scratch="${4:-}"
if [ ! -x "$target" ]; then
  echo "no fuzz target $target (configure with the fuzz preset and clang); skipped"
  exit 77
fi
# libFuzzer's own exit code for a finding is 77, which CTest would take for a skip.
found=(-error_exitcode=1)
case "$mode" in
  replay) exec "$target" "${found[@]}" "$corpus"/* ;;
  run)
    rm -rf "$scratch" && mkdir -p "$scratch"
    cd "$scratch"  # crash inputs land here, not in the source tree
    exec "$target" "${found[@]}" -max_total_time="${KEL_FUZZ_SECONDS:-5}" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
      "$scratch" "$corpus" ;;
  *) echo "usage: $0 replay|run TARGET CORPUS [SCRATCH]" >&2; exit 2 ;;
esac
