#!/usr/bin/env bash
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
# Benchmark: pairmerge over a generated tree of stereo pairs against the same
# merges done one by one with `sox -M`. Prints median wall times and the ratio.
#
#   pairmerge/bench/bench.sh [build dir]
#   PAIRS=16 SECONDS_PER_FILE=180 BITS=16 RUNS=3 pairmerge/bench/bench.sh
#
# The default tree holds 16 pairs of 3-minute 44.1 kHz stereo files (about
# 1 GB of input, 1 GB of output per run); raise PAIRS or SECONDS_PER_FILE for
# a larger run. Scratch files go to $TMPDIR (or /tmp) and are removed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
pairmerge=$build/bin/pairmerge
pairs=${PAIRS:-16}
seconds=${SECONDS_PER_FILE:-180}
bits=${BITS:-16}
runs=${RUNS:-3}
[ -x "$pairmerge" ] || { echo "no $pairmerge: build first" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is needed" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pairmerge-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
soxout=$scratch/sox
mkdir -p "$tree" "$soxout"

echo "== generating $pairs pairs of ${seconds} s, 44100 Hz, stereo, ${bits}-bit"
for i in $(seq 1 "$pairs"); do
  dir=$tree/session$(( (i - 1) / 4 ))
  mkdir -p "$dir"
  sox -V1 -n -r 44100 -c 2 -b "$bits" "$dir/take${i}L.wav" synth "$seconds" whitenoise gain -6
  sox -V1 -n -r 44100 -c 2 -b "$bits" "$dir/take${i}R.wav" synth "$((seconds - 1))" pinknoise gain -6
done
input_bytes=$(du -cb "$tree" | tail -1 | cut -f1)

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
# Each run prints two times: until the tool ends (output in the page cache)
# and until a following sync has put it on disk.
run_pairmerge() {
  find "$tree" -name '*4.wav' -delete; sync
  local t0; t0=$(now)
  "$pairmerge" "$tree" >/dev/null
  echo "$(elapsed "$t0") $(sync; elapsed "$t0")"
}
run_sox() {
  rm -f "$soxout"/*.wav; sync
  local t0; t0=$(now)
  find "$tree" -name '*L.wav' | sort | while read -r left; do
    name=$(basename "$left" L.wav)
    sox -M "$left" "${left%L.wav}R.wav" "$soxout/${name}4.wav"
  done
  echo "$(elapsed "$t0") $(sync; elapsed "$t0")"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column() { printf '%s\n' "${@:2}" | cut -d' ' -f"$1"; }

# The tools take turns so that a change in machine load biases neither.
pm_times=() sox_times=()
for r in $(seq 1 "$runs"); do
  pm_times+=("$(run_pairmerge)")
  sox_times+=("$(run_sox)")
done
output_bytes=$(du -cb "$soxout" | tail -1 | cut -f1)

# Both tools must have made the same samples.
first=$(find "$tree" -name '*4.wav' | sort | head -1)
if ! cmp -s <(sox "$first" -t raw -) <(sox "$soxout/$(basename "$first")" -t raw -); then
  echo "pairmerge and sox -M disagree on $first" >&2; exit 1
fi

pm=$(column 1 "${pm_times[@]}" | median); pm_disk=$(column 2 "${pm_times[@]}" | median)
sx=$(column 1 "${sox_times[@]}" | median); sx_disk=$(column 2 "${sox_times[@]}" | median)
printf '== %d pairs, %.2f GB in, %.2f GB out, median of %d runs\n' \
  "$pairs" "$(calc "$input_bytes / 1e9")" "$(calc "$output_bytes / 1e9")" "$runs"
printf '%-28s %10s %10s %7s\n' "" pairmerge "sox -M" ratio
printf '%-28s %9.2fs %9.2fs %7s\n' "until the tool ends" "$pm" "$sx" "$(calc "$pm / $sx")"
printf '%-28s %9.2fs %9.2fs %7s\n' "until written to disk (sync)" "$pm_disk" "$sx_disk" "$(calc "$pm_disk / $sx_disk")"
