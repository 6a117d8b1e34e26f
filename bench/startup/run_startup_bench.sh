#!/usr/bin/env bash
# Runs the start-up benchmark on a private Xvfb display.
#   bench/startup/run_startup_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-7}
work=$(mktemp -d)
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
# Both programs draw the same way: in shared memory, as the program itself does where there is no GPU.
WEBKIT_DISABLE_DMABUF_RENDERER=1 DISPLAY=":$(head -n1 "$work/display")" "$build/bench/startup_bench" "$build/vandrel" "$build/bench/vandrel-minimal-webview" "$runs"
