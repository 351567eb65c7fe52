#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each on its seed corpus
# (with its dictionary fuzz/<target>.dict where there is one).
#   scripts/fuzz.sh [SECONDS]     SECONDS per target, 20 by default
#   scripts/fuzz.sh --build-only  builds the targets and runs none
# Installs clang and libFuzzer's runtime when missing (with sudo unless root; without sudo it says what to run as root). The runs
# work on copies of fuzz/corpus/, so the corpus in the tree does not grow. Any crash,
# sanitizer report or broken property fails the script; the input that did it is kept in
# the build folder (fuzz-artifacts/) and printed with the command that replays it.
# FUZZ_BUILD_DIR chooses the build folder (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-20}
build_only=0
if [[ $seconds == --build-only ]]; then
    build_only=1
    seconds=20
fi
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
build=${FUZZ_BUILD_DIR:-build/fuzz}

scripts/install-deps.sh
missing=()
for p in clang-14 libclang-rt-14-dev; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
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
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
        "${missing[@]}"
fi

CC=clang-14 CXX=clang++-14 cmake -G Ninja -S "$root" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON \
    -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=OFF -DKESTROVA_TOOLS=OFF >/dev/null
ninja -C "$build" -j2 fuzzers
((build_only == 0)) || exit 0

# Scratch space on tmpfs where there is one: the settings-file target writes (and syncs)
# a file several times per input, the stream target records into it.
scratch=$(mktemp -d -p /dev/shm kestrova-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$root/$build/fuzz-artifacts
mkdir -p "$artifacts"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# target, the most bytes an input may have (a settings file, an outline block of up to 254
# rectangles, an ICY block of at most 255 x 16 bytes, a playlist of a few KiB, a station's
# answers of a few seconds of audio)
targets=("ini 4096" "outline 4100" "icy 4080" "playlist 8192" "stream 65536")
failed=()
for entry in "${targets[@]}"; do
    read -r name max_len <<<"$entry"
    corpus=$scratch/corpus-$name
    mkdir -p "$corpus"
    cp fuzz/corpus/"$name"/* "$corpus"/
    log=$scratch/$name.log
    dict=()
    if [[ -f fuzz/$name.dict ]]; then
        dict=(-dict="$root/fuzz/$name.dict")
    fi
    echo "== fuzz_$name, ${seconds} s"
    # A count far beyond the bytes in an outline block must not cost memory: any single
    # allocation above 64 MiB counts as a failure.
    if TMPDIR=$scratch "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" \
        -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "${dict[@]}" "$corpus" >"$log" 2>&1; then
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        cover=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
        echo "   ok: $execs runs, $rate runs/s, $cover, corpus $(find "$corpus" -maxdepth 1 -type f | wc -l) files"
    else
        failed+=("$name")
        echo "   FAILED; the log ends:" >&2
        tail -n 40 "$log" >&2
        artifact=$(grep -oE "$artifacts/$name-[^ ]+" "$log" | tail -1 || true)
        if [[ -n $artifact ]]; then
            echo "   replay: $build/fuzz/fuzz_$name $artifact" >&2
        fi
    fi
done

if ((${#failed[@]})); then
    echo "fuzzing found faults in: ${failed[*]}" >&2
    exit 1
fi
echo "== fuzzing: nothing found"
