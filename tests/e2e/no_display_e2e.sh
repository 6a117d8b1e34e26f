#!/usr/bin/env bash
# Without a display the program cannot start: it writes "VANDREL baslatilirken hata olustu: " and the
# platform's description to standard error and exits with status 101, after creating its data folders.
#   no_display_e2e.sh PROGRAM
set -uo pipefail
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-nodisplay-XXXXXX")
trap 'rm -rf "$work"' EXIT

env -u DISPLAY -u WAYLAND_DISPLAY VANDREL_PORTABLE_ROOT="$work/root" timeout 60 "$program" a b c \
  >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 101 ] || { echo "FAIL: exit status $status"; cat "$work/err"; exit 1; }
grep -q '^VANDREL baslatilirken hata olustu: ' "$work/err" || { echo "FAIL: stderr:"; cat "$work/err"; exit 1; }
for folder in data backups exports themes; do
  [ -d "$work/root/$folder" ] || { echo "FAIL: no folder $folder"; exit 1; }
done
echo "PASS: $(grep '^VANDREL' "$work/err")"
