#!/usr/bin/env bash
# Decoder benchmark: CPU time of Quillo on one core against ffmpeg's Vorbis
# decoder on one thread and against the bare ov_read loop on Debian's Tremor,
# on 20-minute 16-bit stereo files.
#
# It builds a Release tree (build-bench/), the bare loop
# (bench/bare_tremor_loop.c) twice, against the system's libvorbisidec and
# against our Tremor, and makes two 20-minute stereo 44.1 kHz files with the
# fixture maker: noise at quality 0.4 (about 130 kbit/s) and a sweep at 0.4.
# Then, round after round (RUNS, default 5), it runs each command once:
#   quillo -j 1 F                     (writes F.wav, 16-bit, on one thread)
#   ffmpeg -threads 1 -i F -f wav OUT (when ffmpeg is installed)
#   bare loop, Debian's Tremor        (ov_read, fwrite)
#   bare loop, our Tremor
# and prints the median user+sys seconds of each with their ratios. Every
# output goes to the same scratch folder, so each command writes the same
# 211 MB to the same disk. The same four run once more with their output
# going to /dev/null (quillo -o), which leaves out the file system's cost.
#
# Usage: bench/tremor_bench.sh   (RUNS=9 for more rounds; FILES=noise for one file)
# The ffmpeg package is only needed here: apt-get install ffmpeg.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
runs="${RUNS:-5}"
files="${FILES:-noise sweep}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "tremor_bench.sh: RUNS must be a positive whole number" >&2; exit 1; }

# --- the builds ---------------------------------------------------------------
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON >/dev/null
fi
cmake --build "$build" -j8 --target quillo make_fixture bare_tremor_loop_ours tremor_dump_ours >/dev/null
quillo="$build/quillo"
maker="$build/tests/make_fixture"
bare_ours="$build/bare_tremor_loop_ours"
bare_debian="$build/bare_tremor_loop"
if [[ ! -x "$bare_debian" || "$root/bench/bare_tremor_loop.c" -nt "$bare_debian" ]]; then
    # shellcheck disable=SC2046  # pkg-config prints several words on purpose
    cc -O2 -o "$bare_debian" "$root/bench/bare_tremor_loop.c" $(pkg-config --cflags --libs vorbisidec ogg)
fi
simd="$("$build/tests/tremor_dump_ours" /dev/null 2>&1 >/dev/null | sed -n 's/^simd path: //p')"
simd=${simd:-"none (the system's Tremor is linked)"}
ffmpeg_bin="$(command -v ffmpeg || true)"

# --- the files ----------------------------------------------------------------
fixtures="$build/bench-fixtures"
mkdir -p "$fixtures"
make_file() {
    local kind=$1 out="$fixtures/$1_1200s.ogg"
    if [[ ! -s "$out" ]]; then
        case $kind in
            noise) "$maker" "$out.tmp" --seconds 1200 --signal noise --amplitude 0.5 --quality 0.4 ;;
            sweep) "$maker" "$out.tmp" --seconds 1200 --signal sweep --amplitude 0.5 --quality 0.4 ;;
            *) echo "tremor_bench.sh: unknown file kind $kind" >&2; exit 1 ;;
        esac
        mv "$out.tmp" "$out"
    fi
    echo "$out"
}

work="$(mktemp -d "${TMPDIR:-/tmp}/quillo-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# user+sys seconds of one run, its output discarded.
cpu_once() {
    local t u s
    t="$( { TIMEFORMAT='%3U %3S'; time "$@" 2>/dev/null >/dev/null; } 2>&1 )" || {
        echo "tremor_bench.sh: failed: $*" >&2
        return 1
    }
    read -r u s <<<"$t"
    awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f\n", u + s }'
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "Decoder benchmark on $(nproc) cores of $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo);"
echo "our Tremor's SIMD path: $simd; $runs interleaved rounds, median user+sys seconds"
for kind in $files; do
    ogg="$(make_file "$kind")"
    ln -sf "$ogg" "$work/in.ogg"
    run_quillo() { "$quillo" -j 1 "$work/in.ogg"; }
    run_ffmpeg() { "$ffmpeg_bin" -nostdin -v error -threads 1 -i "$work/in.ogg" -f wav -y "$work/ffmpeg.wav"; }
    run_bare_debian() { "$bare_debian" "$work/in.ogg" "$work/bare.pcm"; }
    run_bare_ours() { "$bare_ours" "$work/in.ogg" "$work/bare.pcm"; }
    # The same decoding with the output thrown away: what is left is the
    # decoder and the program, without the file system's share.
    run_quillo_null() { "$quillo" -j 1 -o "$work/in.ogg" >/dev/null; }
    run_ffmpeg_null() { "$ffmpeg_bin" -nostdin -v error -threads 1 -i "$work/in.ogg" -f wav -y /dev/null; }
    run_bare_debian_null() { "$bare_debian" "$work/in.ogg" /dev/null; }
    run_bare_ours_null() { "$bare_ours" "$work/in.ogg" /dev/null; }
    names=(quillo bare_debian bare_ours quillo_null bare_debian_null bare_ours_null)
    [[ -n $ffmpeg_bin ]] && names+=(ffmpeg ffmpeg_null)
    declare -A cpus=()
    for ((round = 0; round < runs; round++)); do
        for name in "${names[@]}"; do
            cpus[$name]+="$(cpu_once "run_$name") "
        done
    done
    declare -A cpu=()
    for name in "${names[@]}"; do
        # shellcheck disable=SC2086
        cpu[$name]="$(median ${cpus[$name]})"
    done
    echo
    echo "$kind: $(basename "$ogg"), $(( $(stat -c %s "$ogg") * 8 / 1200000 )) kbit/s"
    printf '  %-44s %8s %12s %12s\n' "" "cpu s" "/ffmpeg" "/bare Debian"
    # A row against the ffmpeg and bare-loop runs of the same kind (suffix).
    row() {
        local vs_ffmpeg="-"
        [[ -n $ffmpeg_bin ]] && vs_ffmpeg="$(ratio "${cpu[$1]}" "${cpu[ffmpeg${3:-}]}")"
        printf '  %-44s %8s %12s %12s\n' "$2" "${cpu[$1]}" "$vs_ffmpeg" "$(ratio "${cpu[$1]}" "${cpu[bare_debian${3:-}]}")"
    }
    row quillo "quillo (16-bit WAV)"
    [[ -n $ffmpeg_bin ]] && row ffmpeg "ffmpeg -threads 1 (16-bit WAV)"
    row bare_debian "bare ov_read loop, Debian's Tremor"
    row bare_ours "bare ov_read loop, our Tremor"
    echo "  output to /dev/null:"
    row quillo_null "quillo -o" _null
    [[ -n $ffmpeg_bin ]] && row ffmpeg_null "ffmpeg -threads 1 -f wav /dev/null" _null
    row bare_debian_null "bare ov_read loop, Debian's Tremor" _null
    row bare_ours_null "bare ov_read loop, our Tremor" _null
    echo "  all runs: $(for n in "${names[@]}"; do printf '%s [%s] ' "$n" "${cpus[$n]% }"; done)"
    # The two bare loops must have written the same bytes.
    run_bare_debian && cp "$work/bare.pcm" "$work/debian.pcm" && run_bare_ours
    cmp -s "$work/bare.pcm" "$work/debian.pcm" || echo "  WARNING: our Tremor's bytes differ from Debian's on this file"
    rm -f "$work"/*.pcm "$work"/*.wav
    unset cpus cpu
done
[[ -n $ffmpeg_bin ]] || echo "(ffmpeg is not installed: apt-get install ffmpeg for its column)"
