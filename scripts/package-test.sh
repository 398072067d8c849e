#!/usr/bin/env bash
# Builds the Debian package in build-pkg/, installs it into this machine with dpkg -i, runs the
# installed Warpsmith, warpsmith-check, warpsmith-parallel, Sheetwright, btf-viewer, btf-report and
# btf-export on a tiny capture, checks that man finds the pages, and removes the package again,
# also when a step fails. Needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build package

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
fail() {
  echo "package-test: $*" >&2
  exit 1
}
installed() { dpkg-query -W -f='${Status}' warpsmith 2>/dev/null | grep -q 'installed'; }
# dpkg as root, waiting while another dpkg or apt run (an unattended upgrade, another session's
# setup) holds its lock instead of failing at once, as apt-get's DPkg::Lock::Timeout does.
dpkg_waiting() {
  local tries=0 status err
  while :; do
    status=0
    err=$($sudo dpkg "$@" 2>&1 >/dev/null) || status=$?
    [[ $status -ne 0 && $err == *"lock"* && $((tries += 1)) -lt 60 ]] || break
    sleep 5
  done
  [[ -z $err ]] || printf '%s\n' "$err" >&2
  return "$status"
}

dir=build-pkg
scripts/build.sh "$dir" -DBUILD_TESTING=OFF
rm -f "$dir"/warpsmith_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
deb="$dir/warpsmith_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "cpack made no $deb"

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ (^|, )libpng16-16 ]] || fail "Depends lacks the libpng runtime: $depends"
[[ $(dpkg-deb -f "$deb" Recommends) == parallel ]] || fail "Recommends is not parallel"

# Runs of this test on one machine (checks of two sessions) take turns: the package has one name.
exec 9>/tmp/warpsmith-package-test.lock
flock 9
# Never replace or remove an installation that this test did not make.
installed && fail "warpsmith is already installed here; remove it first (dpkg -r warpsmith)"
work=$(mktemp -d)
cleanup() {
  if installed; then dpkg_waiting --purge warpsmith; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Slim Debian images drop /usr/share/man/* on install (path-exclude in /etc/dpkg/dpkg.cfg.d/).
# dpkg reads its configuration before its command line and the last matching filter wins, so
# this re-includes the package's pages for this one install without touching the machine's
# settings.
dpkg_waiting --path-include='/usr/share/man/man1/*' -i "$deb"
find_installed() { dpkg -L warpsmith | grep "/bin/$1\$" || fail "no $1 in the package"; }
warpsmith=$(find_installed Warpsmith)
check=$(find_installed warpsmith-check)
warpsmith_parallel=$(find_installed warpsmith-parallel)
sheetwright=$(find_installed Sheetwright)
viewer=$(find_installed btf-viewer)
report=$(find_installed btf-report)
export_tool=$(find_installed btf-export)

# Every page the package installs is what man finds for its name.
pages=$(dpkg -L warpsmith | grep '/man1/.*\.1\.gz$') || fail "no manual pages in the package"
for name in Warpsmith warpsmith-check Sheetwright btf-viewer btf-report btf-export warpsmith-parallel; do
  grep -qx ".*/man1/$name\.1\.gz" <<<"$pages" || fail "no $name(1) in the package"
done
for page in $pages; do
  name=$(basename "$page" .1.gz)
  man -aw "$name" | grep -qx "$page" || fail "man -w $name does not find $page"
done

# A capture of one camera and two lights with 2 x 2 texels: for both lights the same 4 x 4
# photograph, every channel between 40 and 200; a camera with centre 0 and the identity as its
# matrix; texture points on the four corner pixels, so each texel copies one pixel exactly.
cd "$work"
mkdir points photos refs S-00 S-00/normalizedBTF parallel
base64 -d >photos/refl_000_00.png <<'PNG'
iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAMklEQVR42g3HMQEAMAwCsMlBDkp6I6IiuFGCrDVfHlAiwhrzwJIR
17yoVKS1Li4dee35EsoWMUyGN2QAAAAASUVORK5CYII=
PNG
cp photos/refl_000_00.png photos/refl_001_00.png
printf '0 0 0\n1 0 0\n0 1 0\n0 0 1\n' >points/texturePoints2d_00.txt
printf '1 1 1\n4 1 1\n1 4 1\n4 4 1\n' >points/texturePoints3d.txt

# The check before the run: the rectified folder does not exist yet, which it says, then not.
"$check" points photos rectified none 2 1 1 2 1 1 1 1 >check.out &&
  fail "the check passed a missing folder"
grep -qx 'warpsmith-check: error: destImagesDir rectified does not exist: create it before the run' \
  check.out || fail "the check did not name the missing folder: $(cat check.out)"
mkdir rectified
"$check" points photos rectified none 2 1 1 2 1 1 1 1 >check.out ||
  fail "the check failed: $(cat check.out)"
"$warpsmith" points photos rectified none 2 1 1 2 1 1 1 1 >rectify.out ||
  fail "rectifying failed: $(cat rectify.out)"
grep -qx $'\t 8 bit png file saved as rectified/btf_001_00.png ' rectify.out ||
  fail "no saved line for the second pair: $(cat rectify.out)"

# The rectified textures as references, the photographs as both exposures: every ratio is 1.
for light in 000 001; do
  cp "rectified/btf_${light}_00.png" "refs/gaussSpec_${light}_00.png"
  cp "photos/refl_${light}_00.png" "photos/refl1_${light}_00.png"
  cp "photos/refl_${light}_00.png" "photos/refl0_${light}_00.png"
done
"$warpsmith" points photos S-00/normalizedBTF refs 2 1 4 2 1 1 1 200 >normalise.out ||
  fail "normalising failed: $(cat normalise.out)"
ones=$(printf '00 00 80 3f %.0s' {1..12})
for light in 000 001; do
  float=S-00/normalizedBTF/norm_btf_${light}_00.float
  [[ $(od -An -v -tx1 "$float" | tr -s ' \n' ' ') == " $ones" ]] ||
    fail "$float is not twelve little-endian 1.0"
done

# One shard per light: the installed warpsmith-parallel finds what it needs, and writes and
# prints what the serial run did.
"$warpsmith_parallel" -j 2 --lights-per-job 1 points photos parallel refs 2 1 4 2 1 1 1 200 \
  >parallel.out || fail "warpsmith-parallel failed: $(cat parallel.out)"
sed 's|S-00/normalizedBTF/|parallel/|' normalise.out | cmp -s - parallel.out ||
  fail "warpsmith-parallel printed other lines than Warpsmith: $(cat parallel.out)"
for file in S-00/normalizedBTF/*; do
  cmp -s "$file" "parallel/${file##*/}" || fail "warpsmith-parallel wrote another $file"
