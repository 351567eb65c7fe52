# shellcheck shell=bash
# The shared part of the benchmarks' wrappers, sourced by them. Each piece is a function:
#
#   bench_build BUILD_DIR FILE USAGE_LINES
#                   build := BUILD_DIR made absolute; exits 2 with the wrapper's usage
#                   (those lines of its header) and a hint when BUILD_DIR/FILE is missing
#   bench_tools TOOL...
#                   exits 2 naming the commands that are missing
#   bench_work TAG  work := a new folder /tmp/kestrova-TAG.XXXXXX that the test user can
#                   read; at exit the processes started by bench_start end (by PID), so do
#                   those a harness recorded in $work/pids, and the folder goes unless
#                   bench_keep is 1 or KESTROVA_BENCH_KEEP is set
#   bench_start CMD [ARG...]
#                   runs CMD in the background until the wrapper exits
#   bench_fixture SCRIPT READY SECONDS [ARG...]
#                   starts tests/fixtures/SCRIPT with ARGs (its output in $work/SCRIPT.log)
#                   and waits up to SECONDS for the file READY; exits 1 with the log
#                   when it does not come
#   bench_json FILE KEY...
#                   prints the value at that path of the JSON in FILE
#   bench_header    prints the commit measured and the machine's cores
#
# and harness_run ARGS..., the whole run of a Python harness on a private desktop
# (run_player_bench.sh, run_weather_bench.sh, run_soak_bench.sh), which reads:
#   usage_lines   the lines of the wrapper's header that say how to call it ("2,3")
#   tag           the name of its folder under /tmp (kestrova-TAG.XXXXXX)
#   script        the harness it runs (player_bench.py, weather_bench.py, soak_bench.py)
#   extra_tools   commands it needs besides the desktop, the station and the sound server
#   keep_on_pass  1: the folder stays after a run that passed (what was captured is the
#                 point); else it goes unless KESTROVA_BENCH_KEEP is set
# and optionally the function harness_args, which prints (one a line) arguments for the
# harness from the build folder ($build). It checks the build and the tools, runs the
# harness as kestrova-test when root (the harness and the servers it starts at nice -11)
# and exits with the harness's status; a folder whose run failed stays.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_build() { # BUILD_DIR FILE USAGE_LINES
    if [[ -z ${1:-} || ! -e $1/$2 ]]; then
        sed -n "${3}p" "$0" >&2
        local hint
        hint="ninja -C ${1:-BUILD_DIR} $(basename "$2")"
        [[ $2 != bench/* ]] || hint+=", configured with -DKESTROVA_BENCH=ON"
        echo "$(basename "$0"): no ${1:-BUILD_DIR}/$2 ($hint)" >&2
        exit 2
    fi
    build=$(cd "$1" && pwd)
}

bench_tools() { # TOOL...
    local tool missing=()
    for tool in "$@"; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    if ((${#missing[@]})); then
        echo "$(basename "$0"): missing ${missing[*]} (scripts/install-deps.sh --test installs them)" >&2
        exit 2
    fi
}

bench_pids=()
bench_keep=0
bench_cleanup() {
    local pid
    for pid in "${bench_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${bench_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    # A harness ends everything it started by PID; this sweep is for one that died.
    [[ ! -f $work/pids ]] || "$bench_root/scripts/sweep.sh" "$work/pids"
    if [[ $bench_keep == 1 || -n ${KESTROVA_BENCH_KEEP:-} ]]; then
        echo "bench files kept in $work"
    else
        rm -rf "$work"
    fi
}

bench_work() { # TAG
    work=$(mktemp -d "/tmp/kestrova-$1.XXXXXX")
    chmod 755 "$work"
    trap bench_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

bench_start() { # CMD [ARG...]
    "$@" &
    bench_pids+=($!)
}

bench_fixture() { # SCRIPT READY SECONDS [ARG...]
    local fixture=$1 ready=$2 tenths=$(($3 * 10)) i
    shift 3
    bench_start /usr/bin/python3 "$bench_root/tests/fixtures/$fixture" "$@" >"$work/$fixture.log" 2>&1
    for ((i = 0; i < tenths; i++)); do
        [[ -f $ready ]] && return 0
        sleep 0.1
    done
    cat "$work/$fixture.log" >&2
    exit 1
}

bench_json() { # FILE KEY...
    /usr/bin/python3 -c '
import json, sys
value = json.load(open(sys.argv[1]))
for key in sys.argv[2:]:
    value = value[key]
print(value)' "$@"
}

bench_header() {
    local changed
    changed=$(git -C "$bench_root" status --porcelain --untracked-files=no 2>/dev/null | wc -l)
    echo "# $(git -C "$bench_root" log -1 --format='%h %s (%cd)' --date=iso 2>/dev/null)," \
        "$changed files changed in the tree; $(nproc) cores"
}

# shellcheck disable=SC2154 # usage_lines, tag, script and extra_tools come from the wrapper
harness_run() { # BUILD_DIR [harness arguments...]
    bench_build "${1:-}" app/kestrova-player "$usage_lines"
    local player=$build/app/kestrova-player
    shift
    local extra_args=()
    if declare -F harness_args >/dev/null; then
        mapfile -t extra_args < <(harness_args)
    fi
    bench_tools Xvfb openbox tint2 xdotool xprop xwininfo display icecast2 ffmpeg pulseaudio \
        parec "${extra_tools[@]}"

    bench_work "$tag"
    bench_keep=1 # until the harness has passed: an interrupted run keeps what it captured
    local nice=()
    if [[ $(id -u) -eq 0 ]]; then
        "$bench_root/scripts/as-test-user.sh" true # creates the user when missing
        chown kestrova-test: "$work"
        [[ -d /tmp/.X11-unix ]] || install -d -m 1777 /tmp/.X11-unix
        nice=(nice -n -11)
    fi

    local who level
    who=$(id -un)
    level=$(nice)
    if ((${#nice[@]})); then
        who=kestrova-test
        level=-11
    fi
    bench_header
    echo "# player built $(date -r "$player" '+%F %T'); as $who, the harness and the servers" \
        "it starts at nice $level"
    cd "$work" || exit 1
    "${nice[@]}" "$bench_root/scripts/as-test-user.sh" /usr/bin/python3 "$bench_root/bench/$script" \
        --player "$player" --work "$work" "${extra_args[@]}" "$@"
    local status=$?
    cd / || exit 1
    if ((status == 0)) && [[ ${keep_on_pass:-0} != 1 && -z ${KESTROVA_BENCH_KEEP:-} ]]; then
        bench_keep=0
    else
        # The player's copy is the one large file; what was recorded and measured stays.
        rm -f "$work"/players/*/kestrova-player
    fi
    exit $status
}
