#!/usr/bin/env bash
# The installed program: what `cmake --install` puts in place, the Debian package, and the
# program run from a read-only install tree by an ordinary user.
#
#   tests/install/run.sh BUILD_DIR [--no-package]
#
# BUILD_DIR must be configured with an install prefix that does not exist yet (scripts/test.sh
# gives its test build a fresh one each run): the program counts as installed only in the bin
# folder of the prefix it was built for, so the read-only copy is put exactly there, and
# removed again at the end.
#
# 1. Installs into a DESTDIR; the desktop entry passes desktop-file-validate, the metainfo
#    appstreamcli validate --no-net, and the icon is there at 16, 32, 48, 64, 128 and 256 px.
# 2. cpack -G DEB builds the package (skipped with --no-package); its Depends name the
#    shared libraries' packages and what the program needs without linking it.
# 3. The tree is copied to the prefix, every folder mode 0555, and user.sh runs the program
#    there as an ordinary user (scripts/as-test-user.sh when run as root): see that script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

usage() {
    sed -n '5p' "$0" >&2
    exit 2
}
(($# >= 1)) || usage
build=$(cd "$1" && pwd)
package=1
[[ ${2:-} == --no-package ]] && package=0
[[ $# -le 2 ]] || usage

cache_value() { # NAME: a variable from the build's cache
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
prefix=$(cache_value CMAKE_INSTALL_PREFIX)
version=$(cache_value CMAKE_PROJECT_VERSION)
[[ -n $prefix && -n $version ]] || {
    echo "install: $build is not a configured build folder" >&2
    exit 2
}
if [[ -e $prefix ]]; then
    echo "install: the build's install prefix $prefix exists; configure $build with" \
        "-DCMAKE_INSTALL_PREFIX=<a path that does not exist yet>" >&2
    exit 2
fi
for tool in desktop-file-validate appstreamcli file Xvfb xdotool xprop; do
    command -v "$tool" >/dev/null || {
        echo "install: $tool is missing (scripts/install-deps.sh --test installs it)" >&2
        exit 2
    }
done

work=$(mktemp -d /tmp/kestrova-install.XXXXXX)
cleanup() {
    if [[ -e $prefix ]]; then
        chmod -R u+w "$prefix"
        rm -rf "$prefix"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

echo "-- install into a DESTDIR"
DESTDIR=$work/dest cmake --install "$build" >"$work/install.log"
tree=$work/dest$prefix
data=$tree/share
[[ -x $tree/bin/kestrova-player ]] || fail "no bin/kestrova-player in the install tree"
desktop_file=$data/applications/org.kestrova.Player.desktop
metainfo=$data/metainfo/org.kestrova.Player.metainfo.xml
desktop-file-validate "$desktop_file" || fail "desktop-file-validate $desktop_file"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" ||
    { cat "$work/appstream.log"; fail "appstreamcli validate $metainfo"; }
for size in 16 32 48 64 128 256; do
    icon=$data/icons/hicolor/${size}x$size/apps/org.kestrova.Player.png
    if [[ ! -f $icon ]]; then
        fail "no $size px icon"
    elif ! file -b "$icon" | grep -q "^PNG image data, $size x $size,"; then
        fail "$icon: $(file -b "$icon")"
    fi
done
# Everything installed is one of the files above.
count=$(find "$tree" -type f | wc -l)
((count == 9)) || fail "$count files installed, 9 expected: $(cd "$tree" && find . -type f)"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_file")

if ((package)); then
    echo "-- the Debian package"
    cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log" ||
        { cat "$work/cpack.log"; fail "cpack -G DEB"; }
    deb=$(find "$work/package" -maxdepth 1 -name '*.deb')
    if [[ -n $deb ]]; then
        depends=$(dpkg-deb -f "$deb" Depends)
        echo "   $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB; Depends: $depends"
        # The last four come from dpkg-shlibdeps.
        for need in qt6-qpa-plugins fonts-terminus-otb libcanberra-pulse sound-theme-freedesktop \
            ca-certificates libc6 libqt6widgets6 libsdl2-2.0-0 libpulse0; do
            [[ ", $depends," == *", $need"[\ ,]* ]] || fail "the package does not depend on $need"
        done
        listing=$(dpkg-deb -c "$deb")
        for path in bin/kestrova-player share/applications/org.kestrova.Player.desktop \
            share/metainfo/org.kestrova.Player.metainfo.xml \
            share/icons/hicolor/256x256/apps/org.kestrova.Player.png; do
            grep -qF " .$prefix/$path" <<<"$listing" || fail "the package lacks $prefix/$path"
        done
    else
        fail "cpack made no .deb"
    fi
fi

echo "-- the installed program, from a read-only tree, as an ordinary user"
mkdir -p "$(dirname "$prefix")"
cp -a "$tree" "$prefix"
chmod -R a+rX,a-w "$prefix"
cp "$here/user.sh" "$work/user.sh"
chmod 755 "$work" "$work/user.sh"
status=0
(cd "$work" && "$root/scripts/as-test-user.sh" "$work/user.sh" "$prefix" "$version" "$wm_class") ||
    status=$?
((status == 0)) || fail "the installed program as an ordinary user (see above)"

if ((failures)); then
    echo "install: $failures failed" >&2
    exit 1
fi
echo "install: all passed"
