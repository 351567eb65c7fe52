#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: unit, engine (against a
# real Icecast on loopback) and end-to-end (the real player on Xvfb + openbox).
# With CI=true it also builds and runs the unit and engine tests under ASan+UBSan and
# under TSan, with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh --test

werror=OFF
if [[ "${CI:-}" == "true" ]]; then
    werror=ON
fi

build() { # build DIR [cmake options...]
    local dir=$1
    shift
    cmake -G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKESTROVA_WERROR=$werror "$@" >/dev/null
    ninja -C "$dir" -j2
}

run_ctest() { # DIR LABEL-REGEX
    ctest --test-dir "$1" --output-on-failure --timeout 600 -L "$2"
}

echo "== build"
build build/test
echo "== unit tests"
run_ctest build/test unit
echo "== engine tests"
run_ctest build/test engine
if [[ -x tests/e2e/run.sh ]]; then
    echo "== end-to-end tests"
    tests/e2e/run.sh build/test/app/kestrova-player
fi

if [[ "${CI:-}" == "true" ]]; then
    echo "== ASan+UBSan"
    build build/asan -DKESTROVA_ASAN=ON -DKESTROVA_BENCH=OFF -DKESTROVA_TOOLS=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build/asan 'unit|engine'
    echo "== TSan"
    build build/tsan -DKESTROVA_TSAN=ON -DKESTROVA_BENCH=OFF -DKESTROVA_TOOLS=OFF
    TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
        run_ctest build/tsan 'unit|engine'
fi
echo "== all tests passed"
