#!/usr/bin/env bash
# The whole test suite: install what is missing, check the format and the English translation,
# build, run every test in an isolated network namespace, fuzz each parser of outside input for
# 20 s, then run the tests again under AddressSanitizer and UndefinedBehaviorSanitizer (skipping
# the slow tests labelled "once").
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

# The tree is kept in clang-format's form; a stray format fails fast, before any build.
scripts/format.sh --check
# Every text has its English translation, and the translation file holds no text the sources lost.
scripts/translations.py check

cmake --preset dev
cmake --build --preset dev
scripts/in-netns.sh ctest --preset dev

scripts/fuzz.sh 20

cmake --preset asan
cmake --build --preset asan
scripts/in-netns.sh ctest --preset asan
