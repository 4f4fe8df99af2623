#!/usr/bin/env bash
# Renders each tab of the main window into docs/screenshots, in Chinese (*.png) and English (*-en.png)
# (offscreen, software rendering, loopback only).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev --target tovrin-screenshots
for language in zh en; do
    QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software scripts/in-netns.sh \
        build/dev/tools/screenshots/tovrin-screenshots docs/screenshots "$language"
done
