#!/usr/bin/env bash
# Installs the Debian packages Tovrin needs to build, run and test. Idempotent, and quick when
# everything is present: apt is only asked when something is missing.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build pkg-config
    # Qt
    qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-svg-dev
    qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
    # the English translation: lupdate and lrelease, and their CMake functions
    qt6-l10n-tools qt6-tools-dev
    # keyboard: key names and system-wide capture
    libxkbcommon-dev libxkbcommon-x11-dev xkb-data libx11-dev libxi-dev libx11-xcb-dev libxtst-dev
    libevdev-dev libudev-dev
    # game controllers attached to the computer (SDL 2.26: virtual controllers in tests)
    libsdl2-dev
    # phones: QR code and DNS-SD advertisement
    libqrencode-dev libavahi-client-dev
    # Chinese text
    fonts-noto-cjk
    # the IEEE registry of hardware address blocks: the console maker's, compiled in
    ieee-data
    # tests: a virtual X server and setxkbmap, a QR decoder, the browser the phone page is tested
    # in, a Chinese locale and the C library's Chinese messages
    xvfb xauth x11-xkb-utils zbar-tools chromium locales libc-l10n
    # benchmarks
    libbenchmark-dev
    # fuzzing the parsers of outside input (scripts/fuzz.sh): clang with libFuzzer and the
    # sanitizer runtimes
    clang libfuzzer-14-dev libclang-rt-14-dev
    # the source format, checked by the test command
    clang-format
    # the test suite runs in its own network namespace
    iproute2 util-linux
    # logind, the desktop portal and the screen saver, mocked on private buses
    python3-dbusmock
    # desktop integration: icons rendered at build time, private session buses and gapplication in
    # tests, the Debian package and the validators of what it installs
    librsvg2-bin dbus-daemon libglib2.0-bin dpkg-dev desktop-file-utils appstream lintian
)

# Node.js drives the browser tests; a Node.js from elsewhere that ships its own npm is fine.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The phone page's browser test drives Debian's chromium with playwright-core from npm (never a
# downloaded browser). npm is asked only when node_modules is missing or older than the lock file.
browser_test="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/phone/browser"
if [ ! -d "$browser_test/node_modules" ] || [ "$browser_test/package-lock.json" -nt "$browser_test/node_modules" ]; then
    (cd "$browser_test" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
    touch "$browser_test/node_modules"
fi
