#!/usr/bin/env bash
# Time from a second launch of Tovrin to that process gone, the first one having shown and raised
# its window (the second ends only once the first has answered Activate, which it does after
# raising). Runs on a private session bus, offscreen, with a temporary HOME; run it inside
# scripts/in-netns.sh, since the first Tovrin opens its phone ports.
# Usage: scripts/in-netns.sh bench/second-launch.sh [TOVRIN] [ROUNDS]
#   scripts/in-netns.sh bench/second-launch.sh build/release/src/app/tovrin 50
set -euo pipefail
app=${1:-build/release/src/app/tovrin}
rounds=${2:-50}
[ -x "$app" ] || { echo "no program at $app" >&2; exit 2; }
[ "$rounds" -ge 1 ] && [ "$rounds" -le 1000 ] || { echo "rounds: 1 to 1000" >&2; exit 2; }

if [ -z "${TOVRIN_BENCH_BUS:-}" ]; then
    exec env TOVRIN_BENCH_BUS=1 dbus-run-session -- "$0" "$app" "$rounds"
fi

home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/config QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
"$app" 2>/dev/null &
first=$!
trap 'kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true; rm -rf "$home"' EXIT

owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner com.ostrelle.Tovrin 2>/dev/null | grep -q true
}
for _ in $(seq 100); do owned && break; sleep 0.1; done
owned || { echo "the first Tovrin did not take its name" >&2; exit 1; }
sleep 1 # let it settle: window shown, listeners up

times=()
for _ in $(seq "$rounds"); do
    start=$(date +%s%N)
    timeout 10 "$app" 2>/dev/null || { echo "a second launch failed" >&2; exit 1; }
    times+=($(( ($(date +%s%N) - start) / 1000 )))
done
kill -0 "$first" || { echo "the first Tovrin has gone" >&2; exit 1; }

printf '%s\n' "${times[@]}" | sort -n | awk -v rounds="$rounds" '
    { t[NR] = $1 }
    END {
        p90 = int(NR * 0.9); if (p90 < 1) p90 = 1
        printf "second launch to gone, %d rounds: p50 %.1f ms, p90 %.1f ms, max %.1f ms\n", rounds,
            t[int((NR + 1) / 2)] / 1000, t[p90] / 1000, t[NR] / 1000
    }'
