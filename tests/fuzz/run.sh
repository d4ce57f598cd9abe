#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) in BUILD_DIR when
# needed and runs each for SECONDS. Seeds come from tests/fuzz/corpus; the
# growing corpus and any crash input stay in BUILD_DIR.
#   tests/fuzz/run.sh SECONDS BUILD_DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SECONDS BUILD_DIR" >&2; exit 2; }
seconds=$1
build=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/fuzz
targets=(update_list version body_decode callout release_statement chunk_index)

mkdir -p "$build"
build=$(cd "$build" && pwd)
if ! grep -q '^QUELVAR_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null ||
  ! grep -q '^QUELVAR_WERROR:BOOL=ON' "$build/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELVAR_FUZZ=ON \
    -DQUELVAR_WERROR=ON -DQUELVAR_SANITIZE=address -DQUELVAR_WINDOW=OFF >"$build/fuzz-configure.log" 2>&1 ||
    { cat "$build/fuzz-configure.log" >&2; exit 1; }
fi
cmake --build "$build" -j"${JOBS:-2}" --target "${targets[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1 ||
  { tail -n 40 "$build/fuzz-build.log" >&2; exit 1; }

status=0
for t in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$t
  mkdir -p "$corpus" "$build/fuzz-artifacts"
  cp -n "$here/corpus/$t/"* "$corpus/"
  if "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -dict="$here/$t.dict" \
      -artifact_prefix="$build/fuzz-artifacts/$t-" "$corpus" >"$build/fuzz-$t.log" 2>&1; then
    echo "fuzz_$t: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$build/fuzz-$t.log" | tail -n 1)s, no failure"
  else
    echo "fuzz_$t FAILED (log: $build/fuzz-$t.log, inputs: $build/fuzz-artifacts/)" >&2
    tail -n 30 "$build/fuzz-$t.log" >&2
    status=1
  fi
done
exit $status
