#!/usr/bin/env bash
# Install what is missing, build, and start the simulated console on 127.0.0.1:6000 in the
# foreground; it prints every command line it receives. Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake --preset release
cmake --build --preset release --target tovrin-console-sim

exec build/release/tools/sim/tovrin-console-sim --listen 127.0.0.1:6000 "$@"
