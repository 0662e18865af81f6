#!/usr/bin/env bash
# Configuring without ALSA's development files stops at once with a message
# that names what is missing and how to get it. pkg-config is pointed at a
# folder that describes only Tremor and libogg.
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pc"
for module in vorbisidec ogg; do
    pc=$(pkg-config --variable=pcfiledir "$module")/$module.pc
    cp "$pc" "$work/pc/" || { echo "no $module.pc to copy"; exit 1; }
done
out=$(PKG_CONFIG_LIBDIR=$work/pc PKG_CONFIG_PATH= cmake -S "$source_dir" -B "$work/build" -DQUILLO_TESTS=OFF 2>&1)
status=$?
if [ $status -eq 0 ]; then
    echo "configure succeeded without ALSA"; exit 1
fi
# The message must be the error that stopped it, not a note before a later
# failure.
error=$(grep -A4 "^CMake Error" <<<"$out" | head -n 5)
if ! grep -q "ALSA's development files were not found" <<<"$error" || ! grep -q "libasound2-dev" <<<"$out"; then
    echo "configure failed without the ALSA message:"; echo "$out"; exit 1
fi
echo "configure stopped with: $error"
