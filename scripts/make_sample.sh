#!/usr/bin/env bash
# Regenerates examples/sample.ogg, the short file used in the README and for
# trying the program by hand: 4 seconds of stereo 44.1 kHz, C4 (261.63 Hz) on
# the left and its octave on the right, made with the test fixture maker.
#
# Usage: scripts/make_sample.sh [BUILD_DIR]   (default: build)
# The build folder must hold tests/make_fixture, e.g. after
#   cmake -S . -B build && cmake --build build -j8 --target make_fixture
# The exact command it runs:
#   BUILD_DIR/tests/make_fixture examples/sample.ogg --rate 44100 --channels 2 \
#     --seconds 4 --signal tone --frequency 261.63 --amplitude 0.4 --quality 0.3 \
#     --comment "TITLE=Sample tone" --comment "ARTIST=Quillo"
# The fixture maker is deterministic, so the result is the same file each time.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
maker="$build/tests/make_fixture"
if [[ ! -x "$maker" ]]; then
    echo "make_sample.sh: $maker not found; build the make_fixture target first" >&2
    exit 1
fi

"$maker" "$root/examples/sample.ogg" --rate 44100 --channels 2 \
    --seconds 4 --signal tone --frequency 261.63 --amplitude 0.4 --quality 0.3 \
    --comment "TITLE=Sample tone" --comment "ARTIST=Quillo"
echo "wrote $root/examples/sample.ogg ($(stat -c %s "$root/examples/sample.ogg") bytes)"
