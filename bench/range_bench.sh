#!/usr/bin/env bash
# What a range costs where it lies: the last minute of the real 20-minute
# fixture (--start 19:00, which seeks) against its first minute (--end 1:00)
# and, where ffmpeg is there to cut it, a one-minute file, at -j 1 and at the
# default -j, written to nowhere (-o > /dev/null). Every command runs once per
# round, round after round; medians of RUNS rounds and the ratios to the
# first minute. The last minute should cost at most 1.2x the first.
#
# Usage: bench/range_bench.sh     (RUNS=15 for more rounds; QUILLO=path to
# time another build of the program)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
runs="${RUNS:-9}"
if [[ -z "${QUILLO:-}" ]]; then
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON >/dev/null
    fi
    cmake --build "$build" -j6 --target quillo >/dev/null
    QUILLO="$build/quillo"
fi

real="$root/../shared/fixtures/lavc-20min.ogg"
[[ -f "$real" ]] || real="$root/../../shared/fixtures/lavc-20min.ogg"  # from a worktree
if [[ ! -f "$real" ]]; then
    echo "range_bench: ../shared/fixtures/lavc-20min.ogg is not there; nothing to measure." >&2
    exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quillo-range-XXXXXX")"
trap 'rm -rf "$work"' EXIT
minute=""
if command -v ffmpeg >/dev/null; then
    ffmpeg -nostdin -loglevel error -y -i "$real" -t 60 -c:a copy "$work/minute.ogg" && minute="$work/minute.ogg"
fi

# Each row: a label, then the options after -j N.
labels=("last minute  --start 19:00" "first minute --end 1:00")
commands=("--start 19:00 $real" "--end 1:00 $real")
if [[ -n "$minute" ]]; then
    labels+=("one-minute file")
    commands+=("$minute")
fi

seconds_of() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

printf '%-30s %6s %10s %18s\n' range jobs "median s" "against 1st minute"
for jobs in 1 "$(nproc)"; do
    declare -A times=()
    for ((r = 0; r < runs; ++r)); do
        for i in "${!commands[@]}"; do
            # shellcheck disable=SC2086  # the options split into words
            times[$i]+="$(seconds_of "$QUILLO" -q -j "$jobs" -o ${commands[$i]}) "
        done
    done
    # shellcheck disable=SC2086
    first=$(median ${times[1]})
    for i in "${!commands[@]}"; do
        # shellcheck disable=SC2086
        m=$(median ${times[$i]})
        printf '%-30s %6s %10.4f %17.2fx\n' "${labels[$i]}" "$jobs" "$m" "$(echo "$m / $first" | bc -l)"
    done
    unset times
done
