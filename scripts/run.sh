#!/usr/bin/env bash
# Install what is missing, build, and start Tovrin.
#
# With a console configured (a saved console address, or ~/.config/ventor/host) Tovrin starts
# alone. Without one it plays a simulated console on 127.0.0.1:6000, which prints every line it
# receives here; Tovrin then runs with a demo profile under build/, so the user's own settings
# stay untouched. Stop with Ctrl+C or Tovrin's 退出.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake --preset release
cmake --build --preset release --target tovrin tovrin-console-sim

app=build/release/src/app/tovrin
sim=build/release/tools/sim/tovrin-console-sim

settings="${XDG_CONFIG_HOME:-$HOME/.config}/ostrelle/tovrin.conf"
host_file="$HOME/.config/ventor/host"
if grep -q '^switchHost=' "$settings" 2>/dev/null || grep -q '[^[:space:]]' "$host_file" 2>/dev/null; then
    exec "$app"
fi

demo="$PWD/build/demo-profile"
mkdir -p "$demo/ostrelle"
[ -f "$demo/ostrelle/tovrin.conf" ] || printf '[General]\nswitchHost=127.0.0.1\n' > "$demo/ostrelle/tovrin.conf"

echo "No console configured: playing the simulated console on 127.0.0.1:6000 (profile $demo)."
"$sim" --listen 127.0.0.1:6000 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
XDG_CONFIG_HOME="$demo" "$app"
