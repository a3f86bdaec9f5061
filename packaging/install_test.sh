#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as a user's system would see it, unpacked into a scratch
# root: its files, its control fields, its dependencies, the desktop entry,
# the icons, the software centres' description, and that the program it
# holds starts and shows its window.
# Usage: install_test.sh PACKAGE.deb SCRATCH_DIR PROGRAM_ICON.ico
set -euo pipefail


deb=$1 scratch=$2 ico=$3
fail() { echo "package: $*" >&2; exit 1; }

# shellcheck source=../tests/xvfb.sh
. "$(dirname "$0")/../tests/xvfb.sh"

rm -rf "$scratch"
mkdir -p "$scratch"
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "vorlane_0.1_$arch.deb" ] || fail "file name $(basename "$deb")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
for want in "Package=vorlane" "Version=0.1" "Architecture=$arch" "Section=video"; do
    got=$(field "${want%%=*}")
    [ "$got" = "${want#*=}" ] || fail "${want%%=*} is '$got', want '${want#*=}'"
done
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@example\.org\>$ ]] || fail "Maintainer '$(field Maintainer)'"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
dep_names=$(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/ //g' | sort)

# Contents: exactly these files, owned by root, the program executable.
icon_sizes="16 24 32 48 64 128 256"
metainfo=./usr/share/metainfo/org.example.vorlane.metainfo.xml
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
want_files=$({
    printf '%s\n' ./usr/bin/vorlane ./usr/share/applications/vorlane.desktop "$metainfo" \
        ./usr/share/icons/hicolor/scalable/apps/vorlane.svg \
        ./usr/share/doc/vorlane/copyright ./usr/share/doc/vorlane/changelog.gz \
        ./usr/share/man/man1/vorlane.1.gz ./usr/share/man/fr/man1/vorlane.1.gz
    for size in $icon_sizes; do echo "./usr/share/icons/hicolor/${size}x$size/apps/vorlane.png"; done
} | sort)
[ "$files" = "$want_files" ] || fail "files in the package:"$'\n'"$files"
awk '$1 !~ /^[d-]/ {exit 1}' <<<"$listing" || fail "links or device files:"$'\n'"$listing"
awk '$2 != "root/root" {exit 1}' <<<"$listing" || fail "files not owned by root:"$'\n'"$listing"
grep -q '^-rwxr-xr-x .* \./usr/bin/vorlane$' <<<"$listing" || fail "program not executable"

# Unpacked with its control files (DEBIAN/) where dpkg-shlibdeps looks for a
# package being built.
root=$scratch/source/debian/vorlane
mkdir -p "$root"
printf 'Source: vorlane\n\nPackage: vorlane\nArchitecture: any\n' >"$scratch/source/debian/control"
dpkg-deb -R "$deb" "$root"
program=$root/usr/bin/vorlane

# Every library the program links, and the Qt plugins it loads, come from a
# package that Depends names.
# With merged /usr, dpkg may record a library under /lib rather than /usr/lib.
owner() { { dpkg -S "$1" || dpkg -S "${1#/usr}"; } 2>/dev/null | head -1 | cut -d: -f1; }
needs_pkg() {
    local pkg
    pkg=$(owner "$1")
    [ -n "$pkg" ] || fail "no package holds $1"
    grep -qx "$pkg" <<<"$dep_names" || fail "$1 comes from $pkg, which Depends does not name: $depends"
}
linked=$(ldd "$program")
for lib in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v l="$lib" '$1 == l && $2 == "=>" {print $3; exit}' <<<"$linked")
    [ -n "$path" ] || fail "$lib not found on this system"
    needs_pkg "$(readlink -f "$path")"
done
# The lowest versions are at least those of the symbols the program uses.
shlibs=$(cd "$scratch/source" && dpkg-shlibdeps -O debian/vorlane/usr/bin/vorlane 2>"$scratch/shlibdeps.log") ||
    { cat "$scratch/shlibdeps.log" >&2; fail "dpkg-shlibdeps failed"; }
