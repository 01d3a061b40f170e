#!/usr/bin/env bash
# Installs what is missing, builds, and starts the game window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
# Test hooks, tests and benchmarks stay off even in a folder that a test configuration once used.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVO_TEST_HOOKS=OFF \
  -DKAVO_BUILD_TESTS=OFF -DKAVO_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)"
# WebKit talks to the desktop over the session bus; a machine without one (a bare X server, a
# remote shell) gets a bus for this run, so the game's lines are not buried under its warnings.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  exec dbus-run-session -- "build/Kavo Dash.app/kavo-dash" "$@"
fi
exec "build/Kavo Dash.app/kavo-dash" "$@"
