#!/usr/bin/env bash
# Sets up, builds, renders the built-in sample capture (a woven sample with a spreading stain,
# photographed at three time steps) and turns it into normalised textures, one overview page
# per light, the viewer page and the quality report in demo/. Options are handed to
# make-sample-capture (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/setup.sh build
scripts/build.sh build -DBUILD_TESTING=OFF
echo "demo: built in $((SECONDS - start)) s"
scripts/sample-pipeline.sh build demo "$@"

id=$(sed -n 's/^sample_id=//p' demo/capture.txt)
viewer=demo/${id}_viewer.html
pages=(demo/"$id"_light*.html)
echo "demo: finished in $((SECONDS - start)) s. The pages are in $PWD/demo/:"
echo "  $viewer   every texture, with sliders for light, view and time step"
echo "  demo/${id}_report.html   the quality report: flagged pairs, heatmaps (table: ${id}_report.tsv)"
printf '  %s\n' "${pages[@]}"
echo "  demo/exr/ and demo/$id.h5   the float textures as EXR files and as one HDF5 cube"
echo "Open the viewer with:"
echo "  xdg-open $viewer"
sandbox=""
[[ $(id -u) -eq 0 ]] && sandbox=" --no-sandbox"  # Chromium refuses root with its sandbox
echo "or, with Chromium (scripts/setup.sh browser installs it):"
echo "  chromium$sandbox --user-data-dir=\$(mktemp -d) $viewer"
echo "For the values (float textures, the readout, plots across lights and views), serve it:"
echo "  (cd demo && $PWD/build/viewer/btf-viewer --serve --points points $id) and open the address"
