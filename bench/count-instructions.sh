#!/usr/bin/env bash
# Instructions per loop iteration of a benchmark's fixed-count loops, counted by callgrind:
# repeatable whatever else the machine is doing. Each named function runs 100000 iterations when
# the benchmark is started with --fixed.
# Usage: bench/count-instructions.sh BENCH FUNCTION...
#   bench/count-instructions.sh build/release/bench/bench_padstate tovrinFixedPress tovrinFixedStick
#   bench/count-instructions.sh build/release/bench/bench_keyboard tovrinFixedKeyStick tovrinFixedKeyButton tovrinFixedKeyPass
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,7p' "$0" >&2; exit 2; }
bench=$1
shift
out=$(mktemp)
trap 'rm -f "$out" "$out".*' EXIT
iterations=100000
for fn in "$@"; do
    valgrind --tool=callgrind --callgrind-out-file="$out.$fn" --collect-atstart=no --toggle-collect="$fn" \
        "$bench" --fixed >/dev/null 2>&1
    total=$(callgrind_annotate "$out.$fn" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
    echo "$fn: $((total / iterations)) instructions per iteration"
done
