#!/usr/bin/env bash
# Checks the house style where a tool can tell: every shell script of scripts/, .ci/,
# tests/ and bench/ against shellcheck (its settings in .shellcheckrc), and C++ files
# against .clang-format. Exits 1 naming what differs, with the way to fix it.
#   scripts/check-style.sh [--cxx all|changed|none] [FILE ...]
#
# --cxx (or KESTROVA_STYLE_CXX) says which C++ files are checked:
#   all       (the default) every C++ file in the tree
#   changed   those that differ from where this branch left KESTROVA_STYLE_BASE (main),
#             committed or not, untracked ones included
#   none      no C++ file
# FILEs, when given, are checked instead: shell scripts with shellcheck, C++ files with
# clang-format.
#
# A shellcheck finding is fixed, or, where the script is right, disabled on the line
# before it with its reason: `# shellcheck disable=SC2317 # run by the EXIT trap`.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${KESTROVA_STYLE_CXX:-all}
files=()
while (($#)); do
    case $1 in
    --cxx)
        cxx=${2:-}
        shift
        ;;
    --cxx=*) cxx=${1#--cxx=} ;;
    -h | --help)
        sed -n '2,16p' "$0"
        exit 0
        ;;
    -*)
        echo "check-style.sh: unknown option $1" >&2
        exit 2
        ;;
    *) files+=("$1") ;;
    esac
    shift
done
case $cxx in
all | changed | none) ;;
*)
    echo "check-style.sh: --cxx takes all, changed or none, not '$cxx'" >&2
    exit 2
    ;;
esac
for tool in shellcheck clang-format; do
    command -v "$tool" >/dev/null || {
        echo "check-style.sh: no $tool (scripts/install-deps.sh --test installs it)" >&2
        exit 2
    }
done

is_shell() { # FILE: a .sh file, or one without a suffix whose first line runs a shell
    [[ $1 == *.sh ]] && return 0
    [[ ${1##*/} != *.* ]] && head -n 1 "$1" 2>/dev/null | grep -qE '^#!.*[/ ](ba)?sh( |$)'
}
is_cxx() { [[ $1 =~ \.(cpp|h)$ ]]; }

# Paths one a line; only files that still exist.
existing() {
    local path
    while IFS= read -r path; do
        [[ -f $path ]] && printf '%s\n' "$path"
    done
    return 0
}

shell_files=()
cxx_files=()
scope=$cxx
if ((${#files[@]})); then
    scope=given
    for f in "${files[@]}"; do
        if is_cxx "$f"; then
            cxx_files+=("$f")
        elif is_shell "$f"; then
            shell_files+=("$f")
        fi
    done
else
    while IFS= read -r f; do
        is_shell "$f" && shell_files+=("$f")
    done < <(git ls-files scripts .ci tests bench | existing)
    case $cxx in
    all) mapfile -t cxx_files < <(git ls-files '*.cpp' '*.h' | existing) ;;
    changed)
        base=${KESTROVA_STYLE_BASE:-main}
        since=()
        # Without that ref (a clone of main alone) only what is not yet committed counts.
        if fork=$(git merge-base HEAD "$base" 2>/dev/null); then
            since=("$fork")
        else
            since=(HEAD)
        fi
        mapfile -t cxx_files < <(
            {
                git diff --name-only "${since[@]}" -- '*.cpp' '*.h'
                git ls-files --others --exclude-standard -- '*.cpp' '*.h'
            } | sort -u | existing
        )
        ;;
    none) ;;
    esac
fi

status=0
if ((${#shell_files[@]})); then
    if ! shellcheck -f gcc "${shell_files[@]}"; then
        echo "check-style.sh: shellcheck found the above in the shell scripts" >&2
        status=1
    fi
fi
unformatted=()
for f in "${cxx_files[@]}"; do
    clang-format --style=file --dry-run --Werror "$f" 2>/dev/null || unformatted+=("$f")
done
if ((${#unformatted[@]})); then
    # The first few differences in full, then the fix.
    clang-format --style=file --dry-run "${unformatted[@]}" 2>&1 | head -n 40 >&2 || true
    echo "check-style.sh: ${#unformatted[@]} C++ file(s) differ from .clang-format; fix with:" >&2
    echo "  clang-format -i ${unformatted[*]}" >&2
    status=1
fi
verdict=clean
((status == 0)) || verdict="differences found"
echo "style: ${#shell_files[@]} shell scripts, ${#cxx_files[@]} C++ files ($scope), $verdict"
exit $status
