#!/usr/bin/env bash
# Installs the Debian 12 packages a task needs. Safe to run again: apt-get skips what is already
# there.
#
#   scripts/setup.sh run     what building and running the game needs (scripts/run.sh)
#   scripts/setup.sh test    that, and what the tests, the fuzzers and the benchmarks need
#                            (scripts/test.sh, CI)
#   scripts/setup.sh bench   that, and the browsers the comparison benchmarks measure the shell
#                            against (tests/e2e/bench_shell.py); never needed by CI
set -euo pipefail

mode="${1:-test}"

run_packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev libegl-dev
  libssl-dev libasound2-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  xz-utils librsvg2-bin librsvg2-common dbus at-spi2-core
  bubblewrap xdg-dbus-proxy
)

test_packages=(
  ccache git clang libclang-rt-14-dev llvm clang-format
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  xvfb xauth xdotool openbox x11-utils mutter
  pipewire pipewire-bin wireplumber gstreamer1.0-pipewire gstreamer1.0-tools
  python3 nodejs ffmpeg openssl
  curl strace
  desktop-file-utils appstream dpkg-dev libglib2.0-bin
  python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0
  pulseaudio pulseaudio-utils
)

bench_packages=(
  epiphany-browser chromium
)

case "$mode" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  bench) packages=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [run|test|bench]" >&2
    exit 2
    ;;
esac

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
