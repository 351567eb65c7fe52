#!/usr/bin/env bash
# Copies what a test needs to a folder the ordinary test user can read.
#   scripts/stage.sh DIR [PATH=SOURCE ...]
# DIR "new" makes a fresh folder under /tmp and prints its name; any other DIR is made
# when missing. Each SOURCE (a file or a folder) is copied to DIR/PATH, and everything in
# DIR is made readable (and folders enterable) by every user.
#
# Why: tests run as the user kestrova-test (scripts/as-test-user.sh), who may not reach
# the checkout (a clone under /root, a 0700 home) nor write in its build folders. The
# engine tests (scripts/run-as-test-user.sh), the end-to-end journeys (tests/e2e/run.sh)
# and the benchmarks stage their programs and fixtures this way.
set -euo pipefail
(($# >= 1)) || { sed -n '2,2p' "$0" >&2; exit 2; }
dir=$1
shift
if [[ $dir == new ]]; then
    dir=$(mktemp -d /tmp/kestrova-stage.XXXXXX)
    echo "$dir"
fi
mkdir -p "$dir"
for pair in "$@"; do
    path=${pair%%=*}
    source=${pair#*=}
    [[ $pair == *=* && -n $path && -e $source ]] || {
        echo "stage.sh: $pair is not PATH=SOURCE with an existing SOURCE" >&2
        exit 2
    }
    mkdir -p "$(dirname "$dir/$path")"
    rm -rf "${dir:?}/$path"
    cp -r "$source" "$dir/$path"
done
chmod -R a+rX "$dir"