while IFS= read -r need; do
    [[ "$need" =~ ^\ *([a-z0-9.+-]+)\ *\(\>=\ *([^\)]+)\)\ *$ ]] || continue
    name=${BASH_REMATCH[1]} min=${BASH_REMATCH[2]}
    ours=$(tr ',' '\n' <<<"$depends" | sed -n "s/^ *$name *(>= *\([^)]*\)) *\$/\1/p")
    [ -n "$ours" ] || fail "Depends gives $name no lowest version; the program needs $name (>= $min)"
    dpkg --compare-versions "$ours" ge "$min" ||
        fail "Depends has $name (>= $ours); the program needs $name (>= $min)"
done < <(tr ',' '\n' <<<"${shlibs#shlibs:Depends=}")
for plugin in platforms/libqxcb.so imageformats/libqjpeg.so imageformats/libqico.so; do
    needs_pkg "qt6/plugins/$plugin"
done
# OpenSSL is not linked: the program loads it when https first needs it.
ssl=$(ldconfig -p | awk '$1 == "libssl.so.3" && !found {print $NF; found = 1}')
[ -n "$ssl" ] || fail "libssl.so.3 not found on this system"
needs_pkg "$(readlink -f "$ssl")"
grep -qx ffmpeg <<<"$dep_names" || fail "Depends lacks ffmpeg: $depends"
grep -qx fonts-liberation2 <<<"$dep_names" || fail "Depends lacks fonts-liberation2: $depends"
needs_pkg "qt6/translations/qtbase_fr.qm"
recommends=$(field Recommends)
for want in qt6-wayland ca-certificates xdg-utils libproxy1-plugin-gsettings \
    libproxy1-plugin-kconfig libproxy1-plugin-networkmanager libproxy1-plugin-webkit; do
    tr ',' '\n' <<<"$recommends" | sed 's/ //g' | grep -qx "$want" ||
        fail "Recommends lacks $want: $recommends"
done

# And this system, where the program just ran its tests, satisfies them all.
while IFS= read -r dep; do
    [[ "$dep" =~ ^\ *([a-z0-9.+-]+)\ *(\((..?)\ *([^\)]+)\))?\ *$ ]] || fail "cannot read dependency '$dep'"
    name=${BASH_REMATCH[1]} op=${BASH_REMATCH[3]} version=${BASH_REMATCH[4]}
    have=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null || true)
    [[ "$have" == "install ok installed "* ]] || fail "dependency $name is not an installed package"
    if [ -n "$op" ]; then
        dpkg --compare-versions "${have##* }" "$op" "$version" ||
            fail "installed $name ${have##* } does not satisfy ($op $version)"
    fi
done < <(tr ',' '\n' <<<"$depends")

# The desktop entry is valid and points at the files beside it.
entry=$root/usr/share/applications/vorlane.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
key() { sed -n "s/^$1=//p" "$entry"; }
# Files opened from the file manager come as arguments, several at once.
[ "$(key Exec)" = "vorlane %F" ] || fail "Exec=$(key Exec)"
[ -x "$root/usr/bin/$(key Exec | cut -d' ' -f1)" ] || fail "Exec names no program of the package"
[ "$(key MimeType)" = "video/x-flv;" ] || fail "MimeType=$(key MimeType)"
[[ ";$(key Categories)" == *";AudioVideo;"* ]] || fail "Categories=$(key Categories)"
[ -n "$(key GenericName)" ] && [ -n "$(key Comment)" ] || fail "GenericName or Comment missing"
for word in FLV MPEG AVI ffmpeg convertir télécharger vidéo video download; do
    [[ ";$(key Keywords)" == *";$word;"* ]] || fail "Keywords=$(key Keywords) lacks $word"
done

