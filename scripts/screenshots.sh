#!/usr/bin/env bash
# Renders each tab of the main window into docs/screenshots at the default size, light and dark
# (*-dark*.png), in Chinese (*.png) and English (*-en.png), and the play tab on a 1366 x 768 laptop
# screen, and the play tab with the console and the phones in trouble (offscreen, software
# rendering, loopback only).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev --target tovrin-screenshots
# The phone page's made-up LAN address is this computer's inside the namespace, as it would be.
shoot() {
    QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software scripts/in-netns.sh \
        sh -c 'ip addr add 192.168.1.23/32 dev lo && exec "$@"' sh \
        build/dev/tools/screenshots/tovrin-screenshots docs/screenshots "$@"
}
for language in zh en; do
    for scheme in light dark; do
        shoot "$language" "$scheme"
    done
    shoot "$language" light 1366x768
    shoot "$language" light trouble
done
