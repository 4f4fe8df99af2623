#!/usr/bin/env bash
# Installs the build into a temporary root with prefix /usr, as the package does, and checks what
# landed with the desktop's own validators, and that each file is where the desktop, D-Bus and
# udev look for it.
set -euo pipefail
build=$1
for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "SKIP: needs $tool (scripts/deps.sh installs it)"; exit 77; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
id=com.ostrelle.Tovrin
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
service=$root/usr/share/dbus-1/services/$id.service
for file in usr/bin/tovrin "${desktop#"$root"/}" "${metainfo#"$root"/}" "${service#"$root"/}" \
    usr/share/icons/hicolor/scalable/apps/$id.svg \
    usr/share/icons/hicolor/64x64/apps/$id.png usr/share/icons/hicolor/256x256/apps/$id.png \
    usr/lib/udev/rules.d/70-tovrin-uinput.rules usr/share/libinput/50-tovrin-virtual-keyboard.quirks; do
    [ -f "$root/$file" ] || fail "/$file is not installed"
done

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the AppStream data"
# Also finds the desktop entry and icon the AppStream data names.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli rejects the installed tree"

# The desktop finds the icon by the entry's name, D-Bus activates the name the entry implies.
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry names another icon"
grep -qx "DBusActivatable=true" "$desktop" || fail "the desktop entry is not D-Bus activatable"
grep -qx "Name=$id" "$service" || fail "the D-Bus service has another name"
grep -qx "Exec=/usr/bin/tovrin" "$service" || fail "the D-Bus service does not start /usr/bin/tovrin"
# Every desktop action runs the action of the same name.
for action in $(sed -n 's/^Actions=//p' "$desktop" | tr ';' ' '); do
    grep -A3 -x "\[Desktop Action $action\]" "$desktop" | grep -qx "Exec=gapplication action $id $action" \
        || fail "desktop action $action does not run \"$action\""
done

# PNG width and height are the big-endian words at bytes 16 and 20.
for size in 64 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$width x $height" = "$size x $size" ] || fail "the ${size} px icon is $width x $height"
done
echo "PASS: installed tree"
