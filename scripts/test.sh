#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds every configuration and runs every
# test, each once, in the build that adds something to it: the Release build (-O3, the
# configuration players get, without test hooks) with the benchmarks compiled and the check that it
# holds no test hook; the unit tests of the core and of the GTK layer and the end-to-end tests that
# feed the program outside input under AddressSanitizer and UndefinedBehaviorSanitizer; each fuzzer for a short bounded time (a crash
# leaves its input under build-fuzz/crashes/ and its whole report in the log); the end-to-end
# checks of a build with shared memory (build-shm); and finally the self-check and every test of the
# test build (its CTest summary is the last line, unless the format check failed).
#
# Every build here treats a compiler warning in the project's own code as an error (KAVO_WERROR).
# The builds live in folders of their own (build-release, build-asan, build-fuzz, build-shm,
# build-test); `build`, which scripts/run.sh makes for the player, is never touched. Only
# build-asan and build-test have the test hooks (KAVO_TEST_HOOKS).
#
# The five builds compile through ccache, with paths inside the checkout taken as relative to it, so
# that a later run, from this or another checkout of the same sources, compiles only what changed.
#
# KAVO_FUZZ_SECONDS sets how long each fuzzer runs (default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs="$(nproc)"
fuzz_seconds="${KAVO_FUZZ_SECONDS:-15}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache

# A format difference fails the run at its end, so that one run still reports everything else.
echo "== source format (clang-format 14)"
format_status=0
scripts/check-format.sh || format_status=$?

echo "== Release build (-O3) without test hooks"
# It trusts the test-only update key committed with the tests, so that the test build's run can
# update a copy of it from a plain http server (KAVO_RELEASE_BUILD_DIR below).
# Its unit tests would repeat the test build's; it builds the program, the relay driver that the
# hook check also runs, and the benchmarks, which measure the configuration players get.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVO_WERROR=ON \
  -DKAVO_TEST_HOOKS=OFF -DKAVO_BUILD_TESTS=ON -DKAVO_BUILD_BENCH=ON \
  -DKAVO_UPDATE_PUBLIC_KEY="$(cat tests/e2e/keys/test-only-update-key.pub)"
cmake --build build-release -j"$jobs" --target kavo-dash kavo_relay_client benchmarks
ctest --test-dir build-release -R '^e2e_hooks_absent$' --output-on-failure

echo "== unit and end-to-end tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVO_SANITIZE=ON -DKAVO_WERROR=ON \
  -DKAVO_TEST_HOOKS=ON -DKAVO_BUILD_GUI=ON -DKAVO_BUILD_TESTS=ON
cmake --build build-asan -j"$jobs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  ctest --test-dir build-asan -L unit -j"$jobs" --output-on-failure
# GTK, fontconfig and WebKit keep allocations for the life of the process, so the program itself
# runs without leak reports; every other error still ends it. Of the end-to-end tests, those in
# which what the page, a server or a file sends reaches the program's own code, or that start and
# end it in unusual ways, run here (label "sanitize", tests/e2e/CMakeLists.txt); the others, which
# prove what the player sees, run once, in the test build below.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  ctest --test-dir build-asan -L sanitize -j"$jobs" --output-on-failure
unset UBSAN_OPTIONS

echo "== fuzzers (${fuzz_seconds}s each)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKAVO_FUZZ=ON -DKAVO_SANITIZE=ON \
  -DKAVO_WERROR=ON -DKAVO_BUILD_GUI=OFF
cmake --build build-fuzz -j"$jobs"
mkdir -p build-fuzz/crashes build-fuzz/logs
# One fuzzer per core at a time. A crash, leak or time-out leaves its input under
# build-fuzz/crashes/ and the whole report in its log; a clean run shows only its last lines.
fuzz_one() {
  local fuzzer="$1" name corpus
  name="$(basename "$fuzzer")"
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="build-fuzz/crashes/$name-" "$corpus" >"build-fuzz/logs/$name.log" 2>&1
}
fuzz_report() {
  local name="$1" status="$2" log="build-fuzz/logs/$1.log"
  echo "-- $name"
  if [ "$status" -ne 0 ]; then
    cat "$log"
    echo "$name failed (exit $status); its input is under build-fuzz/crashes/" >&2
    fuzz_status="$status"
    return
  fi
  tail -n 3 "$log"
}
fuzz_status=0
fuzzers=()
for fuzzer in build-fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
done
for ((i = 0; i < ${#fuzzers[@]}; i += jobs)); do
  batch=("${fuzzers[@]:i:jobs}")
  pids=()
  for fuzzer in "${batch[@]}"; do
    fuzz_one "$fuzzer" &
    pids+=("$!")
  done
  for k in "${!batch[@]}"; do
    status=0
    wait "${pids[$k]}" || status=$?
    fuzz_report "$(basename "${batch[$k]}")" "$status"
  done
done
if [ "$fuzz_status" -ne 0 ]; then
  exit "$fuzz_status"
fi

echo "== the program built with shared memory (KAVO_SHARED_MEMORY=ON): its end-to-end checks"
cmake -S . -B build-shm -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVO_SHARED_MEMORY=ON \
  -DKAVO_WERROR=ON
cmake --build build-shm -j"$jobs" --target kavo-dash
for t in test_threads test_scheme; do
  KAVO_EXE="$PWD/build-shm/kavo-dash" KAVO_BUILT_SHARED_MEMORY=1 python3 -B "tests/e2e/$t.py"
done

echo "== test build: self-check, unit and end-to-end tests"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVO_WERROR=ON \
  -DKAVO_TEST_HOOKS=ON -DKAVO_BUILD_TESTS=ON
cmake --build build-test -j"$jobs"
(cd /tmp && env -u DISPLAY "$OLDPWD/build-test/Kavo Dash.app/kavo-dash" --selftest)
# Each end-to-end test starts its own X server and session bus (tests/e2e/harness.py); the
# Wayland ones (label "wayland", this build only) their own headless mutter (tests/e2e/wayland.py).
KAVO_RELEASE_BUILD_DIR="$PWD/build-release" ctest --test-dir build-test -j"$jobs" --output-on-failure
if [ "$format_status" -ne 0 ]; then
  echo "FAILED: sources differ from clang-format 14 (listed at the start; scripts/check-format.sh --diff)" >&2
  exit 1
fi
