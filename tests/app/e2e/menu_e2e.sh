#!/usr/bin/env bash
# The game as a new player meets it, in a real window under Xvfb, driven by real
# mouse clicks and key presses: consent, menu, garage, level choice, a race the
# autopilot drives to its results, back to the menu, the next level open; then a
# second run that reaches a race with the keyboard alone.
# Usage: menu_e2e.sh KELVORA WORKDIR   (exit 77: no Xvfb or xdotool here)
set -uo pipefail
game="$1"
work="$2"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work/data"
events="$work/events.jsonl"
# 16:9 and half the menus' 1280×720 layout, which scales with it: the race runs
# on the wall clock, and software GL on a small machine keeps its frame rate up
# only with few pixels (at a few frames a second the autopilot loses).
W=640 H=360

display=""
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb "$display" -screen 0 ${W}x${H}x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
game_pid=""
cleanup() {
  [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
export DISPLAY="$display"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

step() { echo "== $*"; }
fail() {
  echo "FAILED: $*"
  echo "--- last events:"; tail -n 15 "$events" 2>/dev/null
  echo "--- game log:"; tail -n 30 "$work/game.log" 2>/dev/null
  exit 1
}
# Waits until an event line matching the pattern appears (after line $from).
from=0
wait_event() {
  local pattern="$1" seconds="${2:-20}" i
  for ((i = 0; i < seconds * 10; ++i)); do
    if tail -n +"$((from + 1))" "$events" 2>/dev/null | grep -q -- "$pattern"; then
      from=$(grep -n -- "$pattern" "$events" | tail -n 1 | cut -d: -f1)
      return 0
    fi
    kill -0 "$game_pid" 2>/dev/null || fail "the game ended while waiting for $pattern"
    sleep 0.1
  done
  fail "no event $pattern within ${seconds}s"
}
mark() { from=$(wc -l <"$events"); }
# Screen points as the layout gives them at 1280×720 (x from the left, y from the
# top), scaled to the window.
click() {
  xdotool mousemove --sync $(( $1 * W / 1280 )) $(( $2 * H / 720 )) && sleep 0.05 && xdotool click 1
}
key() { xdotool key --clearmodifiers --delay 250 "$@"; }
# A panel's buttons take input once it has lit (16 frames and a stagger).
settle() { sleep "${1:-1.2}"; }

launch() {
  rm -f "$events"
  "$game" --windowed --size ${W}x${H} --data-dir "$work/data" --events "$events" "$@" >>"$work/game.log" 2>&1 &
  game_pid=$!
  from=0
}

# ---- first launch, with the mouse -------------------------------------------------
step "first launch: the consent screen"
launch --autopilot --seed 5
wait_event '"event":"consent","needed":true' 20
wait_event '"event":"scene","name":"GDPR"'
settle 1.5
click 640 554  # "Yes, continue to see relevant ads"
wait_event '"event":"scene","name":"menu"'
wait_event '"event":"menu","panel":0' 10
settle

step "main menu → Countdown → garage"
click 640 290  # PLAY
wait_event '"event":"menu","panel":1'
settle
click 640 252  # COUNTDOWN
wait_event '"event":"menu","panel":2'
settle 2

step "garage: a name, the next car, a paint"
click 640 145  # the name field: a click selects "Guest"
sleep 0.2
xdotool type --delay 60 "Tester"
key Return
sleep 0.3
click 922 396  # next car, and again once the raft has turned (car 1 is the slowest in a Countdown)
sleep 1.5
click 922 396
sleep 1.5
click 1127 300  # the palette
sleep 0.3
click 1120 660  # Select
wait_event '"event":"menu","panel":3'
wait_event '"event":"level","level":0,"locked":false'
settle 1.5

step "level choice: level 2 is locked, level 1 starts"
click 1088 418  # next level
wait_event '"event":"level","level":1,"locked":true'
sleep 0.5
click 1120 660  # START on a locked level does nothing
sleep 2.5
grep -q '"event":"start_race"' "$events" && fail "a locked level started"
click 192 418  # previous level
wait_event '"event":"level","level":0,"locked":false'
sleep 0.5
click 1120 660  # START
wait_event '"event":"start_race","level":0,"mode":1'
wait_event '"event":"scene","name":"trapo"'
wait_event '"event":"scene","name":"c1noche9"' 20

step "the race, driven by the autopilot, to its results"
wait_event '"event":"race_start"' 30
# A windowed race runs on the wall clock, so the autopilot's lap varies; a lost
# race is restarted from the results panel, as a player would.
for attempt in 1 2 3 4 5; do
  wait_event '"event":"results"' 240
  grep '"event":"results"' "$events" | tail -n 1 | grep -q '"won":true' && break
  [ "$attempt" = 5 ] && fail "the autopilot lost level 1 five times"
  echo "   lost; restart"
  settle 2
  click 640 318  # Restart
  wait_event '"event":"race_start"' 30
done
settle 2

step "results → main menu"
click 640 582  # Main Menu, beside Share after a win
wait_event '"event":"scene","name":"loading2"'
wait_event '"event":"scene","name":"menu"' 20
wait_event '"event":"menu","panel":0' 10
settle

step "level 2 is now open"
click 640 290 && wait_event '"event":"menu","panel":1' && settle
click 640 252 && wait_event '"event":"menu","panel":2' && settle 2
click 1120 660 && wait_event '"event":"menu","panel":3'
wait_event '"event":"level","level":1,"locked":false'
settle 1
key Escape  # Escape in the menu quits
for _ in $(seq 50); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$game_pid" 2>/dev/null && fail "Escape in the menu did not quit"
wait "$game_pid"; game_pid=""

step "the settings file keeps the name, car, colour, mode and the win"
settings="$work/data/settings.json"
for k in '"Player_Name": *"Tester"' '"current_carro": *2' '"tipo_juego": *1' '"level1_0": *"' '"result_gdpr": *1' \
         '"red":' '"green":' '"blue":'; do
  grep -q -- "$k" "$settings" || fail "settings.json lacks $k"
done

# ---- second launch, keyboard only ---------------------------------------------------
step "second launch: the keyboard alone reaches a race"
launch --seed 6
wait_event '"event":"scene","name":"menu"' 20
wait_event '"event":"menu","panel":0' 10
settle
key Tab Return  # PLAY
wait_event '"event":"menu","panel":1' && settle
# A panel lit after a key press comes with its first button focused.
key Down Return  # COUNTDOWN → BE THE FIRST
wait_event '"event":"menu","panel":2' && settle 2
key Tab Tab Return  # previous car → next car → Select
wait_event '"event":"menu","panel":3' && settle 1.5
key Tab Tab Return  # previous level → next level → START
wait_event '"event":"start_race","level":0,"mode":2'
wait_event '"event":"race_start"' 40
kill "$game_pid" 2>/dev/null; wait "$game_pid" 2>/dev/null; game_pid=""
echo "menu end to end: passed"
