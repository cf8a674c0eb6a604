#!/bin/bash
# Lays out an installation, validates its desktop entry and AppStream data,
# builds the .deb, lints it, unpacks it and runs the programs from it.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. cmake --install lays out everything under the prefix.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null
root=$work/stage/usr
for f in bin/keyloom bin/keyloomctl lib/keyloom/libtavriui.so.1 lib/keyloom/libtavritypes.so.1 \
         share/keyloom/config.xml share/keyloom/skins/theme1/Keyloom.ico share/keyloom/skins/theme1/loading.gif \
         share/applications/keyloom.desktop share/metainfo/org.keyloom.Keyloom.metainfo.xml \
         share/icons/hicolor/48x48/apps/keyloom.png share/icons/hicolor/scalable/apps/keyloom.svg \
         lib/udev/rules.d/70-keyloom.rules share/man/man1/keyloom.1.gz share/man/man1/keyloomctl.1.gz \
         share/doc/keyloom/copyright share/dbus-1/interfaces/org.keyloom.Keyloom1.xml; do
    [ -e "$root/$f" ] || fail "the installation has no $f"
done
for d in layouts language driver; do
    [ -n "$(ls -A "$root/share/keyloom/$d")" ] || fail "share/keyloom/$d is empty"
done
grep -q 'TAG+="uaccess"' "$root/lib/udev/rules.d/70-keyloom.rules" || fail "the udev rules give no uaccess"
# Nothing of the tests' own skins is installed.
# (Outputs are taken whole before they are searched: with pipefail, a grep -q
# that stops reading early would fail the pipeline through SIGPIPE.)
if compgen -G "$root/share/keyloom/skins/theme1/test_*" >/dev/null; then fail "test pictures were installed"; fi

# 2. The desktop entry and the AppStream data are valid.
desktop-file-validate "$root/share/applications/keyloom.desktop"
appstreamcli validate --no-net "$root/share/metainfo/org.keyloom.Keyloom.metainfo.xml" >/dev/null

# 3. The .deb, and lintian finds nothing that is not explained in the overrides.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/keyloom_*.deb)
info=$(dpkg-deb -I "$deb")
[[ $info == *"Package: keyloom"* ]] || fail "the package has no control data"
if ! lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1; then
    grep -v "root privileges" "$work/lintian.txt" >&2
    fail "lintian reports errors or warnings"
fi

# 4. Unpacked anywhere, the programs find their libraries and their data.
dpkg-deb -x "$deb" "$work/root"
libs=$(ldd "$work/root/usr/bin/keyloom" "$work/root/usr/bin/keyloomctl")
[[ $libs == *"not found"* ]] && fail "a program misses a library: $(grep "not found" <<<"$libs")"
home=$work/home
mkdir -p "$home/run"
chmod 700 "$home/run"
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
unset KEYLOOM_PROGRAM_DIR
profiles=$("$work/root/usr/bin/keyloomctl" --simulate profiles)
[ "$(echo "$profiles" | wc -l)" -eq 3 ] || fail "keyloomctl from the package shows: $profiles"
set +e
QT_QPA_PLATFORM=offscreen "$work/root/usr/bin/keyloom" --quit 2>/dev/null
rc=$?
set -e
[ $rc -eq 1 ] || fail "keyloom --quit from the package exits with $rc instead of 1 (none runs)"
echo "package ok: $(basename "$deb")"
