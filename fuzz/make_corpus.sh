#!/usr/bin/env bash
# Makes the fuzzers' seed corpus with the fixture maker: small files of
# every shape the decoder meets (mono, stereo, 6 channels, chained links,
# ReplayGain tags, a comment packet over several pages, odd rates).
#
# Usage: fuzz/make_corpus.sh MAKE_FIXTURE OUT_DIR
# Writes OUT_DIR/header_reader_fuzz/* (the Ogg files as they are),
# OUT_DIR/decode_file_fuzz/* (each file behind one settings byte, the byte
# chosen so that the seeds between them start in every format and dither),
# OUT_DIR/decode_pool_fuzz/* (each file behind four bytes of pool settings)
# and OUT_DIR/command_line_fuzz/* (argument vectors, words split by NULs).
set -euo pipefail

maker="$1"
out="$2"
mkdir -p "$out/header_reader_fuzz" "$out/decode_file_fuzz" "$out/decode_pool_fuzz" "$out/command_line_fuzz"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

seeds=(
  "mono|--channels 1 --frames 3000"
  "stereo|--channels 2 --frames 3000 --signal noise --amplitude 0.9"
  "six|--channels 6 --rate 48000 --frames 2000"
  "chained|--channels 2 --frames 2000 --link --channels 2 --frames 2000 --signal sweep"
  "chained_shapes|--channels 1 --frames 1500 --link --channels 2 --rate 22050 --frames 1500"
  "tags|--channels 2 --frames 2000 --comment REPLAYGAIN_TRACK_GAIN=+6.5_dB --comment REPLAYGAIN_TRACK_PEAK=0.95 --comment REPLAYGAIN_ALBUM_GAIN=-3.2 --comment REPLAYGAIN_ALBUM_PEAK=1.2 --comment RG_RADIO=2 --comment RG_AUDIOPHILE=-1"
  "loud|--channels 2 --frames 2000 --signal fullscale --comment RG_PEAK=0.1 --comment RG_RADIO=+20"
  "silence|--channels 1 --rate 8000 --frames 800 --signal silence --quality -0.1"
  "high_quality|--channels 2 --rate 96000 --frames 2000 --quality 1"
  "long_mono|--channels 1 --rate 8000 --frames 60000 --signal sweep --quality -0.1"
  "long_chained|--channels 2 --rate 8000 --frames 20000 --quality -0.1 --link --channels 2 --rate 8000 --frames 20000 --signal noise --quality -0.1"
)

i=0
for entry in "${seeds[@]}"; do
  name="${entry%%|*}"
  read -r -a options <<< "${entry#*|}"
  # An underscore in a comment stands for a blank (the list is split on blanks).
  options=("${options[@]//_/ }")
  "$maker" "$tmp/$name.ogg" "${options[@]}"
  cp "$tmp/$name.ogg" "$out/header_reader_fuzz/$name.ogg"
  # Settings bytes 0..199 cover every format (byte % 5), dither (/ 5 % 5),
  # scale (/ 25 % 4) and seekable or not (/ 100).
  for settings in $(( (i * 37) % 200 )) $(( (i * 37 + 113) % 200 )); do
    { printf "\\$(printf '%03o' "$settings")"; cat "$tmp/$name.ogg"; } > "$out/decode_file_fuzz/${name}_$settings"
  done
  # Pool settings: threads, budget, segment size, shortest segment and files
  # ahead (see decode_pool_fuzz.cpp); small segments, so that seeds split.
  for settings in "$(( 7 + i )) 3 0 0" "$(( 1 + i )) 31 2 9"; do
    read -r t b s m <<< "$settings"
    { printf "\\$(printf '%03o' "$t")\\$(printf '%03o' "$b")\\$(printf '%03o' "$s")\\$(printf '%03o' "$m")"
      cat "$tmp/$name.ogg"; } > "$out/decode_pool_fuzz/${name}_${t}_${b}"
  done
  i=$((i + 1))
done

# Command lines: each word ends in a NUL.
words() { for w in "$@"; do printf '%s\0' "$w"; done; }
words -b 3 -d 4 '*.ogg' > "$out/command_line_fuzz/formats"
words --bi 5 --dith 2 -j 4 -- -a.ogg '?.ogg' > "$out/command_line_fuzz/long_names"
words -s -c 2 -b 4 a.ogg b.ogg '.*' > "$out/command_line_fuzz/shuffle"
words -o -r -a -q -j 0 -d x -c 9 '*' folder.ogg > "$out/command_line_fuzz/odd_values"
words -V > "$out/command_line_fuzz/version"

# A comment packet spread over several pages, for the header reader.
"$maker" "$tmp/long.ogg" --channels 1 --frames 500 --comment "DESCRIPTION=$(head -c 12000 /dev/zero | tr '\0' 'x')"
cp "$tmp/long.ogg" "$out/header_reader_fuzz/long_comment.ogg"
