#!/usr/bin/env bash
# The split table: whether every kind of seekable file is cut into segments
# that join, so that the default -j decodes it on the workers, and how much
# faster than -j 1 that makes it. For each encode it gives the share of
# blocks the workers decoded (QUILLO_POOL_REPORT), and the wall-clock
# speed-up of the default -j against -j 1, to /dev/null and to a WAV file,
# medians of interleaved rounds.
#
# The encodes are made in a scratch folder, never kept in the project, from
# real music (../shared/fixtures/lavc-20min.ogg decoded, or $FIXTURE) with
# ffmpeg's libvorbis (q 0, 5 and 10; cut with -t; started late with -ss;
# resampled from 48 kHz; mono and 6 channels), sox, and the reference
# encoder through the fixture maker (noise and a sweep at three qualities,
# and chained links of one shape). Rows whose tool is missing are left out.
#
# Usage: bench/split_bench.sh    (RUNS=5 SECONDS_LONG=600 BENCH_DIR=/tmp BUILD=build-dir)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-bench}"
runs="${RUNS:-3}"
long="${SECONDS_LONG:-600}"
fixture="${FIXTURE:-$root/../shared/fixtures/lavc-20min.ogg}"
scratch="$(mktemp -d "${BENCH_DIR:-/tmp}/quillo-split-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON >/dev/null
fi
cmake --build "$build" -j8 --target quillo make_fixture >/dev/null
quillo="$build/quillo"
maker="$build/tests/make_fixture"

# --- the encodes ---------------------------------------------------------
rows=()
add() { rows+=("$1"); }
if [[ -s "$fixture" ]]; then
    ln -s "$fixture" "$scratch/fixture_lavc_20min.ogg"
    add fixture_lavc_20min
    "$quillo" -q -j 1 -o "$fixture" >"$scratch/source.wav"
    if command -v ffmpeg >/dev/null; then
        ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
        src=(-i "$scratch/source.wav" -t "$long")
        ff "${src[@]}" -c:a libvorbis -q:a 0 "$scratch/ffmpeg_q0.ogg" && add ffmpeg_q0
        ff "${src[@]}" -c:a libvorbis -q:a 5 "$scratch/ffmpeg_q5.ogg" && add ffmpeg_q5
        ff "${src[@]}" -c:a libvorbis -q:a 10 "$scratch/ffmpeg_q10.ogg" && add ffmpeg_q10
        ff -i "$scratch/source.wav" -t 301.7 -c:a libvorbis -q:a 5 "$scratch/ffmpeg_t.ogg" && add ffmpeg_t
        ff -ss 37.3 "${src[@]}" -c:a libvorbis -q:a 5 "$scratch/ffmpeg_ss.ogg" && add ffmpeg_ss
        ff "${src[@]}" -ar 48000 -c:a pcm_s16le "$scratch/source48.wav"
        ff -i "$scratch/source48.wav" -ar 44100 -c:a libvorbis -q:a 5 "$scratch/ffmpeg_from_48k.ogg" &&
            add ffmpeg_from_48k
        ff "${src[@]}" -ac 1 -c:a libvorbis -q:a 5 "$scratch/ffmpeg_mono.ogg" && add ffmpeg_mono
        ff "${src[@]}" -af "pan=5.1|FL=c0|FR=c1|FC=0.5*c0+0.5*c1|LFE=0.2*c0|BL=c1|BR=c0" -c:a libvorbis -q:a 3 \
            "$scratch/ffmpeg_6ch.ogg" && add ffmpeg_6ch
        # Six links of one shape, one after another.
        for i in 0 1 2 3 4 5; do
            ff -ss $((i * long / 6)) -t $((long / 6)) -i "$scratch/source.wav" -c:a libvorbis -q:a 4 \
                "$scratch/link$i.ogg"
        done
        cat "$scratch"/link[0-5].ogg >"$scratch/ffmpeg_chained_6.ogg" && add ffmpeg_chained_6
    fi
    if command -v sox >/dev/null; then
        sox "$scratch/source.wav" -C 5 "$scratch/sox_q5.ogg" trim 0 "$long" && add sox_q5
    fi
fi
"$maker" "$scratch/ref_noise_q-0.1.ogg" --seconds "$long" --signal noise --quality -0.1 && add ref_noise_q-0.1
"$maker" "$scratch/ref_noise_q0.4.ogg" --seconds "$long" --signal noise --quality 0.4 && add ref_noise_q0.4
"$maker" "$scratch/ref_sweep_q1.ogg" --seconds "$long" --signal sweep --quality 1 && add ref_sweep_q1
chain=()
for i in 0 1 2 3 4 5; do chain+=(--seconds $((long / 6)) --signal noise --quality 0.3 --link); done
"$maker" "$scratch/ref_chained_6.ogg" "${chain[@]::${#chain[@]}-1}" && add ref_chained_6

mkdir -p "$scratch/out"
# --- the runs ------------------------------------------------------------
wall() {
    local t
    t="$( { TIMEFORMAT='%3R'; time "$@" >/dev/null 2>&1; } 2>&1 )"
    echo "$t"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

echo "Split table: -j $(nproc) against -j 1, $(nproc) processors online, medians of $runs rounds"
printf '%-22s %9s %8s %8s %8s %8s %8s %8s\n' file workers "j1 null" "jN null" speedup "j1 wav" "jN wav" speedup
for f in "${rows[@]}"; do
    in="$scratch/$f.ogg"
    share="$(QUILLO_POOL_REPORT=1 "$quillo" -q -o "$in" 2>&1 >/dev/null | sed -n 's/.*(\([0-9.]*%\)).*/\1/p' | head -1)"
    fell="$(QUILLO_POOL_REPORT=1 "$quillo" -q -o "$in" 2>&1 >/dev/null | grep -c "fell back" || true)"
    a=() b=() c=() d=()
    # Each WAV run makes a new file, as for a user: writing over the last
    # run's would cost the file system a truncation first.
    for ((i = 0; i < runs; i++)); do
        a+=("$(wall "$quillo" -q -j 1 -o "$in")")
        b+=("$(wall "$quillo" -q -o "$in")")
        rm -f "$scratch/out"/*.wav
        c+=("$(wall "$quillo" -q -j 1 --output-dir "$scratch/out" "$in")")
        rm -f "$scratch/out"/*.wav
        d+=("$(wall "$quillo" -q --output-dir "$scratch/out" "$in")")
    done 2>/dev/null
    ma=$(median "${a[@]}") mb=$(median "${b[@]}") mc=$(median "${c[@]}") md=$(median "${d[@]}")
    printf '%-22s %9s %8s %8s %7sx %8s %8s %7sx%s\n' "$f" "$share" "$ma" "$mb" "$(ratio "$ma" "$mb")" "$mc" "$md" \
        "$(ratio "$mc" "$md")" "$([[ $fell -gt 0 ]] && echo "  (fell back)")"
    rm -f "$scratch/out"/*.wav
done
