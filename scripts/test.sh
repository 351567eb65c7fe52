#!/usr/bin/env bash
# Sets up the machine, builds and runs the tests.
#
#   scripts/test.sh               the style (scripts/check-style.sh), then everything on
#                                 the normal build: unit tests, the install test, the
#                                 engine-level tests (against a real Icecast on loopback)
#                                 and the end-to-end journeys (the real player on Xvfb +
#                                 openbox); CI=true adds the ASan+UBSan and TSan builds
#                                 (unit and engine level, warnings as errors) and 20 s of
#                                 each fuzz target
#   scripts/test.sh --quick [NAME ...]
#                                 the style and the unit tests, then the named suites;
#                                 without names, the suites the changed files touch
#   scripts/test.sh NAME ...      only these: a ctest name or regex (engine_tests,
#                                 station_tests, IniFile), or e2e, or e2e:JOURNEY (a
#                                 journey's number or a word of its title; e2e:5)
#
# GTEST_FILTER narrows a gtest program to some of its cases:
#   GTEST_FILTER='NoSoundFaults.*' scripts/test.sh engine_tests
#
# The engine-level tests and the journeys run as an ordinary user, since root hides faults
# that users meet (root may raise a thread's priority again; an ordinary user's thread
# keeps the nice value it was given): started as root, they drop to the user
# kestrova-test at nice 0 (scripts/run-as-test-user.sh, tests/e2e/run.sh). The unit tests
# stay as the caller.
#
# With CI=true the sanitizer trees are built while the normal tree's engine-level tests
# and journeys run, which mostly wait on real time: the compilers run in the idle
# scheduling class, so a test or the player needing the processor always comes first.
# The two sanitizer trees' tests then run side by side. At the end the time of each step
# is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
names=()
for arg in "$@"; do
    case $arg in
    --quick) quick=1 ;;
    -h | --help)
        sed -n '2,22p' "$0"
        exit 0
        ;;
    -*)
        echo "test.sh: unknown option $arg" >&2
        exit 2
        ;;
    *) names+=("$arg") ;;
    esac
