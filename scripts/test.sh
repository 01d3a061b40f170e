#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzzer for a short bounded time, the
# self-check, and finally the unit and end-to-end tests of the normal build (its CTest summary is
# the last line).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs="$(nproc)"
fuzz_seconds="${KAVO_FUZZ_SECONDS:-15}"

echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVO_SANITIZE=ON \
  -DKAVO_BUILD_GUI=OFF -DKAVO_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs" --target kavo_unit_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L unit -j"$jobs" --output-on-failure

echo "== fuzzers (${fuzz_seconds}s each)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKAVO_FUZZ=ON -DKAVO_SANITIZE=ON \
  -DKAVO_BUILD_GUI=OFF -DKAVO_BUILD_TESTS=OFF -DKAVO_BUILD_BENCH=OFF
cmake --build build-fuzz -j"$jobs"
for fuzzer in build-fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  corpus="build-fuzz/corpus/$(basename "$fuzzer")"
  mkdir -p "$corpus"
  echo "-- $(basename "$fuzzer")"
  "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" 2>&1 | tail -n 3
  test "${PIPESTATUS[0]}" -eq 0
done

echo "== build, self-check, unit and end-to-end tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVO_TEST_HOOKS=ON
cmake --build build -j"$jobs"
(cd /tmp && env -u DISPLAY "$OLDPWD/build/Kavo Dash.app/kavo-dash" --selftest)
ctest --test-dir build -j"$jobs" --output-on-failure
