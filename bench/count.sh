#!/bin/sh
# bench/count.sh [BUILD_DIR]: for each benchmark message, the instructions of
# one parse and of one parse and print (valgrind --tool=callgrind), the heap
# allocations of each (valgrind's heap summary), and the bytes of heap a
# parsed message holds.  Each valgrind figure is the difference between 101
# rounds and 1 round, divided by 100, so start-up and first-use costs cancel.
# BUILD_DIR defaults to build/bench (scripts/build bench).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/bench}
tool=$build/bench/sip_count
data=$top/../shared/testdata/bench
[ -d "$data" ] || data=$top/../../shared/testdata/bench
[ -x "$tool" ] || { echo "$tool: not built (scripts/build bench)" >&2; exit 1; }

# The figure valgrind reports on its last line matching $2, for $1 rounds.
instructions()
{
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tool" "$op" "$file" "$1" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
allocations()
{
    valgrind --tool=memcheck "$tool" "$op" "$file" "$1" 2>&1 |
        sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' | tr -d ,
}
per_round()
{
    a=$($1 1)
    b=$($1 101)
    echo $(((b - a + 50) / 100))
}

printf '%-14s %-12s %12s %12s %12s\n' message operation instructions allocations held-bytes
for file in "$data"/*.sip; do
    name=$(basename "$file" .sip)
    # Freed blocks in the thread cache count as in use: keep it empty.
    held=$(GLIBC_TUNABLES=glibc.malloc.tcache_count=0 "$tool" held "$file" 1)
    for op in parse parse_print; do
        printf '%-14s %-12s %12s %12s %12s\n' "$name" "$op" "$(per_round instructions)" \
            "$(per_round allocations)" "$([ "$op" = parse ] && echo "$held" || echo -)"
    done
done
