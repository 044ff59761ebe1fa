#!/usr/bin/env bash
# Resampling benchmark: fsconv and centshift against sox (and libsoxr's
# high-quality preset when its headers are installed), speed and quality.
#   resample/bench/bench.sh [build dir]     (default: build; RUNS=5 timed runs)
# Not part of the test suite: it writes about 1 GB of scratch files and takes
# a few minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${RUNS:-5}
py=/usr/bin/python3
fsconv=$build/bin/fsconv
centshift=$build/bin/centshift
cents=100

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

echo "== making a 10-minute stereo 44.1 kHz 24-bit file"
sox -q -n -r 44100 -c 2 -b 24 "$work/long.wav" synth 600 pinknoise vol 0.5
echo "   $(soxi -D "$work/long.wav") s, $(du -h "$work/long.wav" | cut -f1)"

# One speed comparison: a title, then name/command pairs for our tool, its
# sox counterpart and (when built) libsoxr. Prints times and ratios.
speed_section() {
  local title=$1 ours=$2 ours_cmd=$3 sox_name=$4 sox_cmd=$5 soxr_cmd=$6
  echo
  echo "== speed: $title (median of $runs runs each, taking turns)"
  local cmds=("$ours_cmd" "$sox_cmd")
  [ -z "$soxr" ] || cmds+=("$soxr_cmd")
  time_rounds "${cmds[@]}"
  printf '   %-22s %s s\n' "$ours" "${T[0]}" "$sox_name" "${T[1]}"
  printf '   %-22s %s   (goal: 0.65 or less)\n' "$ours / sox" "$(ratio "${T[0]}" "${T[1]}")"
  if [ -n "$soxr" ]; then
    printf '   %-22s %s s\n' "libsoxr HQ" "${T[2]}"
    printf '   %-22s %s\n' "$ours / libsoxr" "$(ratio "${T[0]}" "${T[2]}")"
  fi
  rm -f "$work"/out-*.wav
}

in=$work/long.wav
speed_section "44.1 kHz -> 48 kHz, 24-bit WAVE out" \
  fsconv "\"$fsconv\" --rate 48000 \"$in\" \"$work/out-fsconv.wav\"" \
  "sox rate -v" "sox -D \"$in\" -b 24 \"$work/out-sox.wav\" rate -v 48000" \
  "\"$soxr\" \"$in\" \"$work/out-soxr.wav\" 48000 48000"

shift_ratio=$("$py" -c "print(repr(2 ** ($cents / 1200)))")   # pitch factor
out_rate=$("$py" -c "print(repr(44100 / $shift_ratio))")        # libsoxr's view of it
if [ -x "$centshift" ]; then
  speed_section "+$cents cents, 24-bit WAVE out" \
    centshift "\"$centshift\" --cent $cents \"$in\" \"$work/out-centshift.wav\"" \
    "sox speed + rate -v" "sox -D \"$in\" -b 24 \"$work/out-sox.wav\" speed $shift_ratio rate -v 44100" \
    "\"$soxr\" \"$in\" \"$work/out-soxr.wav\" $out_rate 44100"
fi

echo
echo "== quality (float output; -1 dBFS tones; figures relative to the tone)"
q=$work/q
mkdir -p "$q"
"$py" "$here/analyze.py" make "$q"
for s in pass-44100:44100 pass-48000:48000 sine-44100:44100 sine-48000:48000; do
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
convert_all fsconv conv_fsconv
"$py" "$here/analyze.py" rate "$q" fsconv fsconv
convert_all sox conv_sox
"$py" "$here/analyze.py" rate "$q" sox "sox rate -v"
if [ -n "$soxr" ]; then
  convert_all soxr conv_soxr
  "$py" "$here/analyze.py" rate "$q" soxr "libsoxr HQ"
fi

if [ -x "$centshift" ]; then
  "$centshift" --float --cent $cents "$q/sine-44100.wav" "$q/centshift-shift.wav"
  sox -D "$q/sine-44100.wav" -e floating-point -b 32 "$q/sox-shift.wav" speed "$shift_ratio" rate -v 44100
  for p in centshift sox; do to_raw "$q/$p-shift.wav" "$q/$p-shift.f32"; done
  "$py" "$here/analyze.py" shift "$q" centshift centshift $cents
  "$py" "$here/analyze.py" shift "$q" sox "sox speed+rate" $cents
  if [ -n "$soxr" ]; then
    "$soxr" "$q/sine-44100.wav" "$q/soxr-shift.wav" "$out_rate" 44100 float
    to_raw "$q/soxr-shift.wav" "$q/soxr-shift.f32"
    "$py" "$here/analyze.py" shift "$q" soxr "libsoxr HQ" $cents
  fi
fi
