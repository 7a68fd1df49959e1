#!/bin/sh
# bench/compare_printer.sh [BASE [COUNT]]: the message printer of the working
# tree against that of commit BASE (default d0d3054), byte for byte, on the
# RFC 4475 messages, the benchmark messages, the parser's fuzz seeds and a
# corpus of COUNT generated messages (default 30000, bench/gen_corpus.py).
# Both parsers are built from their own sources with the same print program
# (bench/print_corpus.cpp); the script exits 0 when every output is identical
# and prints the first difference otherwise.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-d0d3054}
count=${2:-30000}
data=$top/../shared/testdata
[ -d "$data" ] || data=$top/../../shared/testdata
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build NAME SOURCE_TREE: the parser library of the tree and the print
# program linked with it.
build()
{
    cmake -S "$2" -B "$work/build-$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIPUA_TESTS=OFF >/dev/null
    cmake --build "$work/build-$1" --target sipua_parser >/dev/null
    c++ -std=c++20 -O2 -I"$work/build-$1/include/sipua_parser" -I"$work/build-$1/include/sipua_core" \
        "$top/bench/print_corpus.cpp" "$work/build-$1/libsipua_parser.a" "$work/build-$1/libsipua_core.a" \
        -lcares -o "$work/print-$1"
}

mkdir "$work/base"
git -C "$top" archive "$base" | tar -x -C "$work/base"
build base "$work/base"
build work "$top"

python3 "$top/bench/gen_corpus.py" "$count" > "$work/generated.corpus"
set -- "$data"/rfc4475/*.dat "$data"/bench/*.sip "$top"/fuzz/seeds/sip_parser/* "$work/generated.corpus"
"$work/print-base" "$@" > "$work/base.out"
"$work/print-work" "$@" > "$work/work.out"
messages=$(grep -c '^#' "$work/base.out" || true)
if cmp -s "$work/base.out" "$work/work.out"; then
    echo "identical: $messages messages, $(wc -c < "$work/base.out") bytes of output"
    exit 0
fi
echo "printer output differs from $base:"
cmp "$work/base.out" "$work/work.out" || true
diff "$work/base.out" "$work/work.out" | head -20
exit 1
