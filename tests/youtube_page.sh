# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that start a download through the window (after
# xvfb.sh). The caller sets workdir and defines fail.

# window_position WID: prints "X Y" of the window's corner.
window_position() {
    xdotool getwindowgeometry "$1" | sed -n 's/^ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p'
}

# red_box WID: bounding box WxH+X+Y of the pure red of the download button's
# text, empty when the YouTube page is not in front.
red_box() {
    import -window "$1" "$workdir/probe.png"
    convert "$workdir/probe.png" -alpha off -fuzz 10% -fill black +opaque 'rgb(255,0,0)' \
        -fill white -opaque 'rgb(255,0,0)' -format '%@' info: 2>/dev/null
}

# color_pixels WID RGB: how many pixels of the window have colour RGB.
color_pixels() {
    import -window "$1" "$workdir/probe.png"
    convert "$workdir/probe.png" -alpha off -fuzz 3% -fill black +opaque "rgb($2)" \
        -fill white -opaque "rgb($2)" -colorspace Gray -format '%[fx:round(mean*w*h)]' info:
}

# show_youtube_page WID: clicks the "YouTube" tab, the second of the row
# (the tabs' widths follow the font), and sets bx and by to the middle of the
# download button on the screen, and tab_x to the tab's x on the screen.
show_youtube_page() {
    local wx wy x box=
    read -r wx wy < <(window_position "$1")
    for x in 100 110 120 90 130 140; do
        xdotool mousemove $((wx + x)) $((wy + 18)) click 1
        sleep 0.3
        box=$(red_box "$1")
        [[ "$box" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 20 ] && break
        box=
    done
    [ -n "$box" ] || fail "could not bring the YouTube page to the front"
    [[ "$box" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]
    bx=$((wx + BASH_REMATCH[3] + BASH_REMATCH[1] / 2))
    by=$((wy + BASH_REMATCH[4] + BASH_REMATCH[2] / 2))
    tab_x=$((wx + x))
}

# start_download ADDRESS FILE: types ADDRESS into the page's address field,
# clicks the download button and confirms FILE in the save dialog.
start_download() {
    local dialog dx dy
    # The address field's middle lies 57 px above the button's (layout 51 and 108.5).
    xdotool mousemove "$bx" $((by - 57)) click 1
    sleep 0.2
    xdotool type --delay 5 "$1"
    xdotool mousemove "$bx" "$by" click 1

    dialog=$(find_window '^Save As$') || fail "no save dialog"
    sleep 0.5
    read -r dx dy < <(window_position "$dialog")
    xdotool mousemove $((dx + 20)) $((dy + 20))
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    # The name field has the focus and the proposed name selected.
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 5 "$2"
    xdotool key Return
}

# tabs_round_trip WID SHOT WHILE: while the window waits on something, clicks
# the first tab, known by the violet disc of its convert button's picture,
# saves the window to SHOT, and clicks back to the YouTube tab, known by the
# grey of its example line and no violet (after show_youtube_page, which sets
# tab_x). WHILE names the wait in the failures.
tabs_round_trip() {
    local violet='120,120,200' grey='128,128,128' wx wy shown=
    read -r wx wy < <(window_position "$1")
    xdotool mousemove $((wx + 30)) $((wy + 18)) click 1
    for _ in $(seq 60); do
        [ "$(color_pixels "$1" "$violet")" -gt 30 ] && shown=1 && break
        sleep 0.1
    done
    [ -n "$shown" ] || fail "a click on the first tab was not shown during $3"
    import -window "$1" "$2"
    xdotool mousemove "$tab_x" $((wy + 18)) click 1
    shown=
    for _ in $(seq 60); do
        [ "$(color_pixels "$1" "$violet")" = 0 ] && [ "$(color_pixels "$1" "$grey")" -gt 50 ] &&
            shown=1 && break
        sleep 0.1
    done
    [ -n "$shown" ] || fail "the YouTube page did not come back during $3"
}
