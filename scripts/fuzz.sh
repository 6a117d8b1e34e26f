#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a bounded time from generated
# seeds. VANDREL_FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${VANDREL_FUZZ_SECONDS:-60}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_FUZZ=ON \
  -DVANDREL_GUI=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target access_fuzz access_fuzz_seeds

corpus=build-fuzz/corpus/access
rm -rf "$corpus"
mkdir -p "$corpus"
./build-fuzz/fuzz/access_fuzz_seeds "$corpus"
./build-fuzz/fuzz/access_fuzz -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=2048 \
  -malloc_limit_mb=512 -timeout=10 -print_final_stats=1 -artifact_prefix=build-fuzz/ "$corpus"
