#!/usr/bin/env bash
# Ends what a test harness that died itself left running.
#   scripts/sweep.sh PIDFILE
# PIDFILE holds one "PID START-TIME" line per process the harness started (the start time
# as field 22 of /proc/PID/stat; tests/e2e/procs.py writes it). Each PID that still names
# the process that was started (same start time) is killed; a PID reused since by another
# process is left alone, and nothing is ever ended by its name.
set -uo pipefail
[[ -f ${1:-} ]] || exit 0
while read -r pid started; do
    [[ -r /proc/$pid/stat ]] || continue
    now=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f20)
    if [[ $now == "$started" ]]; then
        kill -KILL "$pid" 2>/dev/null
    fi
done <"$1"
exit 0
