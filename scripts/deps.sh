#!/usr/bin/env bash
# Installs the Debian packages Tovrin needs to build, run and test. Idempotent, and quick when
# everything is present: apt is only asked when something is missing.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build pkg-config
    # Qt
    qt6-base-dev qt6-base-dev-tools
    # benchmarks
    libbenchmark-dev
    # the test suite runs in its own network namespace
    iproute2 util-linux
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
