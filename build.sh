#!/usr/bin/env bash
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
# ./build.sh        install what is missing, build everything, run a short demo
# ./build.sh test   install what is missing, build, run the whole test suite,
#                   then the same suite again under ASan and UBSan, then rtcheck
# ./build.sh rtcheck   the real-time paths (Pd perform routines, LV2 run(), JACK process
#                   callbacks) built with clang and its RealtimeSanitizer and run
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
  # lv2: the headers, lilv for our test host, and lilv's own host tools
  lv2-dev liblilv-dev lilv-utils
  # packages: man pages checked with groff, the Debian packages made by
  # debhelper and checked by lintian and a scratch-root install (fakeroot when
  # not root), the Pd .dek unpacked by tests
  groff-base dpkg-dev debhelper fakeroot file lintian unzip
  # licence lines checked by reuse
  reuse
)

missing_packages() {  # names...: prints those not installed, one a line
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || echo "$p"
  done
}

install_packages() {
  local missing
  mapfile -t missing < <(missing_packages "${packages[@]}")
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

# The real-time check needs a clang with RealtimeSanitizer, which Debian
# ships apart from the default clang.
rt_packages=(clang-22 libclang-rt-22-dev)
rt_cc=clang-22
rt_cxx=clang++-22

# Builds the perform routines and process callbacks with the sanitizer in a
# folder of their own and runs the tests labelled realtime. A call the
# compiler can already see to be unsafe fails the build; a report at run time
# ends the program (halt_on_error), which fails its test.
rtcheck() {
  local missing
  mapfile -t missing < <(missing_packages "${rt_packages[@]}")
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    if ! { "${sudo[@]}" apt-get update -qq &&
           DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
             "${missing[@]}"; } >/dev/null 2>&1; then
      echo "== real-time check skipped: ${rt_packages[*]} cannot be installed here"
      return 0
    fi
    echo "== installed: ${missing[*]}"
  fi
  local dir=$top/build-rtcheck symbolizer
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFAMILIES="pd;jack;lv2" \
    -DCMAKE_C_COMPILER="$rt_cc" -DCMAKE_CXX_COMPILER="$rt_cxx" -DREALTIME_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS="-Werror=function-effects" >/dev/null
  cmake --build "$dir" -j "$jobs" --target pd_realtime_test jack_realtime_test sillage_lv2 lv2run
  symbolizer=$(command -v llvm-symbolizer || true)
  RTSAN_OPTIONS="halt_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}" \
    run_tests "$dir" -L realtime
}

run_tests() {  # dir, extra ctest args...
  local dir=$1; shift
  (cd "$dir" && ctest -j "$jobs" --output-on-failure "$@")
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
    run_tests "$top/build-asan"
    echo "== real-time paths under RealtimeSanitizer"
    rtcheck ;;
  rtcheck)
    rtcheck ;;
  package)
    make_packages ;;
  fuzz)
    "$top/fontbanks/fuzz/run_fuzz.sh" "${2:-300}" "$top/build-fuzz" ;;
  *)
    echo "usage: ./build.sh [test | rtcheck | package | fuzz [SECONDS]]" >&2; exit 2 ;;
esac
