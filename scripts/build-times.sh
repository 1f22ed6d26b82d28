#!/bin/sh
# Where a build's time went, from Ninja's log: seconds of compiler or linker time per kind of step
# (summed over the parallel jobs, so they add up to more than the wall time) and the slowest steps.
# Usage: scripts/build-times.sh BUILD_DIR [TOP]
set -eu
log="$1/.ninja_log"
top=${2:-10}
[ -f "$log" ] || { echo "build-times: no $log" >&2; exit 1; }
# Ninja appends a line per step run; a step run again keeps only its last line here.
awk -F'\t' -v top="$top" '
NR > 1 { dur[$4] = ($2 - $1) / 1000 }
END {
    for (o in dur) {
        if (o ~ /cmake_pch\.hxx\.gch$|cmake_pch\.hxx\.pch$/) k = "precompiled headers"
        else if (o ~ /_autogen\/mocs_compilation\.cpp\.o$/) k = "moc output compiled"
        else if (o ~ /_autogen\/timestamp$|_autogen$/) k = "moc and autogen"
        else if (o ~ /\.o$/) k = "compile"
        else if (o ~ /\.a$/) k = "archive"
        else if (o ~ /\.(png|deb|desktop|xml)$/) k = "other"
        else k = "link"
        sum[k] += dur[o]; n[k]++
    }
    for (k in sum) printf "  %-22s %4d steps %8.1f s\n", k, n[k], sum[k]
    print "  slowest steps:"
    cmd = "sort -rn | head -n " top
    for (o in dur) printf "%8.1f s  %s\n", dur[o], o | cmd
    close(cmd)
}' "$log"
