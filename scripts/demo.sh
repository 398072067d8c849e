#!/usr/bin/env bash
# Sets up, builds, and runs Warpsmith on the small capture in sample/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
scripts/build.sh build -DBUILD_TESTING=OFF
mkdir -p demo/textures
build/builder/Warpsmith sample/points sample/photos demo/textures sample 2 2 1 16 1 1 1 1
echo "demo: rectified textures are in demo/textures/"
