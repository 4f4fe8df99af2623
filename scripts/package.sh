#!/usr/bin/env bash
# Builds a release and packs it as a Debian package: build/package/tovrin_<version>_<arch>.deb.
# Install it with: sudo apt install ./build/package/tovrin_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

# The package installs to /usr; the paths compiled in (the udev rule's) must say so too.
cmake --preset release -DCMAKE_INSTALL_PREFIX=/usr
cmake --build --preset release --target tovrin tovrin_icons tovrin_debian_docs
rm -f build/package/tovrin_*.deb
cpack --config build/release/CPackConfig.cmake -B build/package
rm -rf build/package/_CPack_Packages
ls build/package/tovrin_*.deb
