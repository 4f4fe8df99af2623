#!/usr/bin/env bash
# Runs a command in a new network namespace with only loopback up: nothing it does can reach a
# real network, and name lookups fail at once.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

# As root a plain network namespace; otherwise a user namespace maps us to root inside it.
flags=(-n)
[ "$(id -u)" -eq 0 ] || flags=(-r -n)
exec unshare "${flags[@]}" -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
