#!/usr/bin/env bash
# Installs the Debian packages the project needs when they are absent.
# Usage: scripts/setup.sh [group...]   groups: build (default), test, encoders, bench, package,
#        scale, fuzz, browser
set -euo pipefail

declare -A kPackages=(
  [build]="cmake g++ make pkg-config libpng-dev zlib1g-dev libisal-dev liburing-dev libopenexr-dev libhdf5-dev libcpp-httplib-dev"
  # h5py and OpenImageIO read btf-export's cube and EXR files back as a lab's scripts would;
  # eslint lints the pages' scripts.
  [test]="libgtest-dev libgmock-dev clang-format mandoc python3-h5py python3-openimageio python3-numpy eslint"
  # Photographs written by other encoders and optimisers, read by both PNG readers.
  [encoders]="python3-pil python3-numpy python3-opencv imagemagick netpbm optipng zopfli advancecomp"
  [bench]="libbenchmark-dev libdeflate-dev time python3-opencv python3-numpy"
  [package]="dpkg-dev file man-db parallel"
  # Sharded runs: GNU parallel, a single-node Slurm for the job-array test, and two OpenSSH
  # daemons on loopback for the test across machines.
  [scale]="parallel slurmctld slurmd slurm-client munge openssh-server openssh-client"
  # libFuzzer and the sanitizer runtimes that clang links with -fsanitize=fuzzer.
  [fuzz]="clang libclang-rt-dev"
  # The end-to-end test of the overview pages: headless Chromium driven by Selenium.
  [browser]="chromium chromium-driver python3-selenium"
)

groups=("${@:-build}")
wanted=()
for group in "${groups[@]}"; do
  [[ -n "${kPackages[$group]+x}" ]] || { echo "setup: unknown group $group" >&2; exit 2; }
  for package in ${kPackages[$group]}; do
    # A package whose triggers another dpkg run has yet to process is installed all the same.
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -Eq 'install ok (installed|triggers-pending|triggers-awaited)' || wanted+=("$package")
  done
done
[[ ${#wanted[@]} -eq 0 ]] && exit 0

echo "setup: installing ${wanted[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Wait for a dpkg run of another session instead of failing at once.
$sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "${wanted[@]}"
