#!/usr/bin/env bash
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
# ./build.sh        install what is missing, build everything, run a short demo
# ./build.sh test   install what is missing, build, run the whole test suite,
#                   then the same suite again under ASan and UBSan
# ./build.sh package   install what is missing, build, then make the Debian
#                   packages and the Pd .dek archive in build/packages/
# ./build.sh fuzz [SECONDS]   fuzz the SoundFont reader with libFuzzer (default 300 s)
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)

# Debian packages the build, the tests and the benchmarks need, by family.
packages=(
  # toolchain and test framework
  build-essential cmake pkg-config git googletest libgtest-dev
  clang libclang-rt-14-dev
  python3 python3-numpy python3-scipy
  # resample: libsndfile; sox is the converter the benchmark compares against
  libsndfile1-dev sox libsox-fmt-base libsoxr-dev
  # pd: the real host and its header
  puredata-core puredata-dev
  # jack: server (dummy backend in tests), client library, OSC
  jackd1 libjack0 libjack-dev liblo-dev liblo-tools
  # rollctl (curses, driven in tmux by its tests) and midirelay (ALSA sequencer)
  libncurses-dev tmux libasound2-dev
  # FireWire isochronous tests
  libraw1394-dev
  # pairmerge walks folders with GLib
  libglib2.0-dev
  # descscan is tried once against the LADSPA plugins Debian ships
  swh-plugins caps tap-plugins
  # packages: man pages checked with groff, the Debian packages made by
  # debhelper and checked by lintian and a scratch-root install (fakeroot when
  # not root), the Pd .dek unpacked by tests
  groff-base dpkg-dev debhelper fakeroot file lintian unzip
  # licence lines checked by reuse
  reuse
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

demo() {
  local out=$top/build/demo
  mkdir -p "$out"
  sox -q -n -r 44100 -c 2 -b 24 "$out/tone-44100.wav" synth 3 sine 1000 gain -1
  "$top/build/bin/fsconv" --rate 48000 --16bit --lips "$out/tone-44100.wav" "$out/tone-48000.wav"
  echo
  echo "== demo: a 3 s, 1 kHz stereo tone at 44100 Hz, 24-bit, converted by fsconv"
  echo "   to 48000 Hz, 16-bit with noise-shaped dither (--lips):"
  soxi "$out/tone-44100.wav" | grep -E 'Sample Rate|Precision|Duration'
  echo "   ->"
  soxi "$out/tone-48000.wav" | grep -E 'Sample Rate|Precision|Duration'
  echo "   result: $out/tone-48000.wav"
}

run_tests() {  # dir
  (cd "$1" && ctest -j "$jobs" --output-on-failure)
}

make_packages() {
  local out=$top/build/packages
  rm -f "$out"/*.deb "$out"/*.dek
  echo "== Debian packages"
  cmake --build "$top/build" --target debs
  echo "== lintian"
  lintian --fail-on error,warning "$out"/*.deb
  echo "== Pd package"
  cmake --build "$top/build" --target dek
  echo "== made:"
  ls -l "$out"/*.deb "$out"/*.dek
}

install_packages
configure_and_build "$top/build"

case "${1:-}" in
  "")
    demo ;;
  test)
    echo "== test suite"
    run_tests "$top/build"
    echo "== test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
    configure_and_build "$top/build-asan" -DSANITIZE=ON
    run_tests "$top/build-asan" ;;
  package)
    make_packages ;;
  fuzz)
    "$top/fontbanks/fuzz/run_fuzz.sh" "${2:-300}" "$top/build-fuzz" ;;
  *)
    echo "usage: ./build.sh [test | package | fuzz [SECONDS]]" >&2; exit 2 ;;
esac
