#!/usr/bin/env bash
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
# Resampling benchmark: fsconv and centshift against sox (and libsoxr's
# high-quality preset when its headers are installed, with its
# very-high-quality one, the nearest to ours in noise floor, beside it),
# speed and quality:
# the headline cases (44.1 -> 48 kHz and +100 cents on a 10-minute stereo
# file), the other common rates, a mono and a 6-channel file.
#   resample/bench/bench.sh [build dir]     (default: build; RUNS=5 timed runs)
#   BASE=<build dir of an earlier version> also times that version's tools in
#   the same rounds and prints our time relative to it.
#   KERNELS="avx2 generic" limits the kernels timed (default: every one this
#   processor has; each case runs our tool once per kernel in every round).
# Not part of the test suite: it writes about 2 GB of scratch files and
# takes a quarter of an hour or more.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${RUNS:-5}
py=/usr/bin/python3
fsconv=$build/bin/fsconv
centshift=$build/bin/centshift
cents=100
base=""
if [ -n "${BASE:-}" ]; then
  base=$(cd "$BASE" && pwd)
  [ -x "$base/bin/fsconv" ] || { echo "no $base/bin/fsconv" >&2; exit 1; }
fi

[ -x "$fsconv" ] || { echo "no $fsconv: build the tree first" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/resample-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Times the commands given as strings, one run of each per round for `runs`
# rounds (taking turns evens out a machine whose load changes), and sets
# T[i] to the median wall time in seconds of command i.
T=()
time_rounds() {
  local n=$# i s e
  local -a all=()
  for _ in $(seq "$runs"); do
    for ((i = 1; i <= n; i++)); do
      s=$(date +%s%N)
      eval "${!i}" >/dev/null 2>"$work/err" || { echo "failed: ${!i}" >&2; cat "$work/err" >&2; exit 1; }
      e=$(date +%s%N)
      all+=("$i:$((e - s))")
    done
  done
  mapfile -t T < <("$py" -c '
import sys, statistics
t = {}
for a in sys.argv[2:]:
    i, v = a.split(":")
    t.setdefault(int(i), []).append(int(v))
for i in range(1, int(sys.argv[1]) + 1):
    print("%.3f" % (statistics.median(t[i]) / 1e9))' "$n" "${all[@]}")
}
ratio() { "$py" -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }

# Raw stereo float <-> WAVE (32-bit float) through sox.
to_wav() { sox -t f32 -r "$2" -c 2 "$1" -e floating-point -b 32 "$3"; }
to_raw() { sox -V1 "$1" -t f32 "$2"; }

soxr=""
if [ -f /usr/include/soxr.h ]; then
  if g++ -O2 -o "$work/soxrconv" "$here/soxrconv.cpp" -lsoxr -lsndfile 2>"$work/err"; then
    soxr=$work/soxrconv
  else
    echo "(soxr helper did not build; skipping it)" >&2
  fi
fi

# Test files: pink noise, 24-bit. The 10-minute stereo 44.1 kHz file carries
# the two headline cases; the others cover the remaining common ones.
make_noise() {  # name, rate, channels, seconds
  sox -q -n -r "$2" -c "$3" -b 24 "$work/$1.wav" synth "$4" pinknoise vol 0.5
  echo "   $1.wav: $3 ch, $2 Hz, $(soxi -D "$work/$1.wav") s, $(du -h "$work/$1.wav" | cut -f1)"
}
echo "== making the test files"
make_noise long 44100 2 600
make_noise long48 48000 2 600
make_noise long96 96000 2 300
make_noise mono 44100 1 600
make_noise six 44100 6 180
sox -q "$work/long.wav" -e floating-point -b 32 "$work/longf.wav"
echo "   longf.wav: the same as long.wav in 32-bit float"

# The kernels to time (VOREL_KERNEL): every one this processor has, or
# those KERNELS names.
kernels=()
for k in ${KERNELS:-avx512 avx2 sse2 generic}; do
  VOREL_KERNEL=$k "$fsconv" --version 2>/dev/null | grep -qx "resampler kernel: $k" && kernels+=("$k")
done
echo "== kernels: ${kernels[*]}"

# Rows of the closing tables, per kernel: case, times and ratios.
declare -A summary=()
titles=()

# One speed comparison: a title, then name/command pairs for our tool, its
# sox counterpart and (when built) libsoxr HQ, whose command with " vhq"
# added is libsoxr VHQ. Our tool runs once per kernel in
# each round (and BASE's once per kernel too: an earlier version that
# ignores VOREL_KERNEL times its own choice). Prints times and ratios.
speed_section() {
  local title=$1 ours=$2 ours_cmd=$3 sox_name=$4 sox_cmd=$5 soxr_cmd=$6
  echo
  echo "== speed: $title (median of $runs runs each, taking turns)"
  titles+=("$title")
  local cmds=("$sox_cmd") i_soxr=0 i_base=0 k i
  if [ -n "$soxr" ]; then i_soxr=${#cmds[@]}; cmds+=("$soxr_cmd" "$soxr_cmd vhq"); fi
  local i_ours=${#cmds[@]}
  for k in "${kernels[@]}"; do cmds+=("VOREL_KERNEL=$k $ours_cmd"); done
  if [ -n "$base" ]; then
    i_base=${#cmds[@]}
    for k in "${kernels[@]}"; do cmds+=("VOREL_KERNEL=$k ${ours_cmd//"$build/bin"/"$base/bin"}"); done
  fi
  time_rounds "${cmds[@]}"
  local t_sox=${T[0]} t_soxr="-" t_vhq="-"
  printf '   %-24s %s s\n' "$sox_name" "$t_sox"
  if [ -n "$soxr" ]; then
    t_soxr=${T[$i_soxr]} t_vhq=${T[$((i_soxr + 1))]}
    printf '   %-24s %s s\n' "libsoxr HQ" "$t_soxr" "libsoxr VHQ" "$t_vhq"
  fi
  i=0
  for k in "${kernels[@]}"; do
    local t=${T[$((i_ours + i))]} r_soxr="-" r_vhq="-" t_base="-" r_base="-"
    [ -n "$soxr" ] && r_soxr=$(ratio "$t" "$t_soxr") && r_vhq=$(ratio "$t" "$t_vhq")
    if [ -n "$base" ]; then t_base=${T[$((i_base + i))]}; r_base=$(ratio "$t" "$t_base"); fi
    printf '   %-24s %s s   / sox %s   / libsoxr %s   / VHQ %s   / BASE %s\n' "$ours ($k)" "$t" \
      "$(ratio "$t" "$t_sox")" "$r_soxr" "$r_vhq" "$r_base"
    summary[$k,$title]=$(printf '%-44s %7s %7s %7s %7s %7s %7s %7s %7s' "$title" "$t" "$t_sox" \
      "$t_soxr" "$t_vhq" "$(ratio "$t" "$t_sox")" "$r_soxr" "$r_vhq" "$r_base")
    i=$((i + 1))
  done
  rm -f "$work"/out-*.wav
}

# fsconv against sox rate -v and libsoxr HQ: title, input file, output rate,
# and "float" for float output (else 24-bit).
rate_case() {
  local title=$1 in=$2 rate=$3 ours_fmt="" sox_fmt="-b 24" soxr_fmt=""
  if [ "${4:-}" = float ]; then ours_fmt="--float" sox_fmt="-e floating-point -b 32" soxr_fmt=float; fi
  speed_section "$title" \
    fsconv "\"$fsconv\" $ours_fmt --rate $rate \"$in\" \"$work/out-fsconv.wav\"" \
    "sox rate -v" "sox -D \"$in\" $sox_fmt \"$work/out-sox.wav\" rate -v $rate" \
    "\"$soxr\" \"$in\" \"$work/out-soxr.wav\" $rate $rate $soxr_fmt"
}

shift_ratio=$("$py" -c "print(repr(2 ** ($cents / 1200)))")   # pitch factor
out_rate=$("$py" -c "print(repr(44100 / $shift_ratio))")        # libsoxr's view of it
shift_case() {  # title, input file, "float" or nothing
  local title=$1 in=$2 ours_fmt="" sox_fmt="-b 24" soxr_fmt=""
  if [ "${3:-}" = float ]; then ours_fmt="--float" sox_fmt="-e floating-point -b 32" soxr_fmt=float; fi
  [ -x "$centshift" ] || return 0
  speed_section "$title" \
    centshift "\"$centshift\" $ours_fmt --cent $cents \"$in\" \"$work/out-centshift.wav\"" \
    "sox speed + rate -v" "sox -D \"$in\" $sox_fmt \"$work/out-sox.wav\" speed $shift_ratio rate -v 44100" \
    "\"$soxr\" \"$in\" \"$work/out-soxr.wav\" $out_rate 44100 $soxr_fmt"
}

rate_case "44.1 -> 48 kHz, stereo 10 min" "$work/long.wav" 48000
shift_case "+$cents cents, stereo 10 min" "$work/long.wav"
rate_case "48 -> 44.1 kHz, stereo 10 min" "$work/long48.wav" 44100
rate_case "44.1 -> 96 kHz, stereo 10 min" "$work/long.wav" 96000
rate_case "96 -> 44.1 kHz, stereo 5 min" "$work/long96.wav" 44100
rate_case "44.1 -> 48 kHz, mono 10 min" "$work/mono.wav" 48000
rate_case "44.1 -> 48 kHz, 6 channels 3 min" "$work/six.wav" 48000
rate_case "44.1 -> 48 kHz, stereo 10 min, float" "$work/longf.wav" 48000 float
shift_case "+$cents cents, stereo 10 min, float" "$work/longf.wav" float

echo
echo "== summary: median wall times in seconds and ratios (24-bit WAVE out unless float)"
for k in "${kernels[@]}"; do
  echo "   -- kernel $k"
  printf '   %-44s %7s %7s %7s %7s %7s %7s %7s %7s\n' "case" "ours" "sox" "soxr" "vhq" "/sox" \
    "/soxr" "/vhq" "/BASE"
  for t in "${titles[@]}"; do echo "   ${summary[$k,$t]}"; done
done
echo "   (machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores;" \
  "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"

echo
echo "== quality (float output; -1 dBFS tones; figures relative to the tone)"
q=$work/q
mkdir -p "$q"
"$py" "$here/analyze.py" make "$q"
for s in pass-44100:44100 pass-48000:48000 sine-44100:44100 sine-48000:48000 pass-96000:96000 \
  sine-96000:96000; do
  to_wav "$q/${s%%:*}.f32" "${s##*:}" "$q/${s%%:*}.wav"
done
convert_all() {  # prefix, command for one conversion: cmd <in.wav> <out.wav> <out rate>
  local p=$1; shift
  "$@" "$q/pass-44100.wav" "$q/$p-up.wav" 48000
  "$@" "$q/pass-48000.wav" "$q/$p-down.wav" 44100
  "$@" "$q/sine-44100.wav" "$q/$p-sine-up.wav" 48000
  "$@" "$q/sine-48000.wav" "$q/$p-sine-down.wav" 44100
  for n in up down sine-up sine-down; do to_raw "$q/$p-$n.wav" "$q/$p-$n.f32"; done
}
conv_fsconv() { "$fsconv" --float --rate "$3" "$1" "$2"; }
conv_sox() { sox -D "$1" -e floating-point -b 32 "$2" rate -v "$3"; }
conv_soxr() { "$soxr" "$1" "$2" "$3" "$3" float; }
conv_soxrv() { "$soxr" "$1" "$2" "$3" "$3" float vhq; }
convert_all fsconv conv_fsconv
"$py" "$here/analyze.py" rate "$q" fsconv fsconv
convert_all sox conv_sox
"$py" "$here/analyze.py" rate "$q" sox "sox rate -v"
if [ -n "$soxr" ]; then
  convert_all soxr conv_soxr
  "$py" "$here/analyze.py" rate "$q" soxr "libsoxr HQ"
  convert_all soxrv conv_soxrv
  "$py" "$here/analyze.py" rate "$q" soxrv "libsoxr VHQ"
fi
# 96 -> 44.1 kHz: fsconv decimates by two first.
convert_down() {  # prefix, command as for convert_all
  local p=$1; shift
  "$@" "$q/pass-96000.wav" "$q/$p-down96.wav" 44100
  "$@" "$q/sine-96000.wav" "$q/$p-sine96.wav" 44100
  for n in down96 sine96; do to_raw "$q/$p-$n.wav" "$q/$p-$n.f32"; done
}
convert_down fsconv conv_fsconv
"$py" "$here/analyze.py" down "$q" fsconv fsconv
if [ -n "$soxr" ]; then
  convert_down soxr conv_soxr
  "$py" "$here/analyze.py" down "$q" soxr "libsoxr HQ"
  convert_down soxrv conv_soxrv
  "$py" "$here/analyze.py" down "$q" soxrv "libsoxr VHQ"
fi

if [ -x "$centshift" ]; then
  "$centshift" --float --cent $cents "$q/sine-44100.wav" "$q/centshift-shift.wav"
  sox -D "$q/sine-44100.wav" -e floating-point -b 32 "$q/sox-shift.wav" speed "$shift_ratio" rate -v 44100
  for p in centshift sox; do to_raw "$q/$p-shift.wav" "$q/$p-shift.f32"; done
  "$py" "$here/analyze.py" shift "$q" centshift centshift $cents
  "$py" "$here/analyze.py" shift "$q" sox "sox speed+rate" $cents
  if [ -n "$soxr" ]; then
    "$soxr" "$q/sine-44100.wav" "$q/soxr-shift.wav" "$out_rate" 44100 float
    "$soxr" "$q/sine-44100.wav" "$q/soxrv-shift.wav" "$out_rate" 44100 float vhq
    for p in soxr soxrv; do to_raw "$q/$p-shift.wav" "$q/$p-shift.f32"; done
    "$py" "$here/analyze.py" shift "$q" soxr "libsoxr HQ" $cents
    "$py" "$here/analyze.py" shift "$q" soxrv "libsoxr VHQ" $cents
  fi
fi

# Tones high in the band (0.4375 and 0.479 x 48 kHz) shifted a semitone
# either way: the interpolation between the variable-ratio table's phases
# shows here as spurious lines.
if [ -x "$centshift" ]; then
  echo
  echo "== spurious lines of shifted tones near Nyquist (48 kHz, float, re the -1 dBFS tone)"
  for rel in 0.4375 0.479; do
    to_wav "$q/high-$rel.f32" 48000 "$q/high-$rel.wav"
    hz=$("$py" -c "print($rel * 48000)")
    for c in 100 -100; do
      f=$("$py" -c "print(repr(2 ** ($c / 1200)))")
      "$centshift" --float --cent $c "$q/high-$rel.wav" "$q/centshift-hi.wav"
      to_raw "$q/centshift-hi.wav" "$q/centshift-hi.f32"
      "$py" "$here/analyze.py" spurs "$q/centshift-hi.f32" centshift "$hz" $c 48000
      if [ -n "$soxr" ]; then
        for v in "" vhq; do
          "$soxr" "$q/high-$rel.wav" "$q/soxr-hi.wav" "$("$py" -c "print(repr(48000 / $f))")" 48000 \
            float $v
          to_raw "$q/soxr-hi.wav" "$q/soxr-hi.f32"
          "$py" "$here/analyze.py" spurs "$q/soxr-hi.f32" "libsoxr ${v:+V}HQ" "$hz" $c 48000
        done
      fi
    done
  done
fi