done
ci=0
[[ ${CI:-} == true && $quick -eq 0 && ${#names[@]} -eq 0 ]] && ci=1

# --- the time each step took, printed at the end
steps=()
step_name=
step_start=0
step() { # NAME: ends the step before, starts this one
    local now
    now=$(date +%s)
    [[ -z $step_name ]] || steps+=("$(printf '%5d s  %s' $((now - step_start)) "$step_name")")
    step_name=$1
    step_start=$now
    [[ -z $1 ]] || echo "== $1"
}
run_start=$(date +%s)
summarised=0
summary() {
    summarised=1
    step ""
    echo "== time per step"
    printf '%s\n' "${steps[@]}"
    printf '%5d s  in all\n' $(($(date +%s) - run_start))
}

step "install what is missing"
scripts/install-deps.sh --test

# The style first, in a second or two: shellcheck over the shell scripts, clang-format over
# the C++ files (scripts/check-style.sh says which). A run of named suites leaves it out.
if ((quick)) || ((${#names[@]} == 0)); then
    step "style"
    scripts/check-style.sh
fi

werror=OFF
((ci)) && werror=ON
# Paths inside the checkout count relative in the compiler cache, and the build folder's
# own path is left out of it: a clone elsewhere on the machine hits too (its debug
# information may then name the first clone's build folder).
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true

build() { # DIR [cmake options...]
    local dir=$1
    shift
    cmake -G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKESTROVA_WERROR=$werror "$@" >/dev/null
    ninja -C "$dir" -j2
}

# What the test user runs is copied here (scripts/run-as-test-user.sh): the fixture scripts
# once, each program as it runs. Background jobs of this script end with it.
stage=$(scripts/stage.sh new "fixtures=$root/tests/fixtures")
export KESTROVA_TEST_STAGE=$stage
background=()
cleanup() {
    local status=$? pid
    ((status == 0 || summarised)) || { echo "== failed in: $step_name"; summary; }
    for pid in "${background[@]}"; do
        kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
    done
    rm -rf "$stage"
}
trap cleanup EXIT

run_ctest() { # DIR [ctest options...]
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure --timeout 900 "$@"
}

# The suites the changed files touch (against HEAD, untracked files included), for --quick.
affected() {
    local changed
    changed=$( (git diff --name-only HEAD && git ls-files --others --exclude-standard) 2>/dev/null)
    grep -qE '^(engine|tests/engine|tests/support|tests/fixtures)/' <<<"$changed" &&
        echo engine_tests
    grep -qE '^(engine/(Engine|Output|Mixer|PulseOutput|SdlOutput|NullOutput|PlayHead)|tests/support/SoundServer)' \
        <<<"$changed" && echo engine_pulse_tests
    grep -qE '^(engine/(Stream|Station(Connector|RejoinRead)|StationMemory|Decoder|PlayHead|Rejoin|SuspendDetector)|tests/engine/(StreamWeather|StationMemory(Play|Weather))|tests/fixtures/weather_proxy)' \
        <<<"$changed" && echo engine_weather_tests
    grep -qE '^(engine/(Stream|Station(Connector|RejoinRead)|ReconnectSchedule|NetworkState)|tests/engine/(StreamNetwork|OwnNetwork)|tests/fixtures/weather_proxy)' \
        <<<"$changed" && echo engine_network_tests
    grep -qE '^(engine/(Record|Decoder)|tests/engine/Record)' <<<"$changed" && echo engine_recorder_tests
    grep -qE '^(engine/(Stream|Station(Connector|RejoinRead))|tests/engine/SlowResolver)' <<<"$changed" &&
        echo engine_resolver_tests
    grep -qE '^(engine/ThreadNice|platform/(Start|Thread)Priority)' <<<"$changed" &&
        echo engine_priority_tests
    grep -qE '^(app|playback|tests/station)/' <<<"$changed" && echo station_tests
    grep -qE '^tests/e2e/' <<<"$changed" && echo e2e
    return 0
}

run_named() { # NAME...: ctest names or regexes, e2e, e2e:JOURNEY
    local name journeys=() tests=() status=0
    for name in "$@"; do
        case $name in
        e2e) journeys+=(all) ;;
        e2e:*) journeys+=("${name#e2e:}") ;;
        *) tests+=("$name") ;;
        esac
    done
    if ((${#tests[@]})); then
        local pattern
        pattern=$(IFS='|' && echo "${tests[*]}")
        step "tests $pattern"
        run_ctest build/test -R "$pattern" --no-tests=error -j3 || status=1
    fi
    if ((${#journeys[@]})); then
        step "end-to-end journeys ${journeys[*]}"
        [[ ${journeys[0]} == all ]] && journeys=()
        tests/e2e/run.sh build/test/app/kestrova-player "${journeys[@]}" || status=1
    fi
    return $status
}

step "build"
# The install test puts the installed program in the prefix it was built for: a folder of
# this run's own.
build build/test -DKESTROVA_BENCH=ON -DKESTROVA_TOOLS=ON -DCMAKE_INSTALL_PREFIX="$stage/prefix"

if ((quick)) || ((${#names[@]})); then
    status=0
    if ((quick)); then
        step "unit tests"
        run_ctest build/test -L unit -j2 || status=1
        ((${#names[@]})) || mapfile -t names < <(affected)
    fi
    if ((${#names[@]})); then
        run_named "${names[@]}" || status=1
    fi
    summary
    exit $status
fi

if ((ci)); then
    # Built meanwhile in a session of its own (with autogroup scheduling, a session is a
    # scheduling group) whose group and tasks both take the lowest share, in the idle
    # class: the compilers get only what the tests and the player leave.
    mkdir -p build
    export -f build
    export root werror
    setsid -w bash -c '
        set -e
        echo 19 >/proc/self/autogroup 2>/dev/null || true
        chrt --idle -p 0 $$ >/dev/null
        renice -n 19 -p $$ >/dev/null
        build build/asan -DKESTROVA_ASAN=ON -DKESTROVA_BENCH=OFF -DKESTROVA_TOOLS=OFF
        build build/tsan -DKESTROVA_TSAN=ON -DKESTROVA_BENCH=OFF -DKESTROVA_TOOLS=OFF
        scripts/fuzz.sh --build-only
    ' </dev/null >build/sanitizer-builds.log 2>&1 &
    background+=($!)
fi

step "unit tests"
run_ctest build/test -L unit -j2
step "install test"
tests/install/run.sh build/test
step "engine-level tests, as an ordinary user"
# Four at a time: the suites mostly wait on real time (a clock tone played through the
# weather), and share one set of servers.
run_ctest build/test -L engine -j4
step "end-to-end journeys"
tests/e2e/run.sh build/test/app/kestrova-player

if ((ci)); then
    step "sanitizer builds (the rest of the wait)"
    if ! wait "${background[0]}"; then
        tail -n 80 build/sanitizer-builds.log >&2
        echo "the sanitizer builds failed (build/sanitizer-builds.log)" >&2
        exit 1
    fi
    background=()

    # Both trees side by side, each into a log of its own, printed once it is done; each in
    # a process group of its own, to be ended as one.
    sanitized() { # TREE: its unit and engine-level tests under its sanitizer's options
        if [[ $1 == asan ]]; then
            export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
            export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
            export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        else
            export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
        fi
        run_ctest "build/$1" -L unit -j2 && run_ctest "build/$1" -L engine -j4
    }
    step "ASan+UBSan and TSan tests, side by side, the fuzzers beside them"
    trees=(asan tsan)
    set -m
    for tree in "${trees[@]}"; do
        (sanitized "$tree") >"build/$tree-tests.log" 2>&1 &
        background+=($!)
    done
    # 20 s of each fuzz target meanwhile, in the idle class as the builds were: the
    # sanitizer tests mostly wait on real time, and whatever needs the processor comes
    # before the fuzzers.
    setsid -w bash -c '
        echo 19 >/proc/self/autogroup 2>/dev/null || true
        chrt --idle -p 0 $$ >/dev/null
        renice -n 19 -p $$ >/dev/null
        exec scripts/fuzz.sh 20
    ' </dev/null >build/fuzz.log 2>&1 &
    background+=($!)
    set +m
    status=0
    for i in "${!trees[@]}"; do
        wait "${background[$i]}" || status=1
        echo "-- ${trees[$i]}"
        cat "build/${trees[$i]}-tests.log"
    done

    step "fuzzing (the rest of the wait)"
    fuzzed=0
    wait "${background[${#trees[@]}]}" || fuzzed=1
    background=()
    cat build/fuzz.log
    ((status == 0)) || { echo "the sanitizer runs failed" >&2; exit 1; }
    ((fuzzed == 0)) || { echo "fuzzing failed (build/fuzz.log)" >&2; exit 1; }
fi
summary
echo "== all tests passed"
