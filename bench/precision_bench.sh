#!/usr/bin/env bash
# Precision benchmark: how close Quillo's output comes to the reference
# decoder's (libvorbis's float decoder, ov_read_float), as signal-to-error
# ratios in dB, with and without -F; how many samples beyond full scale each
# float output keeps; and the CPU time -F costs at -j 1.
#
# Files: the real 20-minute fixture (../shared/fixtures/lavc-20min.ogg, when
# it is there), generated noise and a sweep, and a loud file whose decoded
# peaks go beyond full scale (a full-scale square wave); and the floor-0
# files of ../shared/fixtures/floor0 in a table of their own, where they are
# there. Quillo's -F -b 5 at scale 1 is Tremor's own values exactly
# (v / 2^24), so its row is what the integer decoder itself decodes.
#
# Usage: bench/precision_bench.sh     (RUNS=9 for more timing rounds)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
runs="${RUNS:-5}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON >/dev/null
fi
cmake --build "$build" -j8 --target quillo make_fixture >/dev/null
quillo="$build/quillo"
maker="$build/tests/make_fixture"
tools="$build/precision-tools"
mkdir -p "$tools"
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
cc -O2 -o "$tools/reference_float_decode" "$root/bench/reference_float_decode.c" $(pkg-config --cflags --libs vorbisfile)
cc -O2 -o "$tools/precision_compare" "$root/bench/precision_compare.c" -lm

work="$(mktemp -d "${TMPDIR:-/tmp}/quillo-precision-XXXXXX")"
trap 'rm -rf "$work"' EXIT
files=()
real="$root/../shared/fixtures/lavc-20min.ogg"
if [[ -f "$real" ]]; then
    ln -s "$real" "$work/real_lavc_20min.ogg"
    files+=(real_lavc_20min)
fi
"$maker" "$work/noise_q04.ogg" --seconds 120 --signal noise --amplitude 0.5 --quality 0.4
"$maker" "$work/sweep_q04.ogg" --seconds 120 --signal sweep --amplitude 0.7 --quality 0.4
"$maker" "$work/loud_square.ogg" --seconds 30 --signal fullscale --quality 0.4
files+=(noise_q04 sweep_q04 loud_square)

echo "Signal-to-error ratio against libvorbis's float decoder, dB: over all samples, and (in brackets)"
echo "over those the reference keeps within full scale, which an integer format must hold at full scale"
printf '%-16s %16s %16s %16s %16s %16s | %s\n' file "-b 5" "-F -b 5" "-F -b 3" "-b 2" "-F -b 2" \
    "beyond full scale: reference, -b 5 (clipped), -F -b 5"
for f in "${files[@]}"; do
    "$tools/reference_float_decode" "$work/$f.ogg" "$work/$f.f32"
    row=()
    for opts in "-b 5" "-F -b 5" "-F -b 3" "-b 2" "-F -b 2"; do
        # shellcheck disable=SC2086  # the options are words on purpose
        "$quillo" -q $opts -o "$work/$f.ogg" >"$work/out.wav"
        read -r snr _ beyond_ref beyond_out at_full within _ <<<"$("$tools/precision_compare" "$work/$f.f32" "$work/out.wav")"
        row+=("$snr ($within)")
        [[ "$opts" == "-b 5" ]] && plain_clipped=$at_full && ref_beyond=$beyond_ref
        [[ "$opts" == "-F -b 5" ]] && full_beyond=$beyond_out
    done
    printf '%-16s %16s %16s %16s %16s %16s | %s, %s, %s\n' "$f" "${row[@]}" "$ref_beyond" "$plain_clipped" \
        "$full_beyond"
done

# Floor 0, the floor of the earliest encoders, which our Tremor computes as
# the reference decoder does (Debian's Tremor approximates it, 11-24 dB off):
# the shared game sounds, where they are there.
floor0=()
for f in "$root"/../shared/fixtures/floor0/*.ogg; do
    [[ -f "$f" ]] && floor0+=("$f")
done
if ((${#floor0[@]} > 0)); then
    echo
    echo "Floor 0 (../shared/fixtures/floor0): dB against the same reference, and the largest difference"
    echo "of a -b 2 sample from it, in 16-bit steps"
    printf '%-16s %16s %16s %16s\n' file "-F -b 5" "-b 2" "-b 2 largest"
    for f in "${floor0[@]}"; do
        name="floor0_$(basename "$f" .ogg)"
        "$tools/reference_float_decode" "$f" "$work/$name.f32"
        "$quillo" -q -F -b 5 -o "$f" >"$work/out.wav"
        read -r full _ <<<"$("$tools/precision_compare" "$work/$name.f32" "$work/out.wav")"
        "$quillo" -q -b 2 -o "$f" >"$work/out.wav"
        read -r plain _ _ _ _ _ largest <<<"$("$tools/precision_compare" "$work/$name.f32" "$work/out.wav")"
        printf '%-16s %16s %16s %16s\n' "$name" "$full" "$plain" "$largest"
    done
fi

# CPU time (user + sys) of one run, with bash's own timer, its output
# discarded; medians of interleaved rounds.
cpu() {
    local t u s
    t="$( { TIMEFORMAT='%3U %3S'; time "$@" 2>/dev/null >/dev/null; } 2>&1 )"
    read -r u s <<<"$t"
    awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f\n", u + s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed="${files[0]}"
echo
echo "CPU seconds at -j 1 on $timed, median of $runs rounds (-F against the same format without it)"
for bits in 2 3 5; do
    plain=() full=()
    for ((i = 0; i < runs; i++)); do
        plain+=("$(cpu "$quillo" -q -j 1 -b "$bits" -o "$work/$timed.ogg")")
        full+=("$(cpu "$quillo" -q -j 1 -F -b "$bits" -o "$work/$timed.ogg")")
    done
    p=$(printf '%s\n' "${plain[@]}" | median)
    q=$(printf '%s\n' "${full[@]}" | median)
    awk -v b="$bits" -v p="$p" -v q="$q" 'BEGIN { printf "-b %s: %6.3f s, -F -b %s: %6.3f s, ratio %.3f\n", b, p, b, q, q / p }'
done
