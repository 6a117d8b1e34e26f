#!/usr/bin/env bash
# Starts the real program under Xvfb (no window manager) with a temporary portable root and checks, as a
# user would see it: the splash first (frameless, 520 x 455, above other windows, painted), the four data
# folders, then the main window with its title after the boot hand-off, and the splash gone. A screenshot
# of each stage is saved into ARTEFACT_DIR. With CLOSER (a program that asks a window to close as a
# window manager would), the main window is then closed as the user would close it, and the program must
# end by itself with status 0.
#
#   startup_e2e.sh PROGRAM ARTEFACT_DIR [CLOSER]
set -uo pipefail

program=$1
artefacts=$2
closer=${3:-}
mkdir -p "$artefacts"
rm -f "$artefacts"/*.png "$artefacts"/program.log

work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-e2e-XXXXXX")
xvfb_pid=""
app_pid=""
# Ends a process, forcibly when it does not end within five seconds.
stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  stop "$app_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
# The caller bounds the whole run; every command below is bounded as well, so this runs promptly.
trap 'fail "timed out at: $(cat "$work/step" 2>/dev/null)"' TERM

# Every X client is bounded: an X server that stops answering must fail the run, not hang it. The
# command in progress is kept in a file, since many run inside command substitutions.
x() { printf '%s\n' "$*" >"$work/step"; timeout -k 2 20 "$@"; }

fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && timeout -k 2 10 import -window root "$artefacts/failure.png" 2>/dev/null
  echo "--- program output ---" >&2
  cat "$artefacts/program.log" >&2 2>/dev/null
  exit 1
}

# Polls CONDITION (a shell command) every 100 ms for at most SECONDS seconds.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until eval "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

# A free display, chosen by the server itself.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
wait_for 10 '[ -s "$work/display" ]' || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

# The root is given with blanks around it, which the program trims.
root="$work/portable root"
VANDREL_PORTABLE_ROOT="  $root	" "$program" --ignored-argument >"$artefacts/program.log" 2>&1 &
app_pid=$!

visible() { x xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
splash_id() { visible '^VANDREL$'; }
main_id() { visible '^VANDREL v0\.18\.1$'; }

# Stage 1: the splash.
# The id is kept from the poll that found the window: a second search can come back empty while another
# window is being destroyed, and xwininfo without an id waits for a mouse click.
splash=""
wait_for 20 'splash=$(splash_id); [ -n "$splash" ]' || fail "no splash window"
splash_seen_ms=$(($(date +%s%N) / 1000000))
[ -z "$(main_id)" ] || fail "the main window is visible before the hand-off"
geometry=$(x xwininfo -id "$splash")
grep -q "Width: 520" <<<"$geometry" && grep -q "Height: 455" <<<"$geometry" || fail "splash size: $geometry"
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
[ "$x" -eq $(((1600 - 520) / 2)) ] && [ "$y" -eq $(((1000 - 455) / 2)) ] || fail "splash not centred: $x,$y"
props=$(x xprop -id "$splash")
grep -q '_NET_WM_STATE(ATOM) = .*_NET_WM_STATE_ABOVE' <<<"$props" || fail "splash not above others"
grep -q '_NET_WM_STATE(ATOM) = .*_NET_WM_STATE_SKIP_TASKBAR' <<<"$props" || fail "splash has a taskbar entry"
grep -q '_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0' <<<"$props" || fail "splash is decorated"
grep -q 'program specified maximum size: 520 by 455' <<<"$props" || fail "splash can be resized"

# The splash page itself is painted: its picture and footer, not only the window's background.
painted() {
  x import -window "$1" "$work/shot.png" 2>/dev/null &&
    [ "$(x convert "$work/shot.png" -format '%[fx:standard_deviation > 0.05 ? 1 : 0]' info: 2>/dev/null)" = 1 ]
}
wait_for 20 'painted "$splash"' || fail "the splash page was not painted"
x import -window root "$artefacts/01-splash.png"
echo "splash painted after ${SECONDS}s"
# The footer's gold name sits on the left of the bottom band (#f7d37b).
x convert "$work/shot.png" -crop 200x60+10+385 +repage -fill black -fuzz 12% +opaque '#f7d37b' \
  -format '%[fx:mean > 0.01 ? 1 : 0]' info: | grep -q 1 || fail "the splash footer is missing"

for folder in data backups exports themes; do
  [ -d "$root/$folder" ] || fail "folder $folder was not created under the trimmed root"
done

# Stage 2: the hand-off, at least 1.8 s after the main script started.
main=""
wait_for 30 'main=$(main_id); [ -n "$main" ]' || fail "the main window did not appear"
handoff_ms=$(($(date +%s%N) / 1000000 - splash_seen_ms))
# The main script starts after the splash is up and hands over no sooner than 1800 ms after it started;
# the bound below leaves room for the polling's own delay in seeing the splash on a busy machine.
[ "$handoff_ms" -ge 1000 ] || fail "the hand-off came ${handoff_ms} ms after the splash appeared"
echo "main window visible after ${SECONDS}s"
wait_for 10 '[ -z "$(splash_id)" ]' || fail "the splash did not close"
geometry=$(x xwininfo -id "$main")
grep -q "Width: 1360" <<<"$geometry" && grep -q "Height: 840" <<<"$geometry" || fail "main size: $geometry"
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
[ "$x" -eq $(((1600 - 1360) / 2)) ] && [ "$y" -eq $(((1000 - 840) / 2)) ] || fail "main window not centred: $x,$y"
grep -q '_NET_WM_STATE_ABOVE\|_NET_WM_STATE_SKIP_TASKBAR' <<<"$(x xprop -id "$main" _NET_WM_STATE)" &&
  fail "the main window is above others or off the taskbar"
grep -q 'program specified minimum size: 1000 by 680' <<<"$(x xprop -id "$main")" || fail "main minimum size"
wait_for 20 'painted "$main"' || fail "the main page was not painted"
x import -window root "$artefacts/02-main.png"
echo "main page painted after ${SECONDS}s"
# The logo of the page layout: the brand's gold appears in the top-left corner.
x convert "$work/shot.png" -crop 240x90+0+0 +repage -fill black -fuzz 12% +opaque '#f4c85d' \
  -format '%[fx:mean > 0.005 ? 1 : 0]' info: | grep -q 1 || fail "the layout's logo is missing"

[ -z "$(splash_id)" ] || fail "the splash is visible again"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended on its own"

# Stage 3: closing the last window ends the program.
if [ -n "$closer" ]; then
  x "$closer" "$main" || fail "the close request could not be sent"
  wait_for 20 '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not end after its last window closed"
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status after its last window closed"
  echo "program ended with status 0 after its last window closed"
fi
echo "PASS: splash, folders, hand-off to the main window; screenshots in $artefacts"
