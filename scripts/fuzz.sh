#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ and runs each for a bounded time from its seeds in <dir>/testdata/. New inputs
# go to build-fuzz/corpus/, never into the source tree. A crash, a sanitizer report, a leak, a
# timeout or running out of memory fails, and the input that did it is printed (base64 and a
# hex dump) so it can be taken from the log into <dir>/testdata/ with the fix.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
CXX=clang++ scripts/build.sh build-fuzz -DBTF_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
failed=0
# binary folder (in build-fuzz/):name:seed folders (comma-separated)
b=builder/testdata
for target in builder/fuzz:png_read:$b/png builder/fuzz:png_readers:$b/png_readers,$b/pngsuite,$b/png \
  builder/fuzz:tex_points:$b/text builder/fuzz:pair:$b/pair builder/fuzz:texel_loop:$b/texel_loop \
  builder/fuzz:direct_write:$b/direct_write \
  report:texture_stats:report/testdata/texture_stats; do
  dir="${target%%:*}"
  target="${target#*:}"
  name="${target%%:*}"
  IFS=, read -ra seeds <<<"${target#*:}"
  corpus="build-fuzz/corpus/$name"
  artifacts="build-fuzz/artifacts/$name"
  log="build-fuzz/$name.log"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  echo "fuzz: $name for ${seconds}s from ${seeds[*]}"
  status=0
  # -close_fd_mask=3 mutes the code's own output (libpng's warnings); libFuzzer and the
  # sanitizers still report on a descriptor of their own.
  "build-fuzz/$dir/${name}_fuzz" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
    "$log" | sed "s/^/fuzz: $name /" || true
  if [[ $status -ne 0 || -n "$(ls -A "$artifacts")" ]]; then
    failed=1
    echo "fuzz: $name FAILED (exit status $status); the end of its log:"
    tail -n 80 "$log"
    for reproducer in "$artifacts"/*; do
      [[ -f "$reproducer" ]] || continue
      echo "fuzz: reproducer $reproducer ($(stat -c %s "$reproducer") bytes), base64:"
      base64 "$reproducer"
      od -A x -t x1z -v "$reproducer" | head -n 64
    done
  fi
done
[[ $failed -eq 0 ]] || { echo "fuzz: failures above" >&2; exit 1; }
echo "fuzz: no crash, sanitizer report or leak"
