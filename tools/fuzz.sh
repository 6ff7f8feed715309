#!/bin/sh
# Builds every fuzz target with clang (ASan and UBSan) into build-fuzz/ and runs each on a copy of its
# corpus for a while:  tools/fuzz.sh [seconds per target, default 60] [target name...]
# A target <folder>/fuzz/<name>_fuzz.cpp (folders one or two deep) is the program fuzz_<name>, its
# corpus <folder>/fuzz/corpus_<name>/ (the packet reader's is fido/fuzz/corpus/). Findings are left in
# build-fuzz/findings/.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
secs=${1:-60}
[ $# -gt 0 ] && shift
CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAZORIN_FUZZ=ON -DKAZORIN_TESTS=OFF -DKAZORIN_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=address" >/dev/null
names=$*
if [ -z "$names" ]; then
  names=packet
  for f in "$root"/*/fuzz/*_fuzz.cpp "$root"/*/*/fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    n=$(basename "$f" _fuzz.cpp)
    [ "$n" = packet ] || names="$names $n"
  done
fi
targets=
for n in $names; do targets="$targets fuzz_$n"; done
ninja -C "$out" $targets
mkdir -p "$out/findings"
status=0
for n in $names; do
  corpus=$(ls -d "$root"/*/fuzz/corpus_"$n" "$root"/*/*/fuzz/corpus_"$n" 2>/dev/null | head -n 1)
  [ "$n" = packet ] && corpus="$root/fido/fuzz/corpus"
  work=$(mktemp -d)
  [ -n "$corpus" ] && cp "$corpus"/* "$work"/
  echo "== fuzz_$n for $secs s"
  if ! "$out/bin/fuzz_$n" -max_total_time="$secs" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
       -print_final_stats=1 -artifact_prefix="$out/findings/$n-" "$work" 2>"$out/findings/$n.log"; then
    echo "fuzz_$n found a fault: see $out/findings/$n.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units' "$out/findings/$n.log" || true
  rm -rf "$work"
done
exit $status
