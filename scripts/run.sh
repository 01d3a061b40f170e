#!/usr/bin/env bash
# Installs what building and running need, builds the program (no tests, no benchmarks) and
# starts the game window. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
# Test hooks, tests and benchmarks stay off even in a folder that a test configuration once used.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVO_TEST_HOOKS=OFF \
  -DKAVO_BUILD_TESTS=OFF -DKAVO_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)"
game="build/Kavo Dash.app/kavo-dash"

# WebKit talks to the desktop over the session bus (accessibility, which screen readers use, and
# the desktop's services). A session finds its bus through DBUS_SESSION_BUS_ADDRESS or the
# socket $XDG_RUNTIME_DIR/bus; a machine with neither (a bare X server, a remote shell) gets a
# private bus for this run. That bus and the services it starts (the accessibility registry)
# write notices of their own ("Failed to set fd limit", "SpiRegistry daemon is running..."),
# which go to a log file in the program's cache folder; the game's own standard output and
# standard error stay on the terminal.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] &&
  command -v dbus-run-session >/dev/null; then
  log_dir="${XDG_CACHE_HOME:-$HOME/.cache}/kavo-dash"
  mkdir -p "$log_dir"
  exec 3>&1 4>&2
  exec dbus-run-session -- /bin/sh -c 'exec "$0" "$@" 1>&3 2>&4 3>&- 4>&-' "$game" "$@" \
    >"$log_dir/session-bus.log" 2>&1
fi
exec "$game" "$@"
