#!/usr/bin/env bash
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
# Builds the reader's libFuzzer target with clang and runs it.
#   run_fuzz.sh SECONDS [WORK_FOLDER]
# The working corpus in WORK_FOLDER/corpus grows from run to run; the seeds
# come from the test builder. Exits non-zero when a fault is found (the input
# is kept in WORK_FOLDER as crash-*, leak-* or timeout-*).
set -euo pipefail
seconds=${1:?usage: run_fuzz.sh SECONDS [WORK_FOLDER]}
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
work=${2:-$src/../build-fuzz}
mkdir -p "$work/corpus" "$work/seeds"
work=$(cd "$work" && pwd)
cxx=${CLANGXX:-$(command -v clang++-14 || command -v clang++)}

flags=(-std=c++17 -g -O1 -Wall -Wextra -ffp-contract=off -I"$src" -I"$src/tests")
"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  "$here/fuzz_reader.cpp" "$src/soundfont.cpp" "$src/presetlist.cpp" -o "$work/fuzz_reader"
"$cxx" "${flags[@]}" "$here/write_seeds.cpp" -o "$work/write_seeds"
"$work/write_seeds" "$work/seeds"

cd "$work"
log=$work/fuzz.log
status=0
"$work/fuzz_reader" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  corpus seeds >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzz: fault found after ${runs:-?} executions (log: $log)"
  exit "$status"
fi
grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
echo "fuzz: ${runs:-?} executions in ${seconds} s without a finding (corpus: $(ls corpus | wc -l) inputs)"
