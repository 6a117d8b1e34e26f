#!/usr/bin/env bash
# Installs what the build needs, builds the project, and runs every test: once in a normal build
# (build/) and once under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
if [ -f web/package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 -LE no-sanitize

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
