#!/usr/bin/env bash
# What one small workbook costs velloran-batch: system calls by kind, page faults, and elapsed and
# processor milliseconds per file. Each figure is the difference between a run over all 200
# workbooks of the small corpus and a run over its first 20, divided by 180, so that start-up
# costs drop out.
#   bash bench/per_file_cost.sh [BUILD_DIR] [PROGRAM]
# PROGRAM defaults to BUILD_DIR/bin/velloran-batch (give an older build's to compare).
# Needs perf and strace.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
program=${2:-$build/bin/velloran-batch}
corpus="$build/bench-corpus/small"
[ -d "$corpus" ] || "$build/tools/make_corpus" "$build/bench-corpus" small
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/few" "$work/all"
files=("$corpus"/*.xlsx)
cp "${files[@]:0:20}" "$work/few/"
cp "${files[@]}" "$work/all/"

run() { # folder, then the measuring command
  local folder=$1; shift
  rm -rf "$work/out"; mkdir "$work/out"
  "$@" "$program" --find alpha --replace omega --output-dir "$work/out" --jobs 1 "$work/$folder" > /dev/null 2>&1
}
# Syscall counts as "name count" lines, summed over all threads.
syscalls() {
  run "$1" strace -f -c -o "$work/strace-$1"
  awk 'NF >= 5 && $1 ~ /^[0-9.]+$/ && $NF != "total" {print $NF, $4}' "$work/strace-$1" | sort > "$work/calls-$1"
}
# Median of three: page faults and elapsed milliseconds.
faults() {
  for _ in 1 2 3; do
    run "$1" perf stat -x, -e page-faults -o "$work/perf"
    awk -F, '/page-faults/ {print $1}' "$work/perf"
  done | sort -n | sed -n 2p
}
# Median of five: elapsed and processor milliseconds (user + system), as "wall cpu".
millis() {
  for _ in 1 2 3 4 5; do
    run "$1" /usr/bin/time -f "%e %U %S" -o "$work/time"
    awk '{printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000}' "$work/time"
  done | sort -n -k2 | sed -n 3p
}
syscalls few; syscalls all
join -a1 -a2 -e 0 -o 0,1.2,2.2 "$work/calls-few" "$work/calls-all" |
  awk '{d = ($3 - $2) / 180; if (d >= 0.05) printf "%-16s %8.1f per file\n", $1, d; t += d} END {printf "%-16s %8.1f per file\n", "syscalls", t}'
echo "page-faults      $(echo "($(faults all) - $(faults few)) / 180" | bc -l | xargs printf "%8.1f") per file"
read -r few_wall few_cpu < <(millis few)
read -r all_wall all_cpu < <(millis all)
echo "wall ms          $(echo "($all_wall - $few_wall) / 180" | bc -l | xargs printf "%8.2f") per file"
echo "cpu ms           $(echo "($all_cpu - $few_cpu) / 180" | bc -l | xargs printf "%8.2f") per file"
