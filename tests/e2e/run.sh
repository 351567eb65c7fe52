#!/usr/bin/env bash
# End-to-end journeys: the real player on a private X desktop (Xvfb, openbox, tint2),
# against a real Icecast on loopback, driven with xdotool and judged by what shows on
# the screen and what comes out of the audio device. See journeys.py.
#
#   tests/e2e/run.sh PATH/TO/kestrova-player [--docs DIR] [JOURNEY ...]
#
# JOURNEY: a journey's number or a word of its title, to run only those. --docs DIR
# also writes the README's screenshots (playing, idle, no-signal, menu, about) to DIR.
# Prints one line per journey and "N passed, N failed"; exits non-zero when any failed.
# A run's files stay in a temporary folder when it fails (or with KESTROVA_E2E_KEEP=1).
# Run as root, it runs itself as the ordinary user kestrova-test (see below).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../scripts" && pwd)

if (($# < 1)); then
    sed -n '6,12p' "$0" >&2
    exit 2
fi
player=$1
shift
if [[ ! -x $player ]]; then
    echo "run.sh: no executable player at $player" >&2
    exit 2
fi
missing=()
for tool in Xvfb openbox tint2 xdotool xprop xwininfo xev convert display icecast2 ffmpeg weston pulseaudio parec ss dbus-daemon busctl; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[[ -r /usr/share/fonts/opentype/terminus/terminus-normal.otb ]] || missing+=(fonts-terminus-otb)
[[ -r /usr/share/sounds/freedesktop/stereo/dialog-error.oga ]] || missing+=(sound-theme-freedesktop)
compgen -G "/usr/lib/*/libcanberra-*/libcanberra-pulse.so" >/dev/null || missing+=(libcanberra-pulse)
compgen -G "/usr/lib/*/libxcb-damage.so.0" >/dev/null || missing+=(libxcb-damage0)
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null || missing+=(qt6-wayland)
if ((${#missing[@]})); then
    echo "run.sh: missing ${missing[*]} (scripts/install-deps.sh --test installs them)" >&2
    exit 2
fi

# Real users are not root, and root hides faults they meet: as root the journeys run as
# the ordinary test user (scripts/as-test-user.sh), everything they start too, at nice 0
# as a user starts the player. The harness, the fixtures and the player are copied to a
# folder that user can read first, since the checkout may lie where it cannot (/root).
if [[ $(id -u) -eq 0 ]]; then
    stage=$("$scripts/stage.sh" new "tests/e2e=$here" "tests/fixtures=$here/../fixtures" \
        "kestrova-player=$player" "scripts=$scripts")
    trap 'rm -rf "$stage"' EXIT
    mkdir -m 1777 "$stage/docs"
    args=()
    docs=
    while (($#)); do
        if [[ $1 == --docs && $# -ge 2 ]]; then
            docs=$2
            args+=(--docs "$stage/docs")
            shift 2
        else
            args+=("$1")
            shift
        fi
    done
    status=0
    (cd "$stage" && nice -n "$((-$(nice)))" "$scripts/as-test-user.sh" \
        "$stage/tests/e2e/run.sh" "$stage/kestrova-player" "${args[@]}") || status=$?
    if [[ -n $docs ]] && compgen -G "$stage/docs/*.png" >/dev/null; then
        mkdir -p "$docs"
        cp "$stage"/docs/*.png "$docs/"
    fi
    exit $status
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-e2e.XXXXXX")

# The harness ends everything it started by PID, also when a check fails; this sweep is
# for a harness that died itself.
sweep() { "$scripts/sweep.sh" "$work/pids"; }
trap sweep EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

/usr/bin/python3 "$here/journeys.py" --player "$player" --work "$work" "$@"
status=$?
sweep
if ((status == 0)) && [[ -z ${KESTROVA_E2E_KEEP:-} ]]; then
    rm -rf "$work"
else
    echo "end-to-end files kept in $work"
fi
exit $status
