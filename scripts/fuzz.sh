#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for SECONDS (default 60) on a scratch
# copy of its seed corpus in fuzz/corpus/, so the source tree is never written. Fails on any crash,
# broken invariant, leak, timeout or memory blow-up, naming the target and the input that did it
# (kept under build/fuzz/artifacts/).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
targets=(lineframer hexdecoder phonemessage phonehttp padaction keybinding keymap sysdvrbeacon macroscript)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$PWD/build/fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for target in "${targets[@]}"; do
    corpus=$scratch/$target
    cp -r "fuzz/corpus/$target" "$corpus"
    mkdir -p "$artifacts/$target"
    log=$artifacts/$target/last-run.log
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1
        -artifact_prefix="$artifacts/$target/")
    [ -e "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")

    # libFuzzer stops itself after max_total_time; the outer limit only guards against a hang in
    # its own start-up or shutdown.
    if timeout --kill-after=10 $((seconds + 120)) "build/fuzz/fuzz/fuzz_$target" "${options[@]}" "$corpus" \
        >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
        echo "fuzz $target: ok, $runs runs, $speed exec/s, $coverage"
    else
        reproducer=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
        echo "fuzz $target: FAILED; input: ${reproducer:-none written}; log: $log" >&2
        grep -m 5 -E 'ERROR|check failed|runtime error|SUMMARY' "$log" >&2 || tail -n 20 "$log" >&2
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing failed: ${failed[*]} (reproduce with build/fuzz/fuzz/fuzz_TARGET INPUT)" >&2
    exit 1
fi
