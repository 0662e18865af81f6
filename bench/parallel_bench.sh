#!/usr/bin/env bash
# Parallel decoding benchmark: wall-clock and CPU time of quillo -j N against
# -j 1 on this machine's processors, side by side in one run, as ratios.
#
#   - one 20-minute stereo 44.1 kHz file to 16-bit WAV: the real music of
#     ../shared/fixtures/lavc-20min.ogg when it is there, else generated;
#   - a batch of eight files of 3 to 4 minutes;
#   - heavy noise shaping (-d 4) on the 20-minute file, also against the
#     noise-shaping chain alone, estimated as -j 1 -d 4 less -j 1;
#   - two processors only (taskset -c 0,1): the default -j against -j 1.
#
# Each case runs RUNS rounds (default 5), every command once per round, so a
# change in the machine's load touches all of them alike; the medians are
# reported, with the peak resident memory of the last run of each. The WAV
# files are written to a scratch folder on the same disk as the build (or
# under $BENCH_DIR).
#
# Usage: bench/parallel_bench.sh        (RUNS=9 JOBS=8 to change the rounds and -j;
#                                        TREMOR=system over Debian's Tremor)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
cmake_args=(-DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON)
# TREMOR=system measures over Debian's Tremor instead of ours: four times
# slower to decode, so the threads have more to do against the one writer.
if [[ "${TREMOR:-own}" == system ]]; then
    build="$root/build-bench-system"
    cmake_args+=(-DQUILLO_OWN_TREMOR=OFF)
fi
runs="${RUNS:-5}"
jobs="${JOBS:-$(nproc)}"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" "${cmake_args[@]}" >/dev/null
fi
cmake --build "$build" -j8 --target quillo make_fixture >/dev/null
quillo="$build/quillo"
maker="$build/tests/make_fixture"

fixtures="$build/bench-fixtures"
mkdir -p "$fixtures"
long="$root/../shared/fixtures/lavc-20min.ogg"
if [[ ! -s "$long" ]]; then
    long="$fixtures/noise_1200s.ogg"
    [[ -s "$long" ]] || "$maker" "$long" --seconds 1200 --signal noise --amplitude 0.5 --quality 0.4
fi
batch=()
for i in 0 1 2 3 4 5 6 7; do
    f="$fixtures/track_$i.ogg"
    seconds=$((180 + i * 8))
    kind=noise; ((i % 2)) && kind=sweep
    [[ -s "$f" ]] || "$maker" "$f" --seconds "$seconds" --signal "$kind" --amplitude 0.5 --quality 0.4
    batch+=("$f")
done

work="$(mktemp -d "${BENCH_DIR:-$build}/parallel-XXXXXX")"
trap 'rm -rf "$work"' EXIT
ln -s "$long" "$work/long.ogg"
names=()
for f in "${batch[@]}"; do ln -s "$f" "$work/$(basename "$f")"; names+=("$work/$(basename "$f")"); done

# Wall, user+sys and peak KiB of one run (its output discarded). The WAV
# files of the run before are removed first: a decode makes new files, as it
# does for a user, not files truncated and written again (which some file
# systems flush at close).
measure() {
    rm -f "$work"/*.wav
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || {
        echo "parallel_bench.sh: failed: $*" >&2
        return 1
    }
    awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$work/time.txt"
}
if [[ ! -x /usr/bin/time ]]; then
    echo "parallel_bench.sh: /usr/bin/time is missing (Debian package 'time')" >&2
    exit 1
fi

# The runs: -j and the options, the inputs.
run_case() {
    case $1 in
        long_1) measure "$quillo" -j 1 "$work/long.ogg" ;;
        long_n) measure "$quillo" -j "$jobs" "$work/long.ogg" ;;
        batch_1) measure "$quillo" -j 1 "${names[@]}" ;;
        batch_n) measure "$quillo" -j "$jobs" "${names[@]}" ;;
        heavy_1) measure "$quillo" -j 1 -d 4 "$work/long.ogg" ;;
        heavy_n) measure "$quillo" -j "$jobs" -d 4 "$work/long.ogg" ;;
        two_1) measure taskset -c 0,1 "$quillo" -j 1 "$work/long.ogg" ;;
        two_n) measure taskset -c 0,1 "$quillo" "$work/long.ogg" ;;
    esac
}
cases=(long_1 long_n batch_1 batch_n heavy_1 heavy_n)
command -v taskset >/dev/null && cases+=(two_1 two_n)

declare -A walls cpus peak
for ((round = 0; round < runs; round++)); do
    for c in "${cases[@]}"; do
        read -r w u m <<<"$(run_case "$c")"
        walls[$c]+="$w "
        cpus[$c]+="$u "
        peak[$c]=$m
    done
done
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "Parallel decoding: -j $jobs against -j 1, $(nproc) processors online, $runs rounds, medians, ${TREMOR:-own} Tremor"
printf '%-42s %8s %8s %8s %8s %10s %10s %9s\n' "" "wall -j1" "wall -jN" "speed-up" "cpu -j1" "cpu -jN" "cpu ratio" "peak MiB"
row() {
    local label=$1 one=$2 many=$3
    # shellcheck disable=SC2086
    local w1 wn c1 cn
    w1=$(median ${walls[$one]}); wn=$(median ${walls[$many]})
    c1=$(median ${cpus[$one]}); cn=$(median ${cpus[$many]})
    printf '%-42s %8s %8s %7sx %8s %10s %10s %9s\n' "$label" "$w1" "$wn" "$(ratio "$w1" "$wn")" "$c1" "$cn" \
        "$(ratio "$cn" "$c1")" "$(( ${peak[$many]} / 1024 ))"
}
row "20-minute file, 16-bit" long_1 long_n
row "eight files of 3-4 minutes, 16-bit" batch_1 batch_n
row "20-minute file, heavy shaping (-d 4)" heavy_1 heavy_n
[[ -n "${walls[two_1]:-}" ]] && row "20-minute file on two processors (default -j)" two_1 two_n
echo "peak memory at -j 1: $(( ${peak[long_1]} / 1024 )) MiB"
# shellcheck disable=SC2086
chain=$(awk -v a="$(median ${walls[heavy_1]})" -v b="$(median ${walls[long_1]})" 'BEGIN { printf "%.3f", a - b }')
# shellcheck disable=SC2086
echo "heavy shaping at -j $jobs: $(median ${walls[heavy_n]}) s, the chain alone about $chain s:" \
    "$(ratio "$(median ${walls[heavy_n]})" "$chain")x the chain"
