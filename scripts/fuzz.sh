#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ with clang and runs each for a bounded time, with bounded
# memory and a per-input time limit. Fails when any target finds a crash, a leak, undefined behaviour, a
# hang or a runaway allocation; the input that found it is kept in build-fuzz/artifacts/.
#
#   VANDREL_FUZZ_SECONDS=600 bash scripts/fuzz.sh   # a longer run (default: 60 s per target)
#   VANDREL_FUZZ_SEED=0 bash scripts/fuzz.sh        # a random seed (default: 1, so that runs repeat)
#   FUZZ_TARGETS="fuzz_access_file" bash scripts/fuzz.sh
#   build-fuzz/fuzz/fuzz_access_file build-fuzz/artifacts/fuzz_access_file-crash-…   # replay one input
#
# Seeds: fuzz/corpus/<target>/ (committed), the inputs that fuzz_make_seeds and access_fuzz_seeds build
# from the tests' fixtures, and the real Access files of ../shared/testdata/access when that folder is present. What each
# run finds is kept in build-fuzz/corpus/<target>/ for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VANDREL_FUZZ_SECONDS:-60}
seed=${VANDREL_FUZZ_SEED:-1}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANDREL_FUZZ=ON -DVANDREL_GUI=OFF >/dev/null
cmake --build "$build" --target vandrel_fuzz_all -j "$(nproc)"

rm -rf "$build/seeds"
"$build/fuzz/fuzz_make_seeds" "$build/seeds"
"$build/fuzz/access_fuzz_seeds" "$build/seeds/fuzz_access_file"
mkdir -p "$build/artifacts"

shared=${VANDREL_TESTDATA:-../shared/testdata}/access/files

# target | extra options. Access files: 64 KiB (16 Jet4 or 32 Jet3 pages) holds every structure the
# reader reads, and the work of an input grows with its size: at 256 KiB a run tried 144 inputs a second.
targets=(
  "fuzz_access_file|-max_len=65536"
  "fuzz_encryption_info|-max_len=3431 -dict=fuzz/encryption_info.dict"
  "fuzz_invoke_args|-max_len=65536 -dict=fuzz/invoke_args.dict"
  "fuzz_asset_path|-max_len=4096 -dict=fuzz/asset_path.dict"
)

failed=()
for spec in "${targets[@]}"; do
  target=${spec%%|*}
  extra=${spec#*|}
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $target "* ]]; then continue; fi
  if [ ! -x "$build/fuzz/$target" ]; then continue; fi

  corpus=("$build/corpus/$target")
  mkdir -p "${corpus[0]}"
  [ -d "fuzz/corpus/$target" ] && corpus+=("fuzz/corpus/$target")
  [ -d "$build/seeds/$target" ] && corpus+=("$build/seeds/$target")
  if [ "$target" = fuzz_access_file ] && [ -d "$shared" ]; then corpus+=("$shared"); fi

  echo "== $target: ${seconds} s"
  # shellcheck disable=SC2086
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$build/fuzz/$target" "${corpus[@]}" $extra \
         -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
         -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
         >"$build/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "$build/$target.log"
  fi
  grep -E '^(#[0-9]+\s+DONE|stat::)' "$build/$target.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzzing: no faults found"
