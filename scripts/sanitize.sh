#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
# once with g++ (build-asan/) and once with clang++ (build-asan-clang/): each compiler's
# sanitizer sees faults the other misses (clang's reports pointer arithmetic on a null pointer).
# Usage: scripts/sanitize.sh [gcc|clang]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build test fuzz  # clang and its sanitizer runtimes are in the fuzz group
compilers=("${@:-gcc clang}")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
for compiler in ${compilers[*]}; do
  case "$compiler" in
    gcc) dir=build-asan cxx=g++ ;;
    clang) dir=build-asan-clang cxx=clang++ ;;
    *) echo "usage: $0 [gcc|clang]" >&2; exit 2 ;;
  esac
  CXX=$cxx scripts/build.sh "$dir" -DBUILD_TESTING=ON -DBTF_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)")
done
