#!/usr/bin/env bash
# Runs the convergence model test over as many seeds as the time allows (default an hour), in the
# loopback-only namespace, and says how many ran clean. A failing seed prints its shortest failing
# prefix; add it to the table in tests/app/tst_convergence.cpp.
#   scripts/convergence.sh [SECONDS] [FIRST_SEED]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-3600}
first=${2:-1000}
test=build/dev/tests/app/tst_convergence
[ -x "$test" ] || { cmake --preset dev >/dev/null && cmake --build build/dev --target tst_convergence; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Far more seeds than fit; the test skips the rest once the time is up.
TOVRIN_CONVERGENCE_SEEDS="$first-$((first + 100000))" TOVRIN_CONVERGENCE_SECONDS="$seconds" \
    QT_QPA_PLATFORM=offscreen timeout $((seconds + 600)) scripts/in-netns.sh "$test" -maxwarnings 0 >"$log" 2>&1 || true
clean=$(grep -c '^PASS   : TestConvergence::seeds' "$log" || true)
failed=$(grep -c '^FAIL!  : TestConvergence::seeds' "$log" || true)
grep -A400 '^FAIL!  : TestConvergence::seeds' "$log" | grep -v '^PASS\|^SKIP\|^QWARN\|^QDEBUG' || true
echo "convergence: $clean seeds ran clean, $failed failed, from seed $first, in ${seconds}s"
[ "$failed" -eq 0 ]
