#!/usr/bin/env bash
# Part of tests/install/run.sh, run as an ordinary user: the installed program in the
# read-only tree PREFIX, with a fresh HOME of its own.
#   user.sh PREFIX VERSION WM_CLASS
#
# --help and --version answer with no display at all, and --help names the settings file
# the program would use. Then the program runs twice on a private Xvfb (the window system
# it picks itself), once without and once with XDG_CONFIG_HOME: its window's X11 class is
# the desktop entry's StartupWMClass, it ends cleanly on SIGTERM, and it has written its
# settings to the user's configuration folder (folders made 0700) and nothing beside itself.
set -uo pipefail
prefix=$1
version=$2
wm_class=$3
player=$prefix/bin/kestrova-player

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-install-user.XXXXXX")
xvfb=
running=
# shellcheck disable=SC2317 # run by the EXIT trap, which shellcheck does not follow
cleanup() {
    [[ -z $running ]] || kill -KILL "$running" 2>/dev/null
    [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home
mkdir -m 755 "$HOME"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME)
out=$("${no_display[@]}" "$player" --version 2>&1) || fail "--version: exit status $?"
[[ $out == "kestrova-player $version" ]] || fail "--version printed: $out"

from_home=$HOME/.config/kestrova/kestrova
while read -r xdg expected; do
    setting=()
    [[ $xdg == - ]] || setting=("XDG_CONFIG_HOME=$xdg")
    out=$("${no_display[@]}" "${setting[@]}" "$player" --help 2>&1) || fail "--help: exit status $?"
    [[ $out == *"Usage: kestrova-player"* && $out == *"Settings file: $expected"* ]] ||
        fail "--help with XDG_CONFIG_HOME=$xdg, settings at $expected expected, printed: $out"
done <<EOF
- $from_home
$work/cfg $work/cfg/kestrova/kestrova
cfg $from_home
EOF
[[ ! -e $HOME/.config ]] || fail "--help made $HOME/.config"

exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
display=:$(head -n1 "$work/display")
[[ $display != : ]] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; exit 1; }

# run_player XDG_CONFIG_HOME|- SETTINGS_FILE FOLDERS_MADE...
run_player() {
    local xdg=$1 expected=$2 setting=(-u XDG_CONFIG_HOME) wid='' status
    shift 2
    [[ $xdg == - ]] || setting=("XDG_CONFIG_HOME=$xdg")
    (cd "$work" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY "${setting[@]}" \
        DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS=disabled: \
        SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
        "$player" >"$work/player.log" 2>&1) &
    running=$!
    for _ in $(seq 150); do
        wid=$(DISPLAY=$display xdotool search --onlyvisible --pid "$running" 2>/dev/null | head -n1)
        [[ -n $wid ]] && break
        kill -0 "$running" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z $wid ]]; then
        fail "no window of the installed program (XDG_CONFIG_HOME=$xdg)"
        cat "$work/player.log" >&2
        kill -KILL "$running" 2>/dev/null
        wait "$running"
        running=
        return
    fi
    local class
    class=$(DISPLAY=$display xprop -id "$wid" WM_CLASS)
    [[ $class == *", \"$wm_class\"" ]] || fail "the window's $class, the entry's StartupWMClass=$wm_class"

    kill -TERM "$running"
    for _ in $(seq 100); do
        kill -0 "$running" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$running" 2>/dev/null; then
        fail "the program did not end within 10 s of SIGTERM"
        kill -KILL "$running"
        wait "$running"
        running=
        return
    fi
    wait "$running"
    status=$?
    running=
    ((status == 0)) || { fail "exit status $status after SIGTERM"; cat "$work/player.log" >&2; }

    if ! grep -q '^Left=' "$expected" 2>/dev/null; then
        fail "no settings written to $expected (XDG_CONFIG_HOME=$xdg)"
    fi
    local folder
    for folder in "$@"; do
        [[ $(stat -c %a "$folder" 2>/dev/null) == 700 ]] ||
            fail "$folder: mode $(stat -c %a "$folder" 2>&1), 700 expected"
    done
}

run_player - "$from_home" "$HOME/.config" "$HOME/.config/kestrova"
mkdir -m 755 "$work/cfg"
run_player "$work/cfg" "$work/cfg/kestrova/kestrova" "$work/cfg/kestrova"
[[ $(stat -c %a "$work/cfg") == 755 ]] || fail "the mode of XDG_CONFIG_HOME itself changed"
leftovers=$(find "$prefix" -newer "$work/display" 2>&1)
[[ -z $leftovers && ! -e $prefix/bin/kestrova ]] || fail "written beside the program: $leftovers"

exit $((failures > 0))