# Installed, the entry is what opens FLV files: xdg-mime names it, in
# scratch data and configuration folders where nothing else is installed.
query_flv() {
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
        XDG_MENU_PREFIX= HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
        XDG_CONFIG_DIRS="$scratch/xdg" XDG_DATA_HOME="$scratch/home/.local/share" \
        XDG_DATA_DIRS="$scratch/data" xdg-mime query default video/x-flv
}
mkdir -p "$scratch/home/.config" "$scratch/home/.local/share" "$scratch/xdg" "$scratch/data/applications"
[ -z "$(query_flv)" ] || fail "video/x-flv has a default before the install: $(query_flv)"
# As the package installs it, with the desktop database that its trigger builds.
cp "$entry" "$scratch/data/applications/"
update-desktop-database "$scratch/data/applications"
[ "$(query_flv)" = vorlane.desktop ] || fail "xdg-mime names '$(query_flv)' for video/x-flv"

# The icon at every size of the theme, as a PNG with alpha of exactly that
# size, and as a well-formed SVG.
hicolor=$root/usr/share/icons/hicolor
for size in $icon_sizes; do
    png=$hicolor/${size}x$size/apps/$(key Icon).png
    [ -f "$png" ] || fail "Icon=$(key Icon) is not in hicolor at $size"
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$png is no PNG"
    icon_info=$(identify -format '%m %w %h %z %[channels]' "$png")
    [[ "$icon_info" == "PNG $size $size 8 srgba"* ]] ||
        fail "icon is '$icon_info', want a ${size}x$size PNG with alpha"
done
svg=$hicolor/scalable/apps/$(key Icon).svg
xmllint --noout "$svg" || fail "$svg is not well-formed"
[ "$(xmllint --xpath 'namespace-uri(/*)' "$svg")" = http://www.w3.org/2000/svg ] ||
    fail "$svg is not an SVG picture"
png=$hicolor/16x16/apps/vorlane.png
# Its pixels are those of the program icon's 32-bit image, wherever that
# image stands in the icon file.
deep=
for i in 0 1; do
    [ "$(od -An -tu2 -j $((6 + 16 * i + 6)) -N2 "$ico" | tr -d ' ')" = 32 ] && deep=$i
done
[ -n "$deep" ] || fail "the program icon has no 32-bit image"
diff_px=$(compare -metric AE "$ico[$deep]" "$png" null: 2>&1 || true)
[ "$diff_px" = 0 ] || fail "icon differs from the 32-bit image of $ico in $diff_px pixels"

# The software centres' description is valid, alone and beside the files it
# names, and describes this package's entry and version.
appstreamcli validate --no-net --pedantic "$root/$metainfo" || fail "appstreamcli rejects $metainfo"
appstreamcli validate-tree --no-net --pedantic "$root" || fail "appstreamcli rejects the package's tree"
meta() { xmllint --xpath "string($1)" "$root/$metainfo"; }
[ "$(meta '/component/provides/mediatype')" = video/x-flv ] ||
    fail "the metainfo provides no video/x-flv"
[ -f "$root/usr/share/applications/$(meta '/component/launchable[@type="desktop-id"]')" ] ||
    fail "the metainfo launches no desktop entry of the package"
[ "$(meta '/component/releases/release[1]/@version')" = "$(field Version)" ] ||
    fail "the metainfo's release is not the package's version"

# The unpacked program starts and shows its window, which the desktop can
# tie to the entry and show sharply beyond 16 pixels.
pid= xvfb_pid=
trap 'kill $pid $xvfb_pid 2>/dev/null || true' EXIT
start_xvfb "$scratch/display"
"$program" >"$scratch/program.log" 2>&1 &
pid=$!
wid=$(find_window '^Vorlane :: 0\.1$' "$pid") ||
    { cat "$scratch/program.log" >&2; fail "the packaged program shows no window"; }
wm_class=$(xprop -id "$wid" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
[ "$wm_class" = "$(key StartupWMClass)" ] ||
    fail "window class '$wm_class', StartupWMClass=$(key StartupWMClass)"
sent=$(xprop -id "$wid" -notype _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \1).*/\1/p' | sort -n | tr '\n' ' ')
for size in 16 24 32 48 64 128; do
    [[ " $sent" == *" $size "* ]] || fail "the window's icon lacks $size pixels (sends: $sent)"
done
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "package: $(basename "$deb") ok (Depends: $depends)"
