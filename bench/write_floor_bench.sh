#!/usr/bin/env bash
# quillo against the write floor: the wall time of quillo at the default -j
# (one thread per processor) writing WAV files, set beside the least time
# this machine takes to write the same bytes to new files in the same folder
# (bench/write_floor.c, with 1, 2 and 4 threads, nothing decoded), side by
# side in one run. For the batch the floor is also given with the files
# written at once, each by a thread of its own (2, 4 and 8 threads): a file
# system may take several files faster than one.
#
#   - a 20-minute file of real music encoded by ffmpeg's libvorbis
#     (../shared/fixtures/lavc-20min.ogg beside the project, or $FIXTURE);
#   - a batch of eight 3.5-minute files cut from it with ffmpeg (re-encoded
#     with libvorbis at q 5), made in the scratch folder and never kept in
#     the project; without ffmpeg the fixture maker makes noise files instead.
#
# Each round runs every command once, in the opposite order every other
# round, so that a change in the machine's load touches all of them alike;
# the medians of RUNS rounds (default 5) are reported, with each one's ratio
# to the floor's best (the fastest of 1, 2 and 4 threads writing the files
# in turn, medians). quillo to
# standard output into /dev/null and at -j 1 are there for comparison.
#
# Usage: bench/write_floor_bench.sh    (RUNS=9 JOBS=8 FIXTURE=x.ogg BENCH_DIR=/tmp BUILD=build-dir)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-bench}"
runs="${RUNS:-5}"
jobs="${JOBS:-$(nproc)}"
fixture="${FIXTURE:-$root/../shared/fixtures/lavc-20min.ogg}"
scratch="${BENCH_DIR:-/tmp}"

if [[ ! -s "$fixture" ]]; then
    echo "write_floor_bench.sh: no fixture at $fixture (set FIXTURE=...)" >&2
    exit 1
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "write_floor_bench.sh: /usr/bin/time is missing (Debian package 'time')" >&2
    exit 1
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON >/dev/null
fi
targets=(quillo write_floor)
command -v ffmpeg >/dev/null || targets+=(make_fixture)
cmake --build "$build" -j8 --target "${targets[@]}" >/dev/null
quillo="$build/quillo"
floor="$build/write_floor"

# The batch, made once and kept in the scratch folder for later runs.
batch_dir="$scratch/quillo-write-floor-batch"
mkdir -p "$batch_dir"
batch=()
for i in 0 1 2 3 4 5 6 7; do
    f="$batch_dir/track_$i.ogg"
    if [[ ! -s "$f" ]]; then
        if command -v ffmpeg >/dev/null; then
            ffmpeg -nostdin -loglevel error -y -ss $((i * 140)) -t 210 -i "$fixture" -map 0:a -map_metadata -1 \
                -c:a libvorbis -q:a 5 "$f.part.ogg"
        else
            "$build/tests/make_fixture" "$f.part.ogg" --seconds 210 --signal noise --amplitude 0.5 --quality 0.5
        fi
        mv "$f.part.ogg" "$f"
    fi
    batch+=("$f")
done

work="$(mktemp -d "$scratch/write-floor-XXXXXX")"
trap 'rm -rf "$work"' EXIT
ln -s "$(cd "$(dirname "$fixture")" && pwd)/$(basename "$fixture")" "$work/long.ogg"
names=()
for f in "${batch[@]}"; do ln -s "$f" "$work/$(basename "$f")"; names+=("$work/$(basename "$f")"); done

# Where the blocks came from (QUILLO_POOL_REPORT): a file that does not
# split is decoded by the writing thread, which the times alone do not say.
workers_share() {
    QUILLO_POOL_REPORT=1 "$quillo" -q -j "$jobs" -o "$@" 2>&1 >/dev/null |
        awk '/ pool: / { for (i = 1; i <= NF; i++) if ($i == "of") { got += $(i - 1); all += $(i + 1) } }
             END { if (all > 0) printf "%d of %d blocks decoded by the workers (%.1f%%)", got, all, 100 * got / all;
                   else printf "no pool report from this build" }'
}
long_share=$(workers_share "$work/long.ogg")
batch_share=$(workers_share "${names[@]}")

