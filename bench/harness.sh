# The shared part of the benchmarks' wrappers (run_player_bench.sh, run_weather_bench.sh,
# run_soak_bench.sh), sourced by them after they set:
#   here          the bench folder
#   usage_lines   the lines of their own header that say how to call them ("2,3")
#   tag           the name of their folder under /tmp (kestrova-TAG.XXXXXX)
#   script        the harness they run (player_bench.py, weather_bench.py, soak_bench.py)
#   extra_tools   commands they need besides the desktop, the station and the sound server
#   keep_on_pass  1: the folder stays after a run that passed (what was captured is the
#                 point); else it goes unless KESTROVA_BENCH_KEEP is set
# and optionally the function harness_args, which prints (one a line) arguments for the
# harness from the build folder ($build). Checks the build and the tools, makes the folder,
# runs the harness as kestrova-test when root (the harness and the servers it starts at
# nice -11), sweeps what a harness that died left behind. Exits with the
# harness's status.
if (($# < 1)) || [[ ! -x ${1}/app/kestrova-player ]]; then
    sed -n "${usage_lines}p" "$0" >&2
    echo "$(basename "$0"): no ${1:-BUILD_DIR}/app/kestrova-player (ninja -C BUILD_DIR kestrova-player)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
player=$build/app/kestrova-player
shift
extra_args=()
if declare -F harness_args >/dev/null; then
    mapfile -t extra_args < <(harness_args)
fi

missing=()
for tool in Xvfb openbox tint2 xdotool xprop xwininfo display icecast2 ffmpeg pulseaudio parec \
    "${extra_tools[@]}"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "$(basename "$0"): missing ${missing[*]} (scripts/install-deps.sh --test installs them)" >&2
    exit 2
fi

work=$(mktemp -d "/tmp/kestrova-$tag.XXXXXX")
chmod 755 "$work"
nice=()
if [[ $(id -u) -eq 0 ]]; then
    "$here/../scripts/as-test-user.sh" true # creates the user when missing
    chown kestrova-test: "$work"
    [[ -d /tmp/.X11-unix ]] || install -d -m 1777 /tmp/.X11-unix
    nice=(nice -n -11)
fi

# The harness ends everything it started by PID; this sweep is for a harness that died.
sweep() { "$here/../scripts/sweep.sh" "$work/pids"; }
trap sweep EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

changed=$(git -C "$here/.." status --porcelain --untracked-files=no 2>/dev/null | wc -l)
echo "# $(git -C "$here/.." log -1 --format='%h %s (%cd)' --date=iso 2>/dev/null)," \
    "$changed files changed in the tree; player built $(date -r "$player" '+%F %T')"
echo "# $(nproc) cores; as $( ((${#nice[@]})) && echo kestrova-test || id -un)," \
    "the harness and the servers it starts at nice $( ((${#nice[@]})) && echo -11 || nice)"
cd "$work"
"${nice[@]}" "$here/../scripts/as-test-user.sh" /usr/bin/python3 "$here/$script" \
    --player "$player" --work "$work" "${extra_args[@]}" "$@"
status=$?
cd /
sweep
if ((status == 0)) && [[ ${keep_on_pass:-0} != 1 && -z ${KESTROVA_BENCH_KEEP:-} ]]; then
    rm -rf "$work"
else
    # The player's copy is the one large file; what was recorded and measured stays.
    rm -f "$work"/players/*/kestrova-player
    echo "bench files kept in $work"
fi
exit $status
