#!/usr/bin/env bash
# Packs the build with CPack as scripts/package.sh does (from the build at hand, not a second
# release build), checks the package's files, dependencies and scripts and runs lintian on it, and
# unpacks it into WORK/root for the whole-process test to run.
set -euo pipefail
build=$1
work=$2
command -v dpkg-shlibdeps >/dev/null || { echo "SKIP: needs dpkg-shlibdeps (dpkg-dev)"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
shopt -s nullglob
debs=("$work"/tovrin_*_"$(dpkg --print-architecture)".deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one tovrin_<version>_<arch>.deb, found: ${debs[*]:-none}"
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

id=com.ostrelle.Tovrin
expected="./usr/bin/tovrin
./usr/lib/udev/rules.d/70-tovrin-uinput.rules
./usr/share/applications/$id.desktop
./usr/share/dbus-1/services/$id.service
./usr/share/doc/tovrin/changelog.gz
./usr/share/doc/tovrin/copyright
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/64x64/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/libinput/50-tovrin-virtual-keyboard.quirks
./usr/share/man/man1/tovrin.1.gz
./usr/share/metainfo/$id.metainfo.xml"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected" ] || fail "files differ from the expected list:
$(diff <(echo "$expected") <(echo "$files") || true)"

depends=$(dpkg-deb -f "$deb" Depends)
# Libraries found by dpkg-shlibdeps, and the QML modules loaded by name.
for package in libqt6core6 libqt6gui6 libqt6quick6 libqt6dbus6 libqt6websockets6 libqrencode4 \
    libavahi-client3 libxkbcommon0 qml6-module-qtquick qml6-module-qtquick-controls \
    qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtquick-window \
    qml6-module-qtqml-workerscript libglib2.0-bin; do
    [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done
[[ "$(dpkg-deb -f "$deb" Recommends)" == *avahi-daemon* ]] || fail "avahi-daemon is not recommended"
# Every library the program needs is one a dependency brings.
dpkg-deb -x "$deb" "$work/root"
missing=$(ldd "$work/root/usr/bin/tovrin" | grep 'not found' || true)
[ -z "$missing" ] || fail "unresolved libraries: $missing"

dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
    [ -x "$work/control/$script" ] || fail "$script is missing or not executable"
    grep -q 'udevadm control --reload' "$work/control/$script" || fail "$script does not reload udev rules"
    grep -q 'udevadm trigger --subsystem-match=input --subsystem-match=misc' "$work/control/$script" \
        || fail "$script does not apply the rule to present devices"
    sh -n "$work/control/$script" || fail "$script is not valid sh"
done
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" || fail "lintian finds errors"
else
    echo "lintian not installed: not run"
fi
echo "PASS: package, unpacked in $work/root"
