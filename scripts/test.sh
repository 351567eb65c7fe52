#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: unit, engine (against a
# real Icecast on loopback) and end-to-end (the real player on Xvfb + openbox).
# With CI=true it also builds and runs the unit and engine tests under ASan+UBSan and
# under TSan, with warnings as errors, and runs each fuzz target for 20 s.
#
# The engine-level tests (ctest's label "engine") and the end-to-end journeys run as an
# ordinary user, since root hides faults that users meet: root may raise a thread's
# priority again, an ordinary user's thread keeps the nice value it was given. Run as
# root, they drop to the user kestrova-test (scripts/as-test-user.sh), starting at nice 0
# as a user starts the player. The unit tests stay as the caller.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh --test

werror=OFF
if [[ "${CI:-}" == "true" ]]; then
    werror=ON
fi

# That user may not reach this checkout (a clone under /root is closed to it) and may not
# write in the build folders, where ctest keeps its records. So ctest only lists the
# engine tests; their programs, the fixture scripts they start (found through
# KESTROVA_FIXTURES_DIR) and the sanitizers' suppressions are copied to a folder the user
# can read, and the programs are run from there directly, each with ctest's time limit.
stage=$(mktemp -d /tmp/kestrova-test-stage.XXXXXX)
trap 'rm -rf "$stage"' EXIT
cp -r tests/fixtures "$stage/fixtures"
cp tests/lsan.supp tests/tsan.supp "$stage/"
chmod -R a+rX "$stage"
export KESTROVA_FIXTURES_DIR=$stage/fixtures
# nice -n with minus the current value: back to 0 (as root), else unchanged.
to_nice_0=(nice -n "$((-$(nice)))")
if [[ $(id -u) -ne 0 ]]; then
    to_nice_0=()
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

# The tests labelled engine in DIR, one a line: the time limit, then the command line,
# shell-quoted.
engine_commands() { # DIR
    ctest --test-dir "$1" -L engine --show-only=json-v1 | /usr/bin/python3 -c '
import json, shlex, sys
for test in json.load(sys.stdin)["tests"]:
    if not test.get("command"):
        sys.exit("ctest knows no program for " + test["name"])
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    print(int(props.get("TIMEOUT", 600)), shlex.join(test["command"]))
'
}

# DIR: the engine tests, and every other test labelled asuser (what an ordinary user may
# not do, which root would be let do), as the ordinary user.
run_engine_tests() {
    local dir=$1 list asuser limit line name failed=()
    local -a command
    list=$(engine_commands "$dir")
    [[ -n $list ]] || { echo "no engine tests in $dir" >&2; return 1; }
    asuser=$(ctest --test-dir "$dir" -L asuser -LE engine --show-only=json-v1 | /usr/bin/python3 -c '
import json, shlex, sys
for test in json.load(sys.stdin)["tests"]:
    if not test.get("command"):
        sys.exit("ctest knows no program for " + test["name"])
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    print(int(props.get("TIMEOUT", 600)), shlex.join(test["command"]))
')
    [[ -z $asuser ]] || list+=$'\n'$asuser
    mkdir -p "$stage/$(basename "$dir")"
    while read -r limit line; do
        eval "command=($line)"
        name=$(basename "${command[0]}")
        cp "${command[0]}" "$stage/$(basename "$dir")/$name"
        command[0]=$stage/$(basename "$dir")/$name
        echo "-- $name, as an ordinary user"
        (cd "$stage" && "${to_nice_0[@]}" timeout --foreground -k 10 "$limit" \
            "$root/scripts/as-test-user.sh" "${command[@]}") || failed+=("$name")
    done <<<"$list"
    if ((${#failed[@]})); then
        echo "failed in $dir: ${failed[*]}" >&2
        return 1
    fi
}

echo "== build"
# The install test puts the installed program in the prefix it was built for: a folder of
# this run's own.
build build/test -DKESTROVA_BENCH=ON -DKESTROVA_TOOLS=ON -DCMAKE_INSTALL_PREFIX="$stage/prefix"
echo "== unit tests"
run_ctest build/test unit
echo "== install test"
tests/install/run.sh build/test
echo "== engine tests"
run_engine_tests build/test
if [[ -x tests/e2e/run.sh ]]; then
    echo "== end-to-end tests"
    tests/e2e/run.sh build/test/app/kestrova-player
fi

if [[ "${CI:-}" == "true" ]]; then
    echo "== ASan+UBSan"
    build build/asan -DKESTROVA_ASAN=ON -DKESTROVA_BENCH=OFF -DKESTROVA_TOOLS=OFF
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export LSAN_OPTIONS=suppressions=$stage/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_ctest build/asan unit
    run_engine_tests build/asan
    unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
    echo "== TSan"
    build build/tsan -DKESTROVA_TSAN=ON -DKESTROVA_BENCH=OFF -DKESTROVA_TOOLS=OFF
    export TSAN_OPTIONS="suppressions=$stage/tsan.supp halt_on_error=1 second_deadlock_stack=1"
    run_ctest build/tsan unit
    run_engine_tests build/tsan
    unset TSAN_OPTIONS
    echo "== fuzzing"
    scripts/fuzz.sh 20
fi
echo "== all tests passed"
