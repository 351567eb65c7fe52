#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build, the player and the tests
# need and the machine lacks. Safe to run again: it only installs what is missing.
#   scripts/install-deps.sh          build + run needs
#   scripts/install-deps.sh --test   also the servers and desktop pieces the tests drive
set -euo pipefail

build_pkgs=(
    cmake ninja-build g++ pkg-config clang-format
    # a second build on the same machine compiles only what changed
    ccache
    qt6-base-dev qt6-qpa-plugins libxcb1-dev libxcb-xfixes0-dev libgl-dev
    # where no X server is reachable, the player falls back to Qt's Wayland platform
    qt6-wayland
    # the failure sound: the sound theme's error event through the sound server
    libcanberra-dev libcanberra-pulse sound-theme-freedesktop
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
    libsdl2-dev
    # ALSA's own error lines are kept quiet while SDL looks for a card
    libasound2-dev
    # the engine's output wherever a sound server answers
    libpulse-dev
    # https stations: the engine checks certificates against the system's store
    ca-certificates
    libgtest-dev libbenchmark-dev
    fonts-terminus-otb fonts-dejavu-core fonts-liberation2
    # the demo station of the run command
    icecast2 ffmpeg python3
)
test_pkgs=(
    xvfb xauth openbox tint2 xdotool x11-utils imagemagick xclip
    # what a window gets drawn, as the X server sees it (the DAMAGE extension)
    libxcb-damage0
    # a Wayland session: a real compositor and Qt's Wayland platform
    weston qt6-wayland iproute2
    pulseaudio pulseaudio-utils procps psmisc
    # a private session bus and a client of it (busctl) for the desktop's media controls;
    # a private system bus and logind's and NetworkManager's stand-ins on it (python3-dbus,
    # and GLib's main loop for the latter) for the wake from sleep and the network's state
    dbus-daemon systemd python3-dbus python3-gi
    # packet loss and partitions inside the network tests' own namespaces
    nftables
    # a screen reader's side: the accessibility bus and a client of it
    at-spi2-core python3-pyatspi
    stress-ng mpg123 mpv
    # the engine tests' fault server makes a self-signed certificate
    openssl
    # a real web proxy on loopback for the stations behind one
    tinyproxy
    # the install test: the validators of the desktop files, the Debian package build
    desktop-file-utils appstream dpkg-dev file
    # the style check of the shell scripts (scripts/check-style.sh)
    shellcheck
)

want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
    want+=("${test_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    # A minimal Debian has no sudo: then say what to run as root instead.
    if ! command -v sudo >/dev/null; then
        echo "$(basename "$0"): missing ${missing[*]}; as root, run: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    sudo_cmd=(sudo)
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
