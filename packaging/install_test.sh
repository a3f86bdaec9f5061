#!/bin/bash
# Builds the Debian package from the current build, unpacks it into a scratch
# root and checks it as a user's system would see it: its files, its control
# fields, its dependencies, the desktop entry, and that the program it holds
# starts and shows its window.
# Usage: install_test.sh CPackConfig.cmake SCRATCH_DIR PROGRAM_ICON.ico
set -euo pipefail


config=$1 scratch=$2 ico=$3
fail() { echo "package: $*" >&2; exit 1; }

# shellcheck source=../tests/xvfb.sh
. "$(dirname "$0")/../tests/xvfb.sh"

rm -rf "$scratch"
mkdir -p "$scratch"
cpack --config "$config" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} = 1 ] || fail "want one .deb, found: ${debs[*]:-none}"
deb=${debs[0]}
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

# Contents: exactly three files, owned by root, the program executable.
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
want_files=$(printf '%s\n' ./usr/bin/vorlane ./usr/share/applications/vorlane.desktop \
    ./usr/share/icons/hicolor/16x16/apps/vorlane.png | sort)
[ "$files" = "$want_files" ] || fail "files in the package:"$'\n'"$files"
awk '$1 !~ /^[d-]/ {exit 1}' <<<"$listing" || fail "links or device files:"$'\n'"$listing"
awk '$2 != "root/root" {exit 1}' <<<"$listing" || fail "files not owned by root:"$'\n'"$listing"
grep -q '^-rwxr-xr-x .* \./usr/bin/vorlane$' <<<"$listing" || fail "program not executable"

root=$scratch/root
dpkg -x "$deb" "$root"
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
for plugin in platforms/libqxcb.so imageformats/libqjpeg.so imageformats/libqico.so; do
    needs_pkg "qt6/plugins/$plugin"
done
grep -qx ffmpeg <<<"$dep_names" || fail "Depends lacks ffmpeg: $depends"
grep -qx fonts-liberation2 <<<"$dep_names" || fail "Depends lacks fonts-liberation2: $depends"
recommends=$(field Recommends)
tr ',' '\n' <<<"$recommends" | sed 's/ //g' | grep -qx qt6-wayland ||
    fail "Recommends lacks qt6-wayland: $recommends"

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
[ "$(key Exec)" = vorlane ] || fail "Exec=$(key Exec)"
[ -x "$root/usr/bin/$(key Exec)" ] || fail "Exec names no program of the package"
[ -f "$root/usr/share/icons/hicolor/16x16/apps/$(key Icon).png" ] || fail "Icon=$(key Icon) is not in hicolor"
[[ ";$(key Categories)" == *";AudioVideo;"* ]] || fail "Categories=$(key Categories)"
[ -n "$(key GenericName)" ] && [ -n "$(key Comment)" ] || fail "GenericName or Comment missing"
png=$root/usr/share/icons/hicolor/16x16/apps/vorlane.png
icon_info=$(identify -format '%m %w %h %[channels]' "$png")
[[ "$icon_info" == "PNG 16 16 srgba"* ]] || fail "icon is '$icon_info', want a 16x16 PNG with alpha"
# Its pixels are those of the program icon's 32-bit image, wherever that
# image stands in the icon file.
deep=
for i in 0 1; do
    [ "$(od -An -tu2 -j $((6 + 16 * i + 6)) -N2 "$ico" | tr -d ' ')" = 32 ] && deep=$i
done
[ -n "$deep" ] || fail "the program icon has no 32-bit image"
diff_px=$(compare -metric AE "$ico[$deep]" "$png" null: 2>&1 || true)
[ "$diff_px" = 0 ] || fail "icon differs from the 32-bit image of $ico in $diff_px pixels"

# The unpacked program starts and shows its window.
pid= xvfb_pid=
trap 'kill $pid $xvfb_pid 2>/dev/null || true' EXIT
start_xvfb "$scratch/display"
"$program" >"$scratch/program.log" 2>&1 &
pid=$!
find_window '^Vorlane :: 0\.1$' "$pid" >/dev/null ||
    { cat "$scratch/program.log" >&2; fail "the packaged program shows no window"; }
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "package: $(basename "$deb") ok (Depends: $depends)"
