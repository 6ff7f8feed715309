#!/bin/sh
# Builds the packet reader's fuzz target with clang and runs it on the corpus for a while:
#   fido/fuzz/build.sh [seconds]     (default 60; the build goes to build-fuzz/)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAZORIN_FUZZ=ON -DKAZORIN_TESTS=OFF -DKAZORIN_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=address"
ninja -C "$out" fuzz_packet
work=$(mktemp -d)
cp "$root"/fido/fuzz/corpus/* "$work"/
"$out/bin/fuzz_packet" -max_total_time="${1:-60}" -max_len=4096 -rss_limit_mb=2048 "$work"
rm -rf "$work"
