#!/usr/bin/env bash
# Runs a test program as the ordinary test user, as ctest's command for the engine-level
# tests (and the others that must not run as root).
#   scripts/run-as-test-user.sh PROGRAM [ARGS...]
# As root: copies PROGRAM, the fixture scripts and the sanitizers' suppression files to a
# folder that user can read (KESTROVA_TEST_STAGE when set, as scripts/test.sh sets it for a
# whole run, else one of its own), points KESTROVA_FIXTURES_DIR and every
# suppressions=FILE of ASAN_OPTIONS, LSAN_OPTIONS, TSAN_OPTIONS and UBSAN_OPTIONS at those
# copies, and runs the copy through scripts/as-test-user.sh at nice 0, as a user starts
# the player. As any other user it runs PROGRAM in place. The exit status is PROGRAM's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
(($# >= 1)) || { sed -n '3p' "$0" >&2; exit 2; }

if [[ $(id -u) -ne 0 ]]; then
    exec "$@"
fi

program=$1
shift
stage=${KESTROVA_TEST_STAGE:-}
if [[ -z $stage ]]; then
    stage=$("$here/stage.sh" new)
    trap 'rm -rf "$stage"' EXIT
fi
[[ -d $stage/fixtures ]] || "$here/stage.sh" "$stage" "fixtures=$root/tests/fixtures"
export KESTROVA_FIXTURES_DIR=$stage/fixtures

# Several trees run programs of the same names side by side: each run gets its own copy.
bin=$(mktemp -d "$stage/bin.XXXXXX")
"$here/stage.sh" "$bin" "$(basename "$program")=$program"
for var in ASAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS; do
    value=${!var:-}
    # The option "suppressions" itself, not print_suppressions or the like.
    [[ $value =~ (^|[ :])suppressions=([^ :]+) ]] || continue
    file=${BASH_REMATCH[2]}
    "$here/stage.sh" "$bin" "$(basename "$file")=$file"
    export "$var=${value//$file/$bin/$(basename "$file")}"
done

status=0
(cd "$stage" && nice -n "$((-$(nice)))" "$here/as-test-user.sh" "$bin/$(basename "$program")" "$@") ||
    status=$?
rm -rf "$bin"
exit $status
