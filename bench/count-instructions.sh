#!/usr/bin/env bash
# Instructions per PadState call, counted by callgrind: repeatable whatever the machine is doing.
# Usage: bench/count-instructions.sh build/release/bench/bench_padstate
set -euo pipefail
bench=${1:-build/release/bench/bench_padstate}
out=$(mktemp)
trap 'rm -f "$out" "$out".*' EXIT
calls=100000
for fn in tovrinFixedPress tovrinFixedStick; do
    valgrind --tool=callgrind --callgrind-out-file="$out.$fn" --collect-atstart=no --toggle-collect="$fn" \
        "$bench" --fixed >/dev/null 2>&1
    total=$(callgrind_annotate "$out.$fn" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
    case $fn in
        tovrinFixedPress) echo "press + release pair: $((total / calls)) instructions ($((total / calls / 2)) per call)" ;;
        tovrinFixedStick) echo "setStick (merged position changes, line sent): $((total / calls)) instructions per call" ;;
    esac
done
