#!/usr/bin/env bash
# The sample capture with one texture removed, exported as a cube (at the default memory and
# at 64 KiB, which forces many bands) and as EXR files in float and half, then read back from
# Python with h5py and OpenImageIO, as a lab reads them.
# Usage: readback_test.sh BUILD_DIR SCRIPTS_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$2/sample-pipeline.sh" "$build" "$scratch/capture" --time-steps 2 --jobs 2 >/dev/null
cd "$scratch/capture"
rm woven-01/normalizedBTF/norm_btf_002_01.float
export_tool="$build/export/btf-export"
"$export_tool" cube woven "$scratch/cube.h5" --points points >/dev/null
"$export_tool" cube woven "$scratch/banded.h5" --memory 64K --threads 3 >/dev/null
"$export_tool" exr woven "$scratch/float" --points points >/dev/null
"$export_tool" exr woven "$scratch/half" --half >/dev/null
# Debian's h5py and OpenImageIO belong to the system's Python.
/usr/bin/python3 "$(dirname "$0")/readback_test.py" "$scratch/capture" "$scratch"