done

"$sheetwright" S "package test" 1 0 1 >page.out || fail "Sheetwright failed: $(cat page.out)"
[[ ! -s page.out ]] || fail "Sheetwright printed: $(cat page.out)"
links=$(grep -o 'href = "[^"]*"' S_light01.html | cut -d'"' -f2)
[[ $links == ./S-00/normalizedBTF/norm_btf_001_00.png ]] || fail "unexpected links: $links"
[[ -f $links ]] || fail "the page links to the missing $links"

# The two float textures as EXR files and as one cube.
"$export_tool" exr S exr >export.out || fail "btf-export exr failed: $(cat export.out)"
[[ $(cat export.out) == "Wrote 2 EXR files (float, 2 x 2) in exr" ]] ||
  fail "btf-export exr printed: $(cat export.out)"
[[ -s exr/S-00/norm_btf_001_00.exr ]] || fail "btf-export wrote no exr/S-00/norm_btf_001_00.exr"
"$export_tool" cube S S.h5 >export.out || fail "btf-export cube failed: $(cat export.out)"
[[ $(cat export.out) == "Wrote S.h5: 1 time step x 2 x 2 texels x 2 lights x 1 view, 0 missing, in 1 band" ]] ||
  fail "btf-export cube printed: $(cat export.out)"
[[ $(head -c 8 S.h5 | od -An -tx1 | tr -d ' ') == 894844460d0a1a0a ]] || fail "S.h5 is no HDF5 file"

"$viewer" S "package test" >viewer.out || fail "btf-viewer failed: $(cat viewer.out)"
[[ $(cat viewer.out) == "Wrote S_viewer.html: 2 textures of 2 lights x 1 view x 1 time step, 0 missing" ]] ||
  fail "btf-viewer printed: $(cat viewer.out)"
grep -q '"folders":\["./S-00/normalizedBTF/"\]' S_viewer.html || fail "the viewer page links elsewhere"

# The report reads the float files, every ratio exactly 1.0, which is not above the cap.
"$report" S "package test" --log normalise.out >report.out || fail "btf-report failed: $(cat report.out)"
[[ $(cat report.out) == "Wrote S_report.html and S_report.tsv: 2 textures of 2 lights x 1 view x 1 time step, 0 missing, 0 flagged" ]] ||
  fail "btf-report printed: $(cat report.out)"
grep -qx $'0\t1\t0\tyes\tfloat\t1\t1\t1\t0\t0\t4\t0\t0\tno\t' S_report.tsv ||
  fail "the report's table holds: $(cat S_report.tsv)"

# Served: the page and a texture over HTTP on a free port of 127.0.0.1, then a clean stop.
"$viewer" --serve S "package test" >serve.out &
server=$!
for _ in $(seq 50); do grep -q '^Serving ' serve.out && break; sleep 0.1; done
port=$(sed -n 's|^Serving .* at http://127.0.0.1:\([0-9]*\)/ .*|\1|p' serve.out)
[[ -n $port ]] || fail "btf-viewer --serve printed: $(cat serve.out)"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /S-00/normalizedBTF/norm_btf_001_00.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' >&3
head -c 400 <&3 | grep -q '^Content-Type: image/png' || fail "btf-viewer --serve sent no PNG"
exec 3<&-
kill -TERM "$server"
wait "$server" || fail "btf-viewer --serve did not stop cleanly: $(cat serve.out)"
grep -q '^Stopped on SIGTERM$' serve.out || fail "btf-viewer --serve printed: $(cat serve.out)"

echo "package-test: $(basename "$deb") installs, runs, has its pages, and is removed again"
