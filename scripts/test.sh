#!/usr/bin/env bash
# The whole test suite: install what is missing, build, run every test in an isolated network
# namespace, then again under AddressSanitizer and UndefinedBehaviorSanitizer (skipping the slow
# tests labelled "once").
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake --preset dev
cmake --build --preset dev
scripts/in-netns.sh ctest --preset dev

cmake --preset asan
cmake --build --preset asan
scripts/in-netns.sh ctest --preset asan
