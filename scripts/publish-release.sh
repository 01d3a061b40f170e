#!/usr/bin/env bash
# The maker's release tool: makes the signing key and publishes a signed update.
#
#   publish-release.sh keygen KEYFILE
#   publish-release.sh publish --key KEYFILE --app APP_FOLDER --url-base URL --out DIR
#                              [--note TEXT]...
#
# The work is done by kavo-release (src/release/main.cc says what each command does), which signs
# with the same manifest code the program verifies with. This wrapper builds it, the first time
# and whenever its sources changed, in a folder of its own (build-release-tool/ in the
# repository, without GTK: only the tool and the core library it links) and runs it with the
# command line as given. Needs cmake, ninja, a C++ compiler and the OpenSSL headers
# (`scripts/setup.sh run`); publishing also needs tar and xz.
set -euo pipefail

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-release-tool"

{
  # One build at a time, however many copies of the wrapper start together.
  mkdir -p -- "$build"
  exec 9>"$build/.lock"
  flock 9
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVO_BUILD_GUI=OFF \
      -DKAVO_BUILD_TESTS=OFF -DKAVO_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 || {
      cat "$build/configure.log" >&2
      echo "${0##*/}: couldn't configure the release tool in $build" >&2
      exit 1
    }
  fi
  cmake --build "$build" --target kavo-release >"$build/build.log" 2>&1 || {
    cat "$build/build.log" >&2
    echo "${0##*/}: couldn't build the release tool in $build" >&2
    exit 1
  }
  exec 9>&-
}

# Started under this script's name, so that its messages read as before.
exec -a "${0##*/}" "$build/kavo-release" "$@"