# The WAV sizes the floor writes: those quillo makes.
"$quillo" -q -j "$jobs" "$work/long.ogg" "${names[@]}"
long_size=$(stat -c %s "$work/long.wav")
batch_sizes=()
for f in "${names[@]}"; do batch_sizes+=("$(stat -c %s "${f%.ogg}.wav")"); done
rm -f "$work"/*.wav

# Wall and user+sys of one run of quillo (its output discarded). The WAV
# files of the run before are removed first: a decode makes new files, as it
# does for a user.
# The wall time is taken to the nanosecond around it (time(1) gives
# hundredths, coarse beside the floor's few hundredths of a second).
measure() {
    rm -f "$work"/*.wav
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1 || {
        echo "write_floor_bench.sh: failed: $*" >&2
        return 1
    }
    end=$(date +%s%N)
    awk -v ns=$((end - start)) '{ printf "%.4f %.3f\n", ns / 1e9, $1 + $2 }' "$work/time.txt"
}

declare -A walls cpus
# One floor run gives a line per thread count.
floor_case() {
    local name=$1
    shift
    local floor_options=()
    if [[ $name == *_by_file ]]; then floor_options=(--by-file --threads 2,4,8); fi
    rm -f "$work"/*.wav
    while read -r line; do
        local t w u s
        t=$(sed -E 's/.*threads=([0-9]+).*/\1/' <<<"$line")
        w=$(sed -E 's/.*wall=([0-9.]+).*/\1/' <<<"$line")
        u=$(sed -E 's/.*user=([0-9.]+).*/\1/' <<<"$line")
        s=$(sed -E 's/.*sys=([0-9.]+).*/\1/' <<<"$line")
        walls[${name}_$t]+="$w "
        cpus[${name}_$t]+="$(awk -v a="$u" -v b="$s" 'BEGIN { printf "%.3f", a + b }') "
    done < <("$floor" "${floor_options[@]}" "$work" "$@")
}
quillo_case() {
    local name=$1
    shift
    local w c
    read -r w c <<<"$(measure "$@")"
    walls[$name]+="$w "
    cpus[$name]+="$c "
}
run_case() {
    case $1 in
        long_floor) floor_case long_floor "$long_size" ;;
        long_n) quillo_case long_n "$quillo" -j "$jobs" "$work/long.ogg" ;;
        long_null) quillo_case long_null "$quillo" -j "$jobs" -o "$work/long.ogg" ;;
        long_1) quillo_case long_1 "$quillo" -j 1 "$work/long.ogg" ;;
        batch_floor) floor_case batch_floor "${batch_sizes[@]}" ;;
        batch_floor_by_file) floor_case batch_floor_by_file "${batch_sizes[@]}" ;;
        batch_n) quillo_case batch_n "$quillo" -j "$jobs" "${names[@]}" ;;
        batch_null) quillo_case batch_null "$quillo" -j "$jobs" -o "${names[@]}" ;;
        batch_1) quillo_case batch_1 "$quillo" -j 1 "${names[@]}" ;;
    esac
}
cases=(long_floor long_n long_null long_1 batch_floor batch_floor_by_file batch_n batch_null batch_1)
for ((round = 0; round < runs; round++)); do
    order=("${cases[@]}")
    if ((round % 2)); then
        order=()
        for ((k = ${#cases[@]} - 1; k >= 0; k--)); do order+=("${cases[$k]}"); done
    fi
    for c in "${order[@]}"; do run_case "$c"; done
done

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }

echo "quillo against the write floor: -j $jobs, $(nproc) processors online, $runs rounds, medians, WAV files in $scratch"
section() {
    local title=$1 prefix=$2
    echo "$title"
    printf '  %-36s %8s %9s %13s\n' "" "wall s" "cpu s" "to the floor"
    local best="" t
    for t in 1 2 4; do
        # shellcheck disable=SC2086
        local w
        w=$(median ${walls[${prefix}_floor_$t]})
        if [[ -z "$best" ]] || awk -v a="$w" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$w; fi
    done
    for t in 1 2 4; do
        # shellcheck disable=SC2086
        local w c
        w=$(median ${walls[${prefix}_floor_$t]}); c=$(median ${cpus[${prefix}_floor_$t]})
        printf '  %-36s %8s %9s %12sx\n' "write floor, $t thread(s)" "$w" "$c" "$(ratio "$w" "$best")"
    done
    if [[ -n "${walls[${prefix}_floor_by_file_2]:-}" ]]; then
        for t in 2 4 8; do
            # shellcheck disable=SC2086
            local w c
            w=$(median ${walls[${prefix}_floor_by_file_$t]}); c=$(median ${cpus[${prefix}_floor_by_file_$t]})
            printf '  %-36s %8s %9s %12sx\n' "write floor, $t files at once" "$w" "$c" "$(ratio "$w" "$best")"
        done
    fi
    local row label
    for row in n:"quillo -j $jobs, WAV files" null:"quillo -j $jobs, -o > /dev/null" 1:"quillo -j 1, WAV files"; do
        label=${row#*:}
        # shellcheck disable=SC2086
        local w c
        w=$(median ${walls[${prefix}_${row%%:*}]}); c=$(median ${cpus[${prefix}_${row%%:*}]})
        printf '  %-36s %8s %9s %12sx\n' "$label" "$w" "$c" "$(ratio "$w" "$best")"
    done
}
batch_total=0
for s in "${batch_sizes[@]}"; do batch_total=$((batch_total + s)); done
section "20-minute file, $(mb "$long_size") MB of WAV; $long_share" long
section "eight 3.5-minute files, $(mb "$batch_total") MB of WAV; $batch_share" batch
