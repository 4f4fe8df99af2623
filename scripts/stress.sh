#!/usr/bin/env bash
# Runs a command several times in a row while busy loops keep every core occupied: a test that
# waits for time instead of for an event fails here first. Stops at the first failing run.
#
#   scripts/stress.sh [RUNS] [COMMAND [ARGS...]]
#
# RUNS: 3 unless given (1 to 100). COMMAND: the dev suite in a loopback-only namespace unless
# given. STRESS_RUN_LIMIT: the seconds one run may take (default 1800). The load stops with the
# script, and by itself once every run could have used up its limit.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    runs=$1
    shift
fi
limit=${STRESS_RUN_LIMIT:-1800}
if [ "$runs" -lt 1 ] || [ "$runs" -gt 100 ] || ! [[ $limit =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [RUNS (1-100)] [COMMAND [ARGS...]]; STRESS_RUN_LIMIT in seconds" >&2
    exit 2
fi
[ $# -gt 0 ] || set -- scripts/in-netns.sh ctest --preset dev

load=()
run=
# shellcheck disable=SC2317 # run by the trap
finish() {
    # Only what this script started, by PID. timeout passes the signal on to what it runs.
    if [ -n "$run" ]; then
        kill -TERM "$run" 2>/dev/null || true
        wait "$run" 2>/dev/null || true
    fi
    for pid in "${load[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${load[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# One loop per core at the tests' own priority: they get no more of the machine than on a busy
# CI runner.
cores=$(nproc)
for ((i = 0; i < cores; ++i)); do
    timeout $((runs * limit + 60)) sh -c 'while :; do :; done' &
    load+=("$!")
done
echo "stress: $cores busy loops; $runs run(s) of: $*"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

status=0
passed=0
for ((i = 1; i <= runs; ++i)); do
    start=$(now_ms)
    # In the background, so that a signal to this script is handled at once.
    timeout --kill-after=30 "$limit" "$@" &
    run=$!
    if wait "$run"; then status=0; else status=$?; fi
    run=
    ms=$(($(now_ms) - start))
    time=$(printf '%d.%d s' $((ms / 1000)) $((ms % 1000 / 100)))
    case $status in
        0) echo "stress: run $i/$runs passed in $time" ;;
        124 | 137) echo "stress: run $i/$runs timed out after $time (STRESS_RUN_LIMIT=$limit)" ;;
        *) echo "stress: run $i/$runs failed (exit $status) in $time" ;;
    esac
    [ "$status" -eq 0 ] || break
    passed=$i
done
echo "stress: $passed of $runs run(s) passed"
exit "$status"
