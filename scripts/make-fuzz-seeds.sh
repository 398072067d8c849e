#!/usr/bin/env bash
# How the fuzz seeds in builder/testdata/{png,png_readers,text,pair,texel_loop} were made: builds
# make_fuzz_seeds (builder/fuzz/make_fuzz_seeds.cpp) in build-seeds/ and has it write them
# again. The output is the same bytes every time; reproducers that once broke something sit
# beside the seeds, with names that say what they broke, and are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
# make_fuzz_seeds is built for tests only, but the tests themselves are not needed.
cmake -S . -B build-seeds -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build-seeds --target make_fuzz_seeds -j "$(nproc)" >/dev/null
mkdir -p builder/testdata/png builder/testdata/png_readers builder/testdata/text builder/testdata/pair \
  builder/testdata/texel_loop
build-seeds/builder/fuzz/make_fuzz_seeds builder/testdata
