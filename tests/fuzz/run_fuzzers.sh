#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 20).
# By hand: tests/fuzz/run_fuzzers.sh 600
set -euo pipefail
seconds=${1:-20}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"
[ -f build/fuzz/CMakeCache.txt ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in request_head byte_range tunnel_relay_side tunnel_library_side raw_head; do
  mkdir -p "$work/$name"
  cp "$here/corpus/$name/"* "$work/$name/" 2>/dev/null || true
  log="$work/$name.log"
  if ! "build/fuzz/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=40000 \
        -artifact_prefix="$work/" "$work/$name" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$name: FAILED"
    exit 1
  fi
  echo "fuzz_$name: $(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n1)"
done
