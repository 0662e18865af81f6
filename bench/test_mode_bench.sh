#!/usr/bin/env bash
# What -t costs against the same decode written to nowhere (-o > /dev/null):
# the real 20-minute fixture (../shared/fixtures/lavc-20min.ogg, when it is
# there) and a batch of generated files, at -j 1 and at the default -j, the
# median wall time of RUNS rounds each and the ratio -t / -o.
#
# Usage: bench/test_mode_bench.sh     (RUNS=9 for more rounds; QUILLO=path to
# time another build of the program)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
runs="${RUNS:-5}"
if [[ -z "${QUILLO:-}" ]]; then
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON >/dev/null
    fi
    cmake --build "$build" -j6 --target quillo make_fixture >/dev/null
    QUILLO="$build/quillo"
    maker="$build/tests/make_fixture"
else
    maker="$(dirname "$QUILLO")/tests/make_fixture"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quillo-test-mode-XXXXXX")"
trap 'rm -rf "$work"' EXIT
for i in $(seq -w 1 24); do
    "$maker" "$work/batch$i.ogg" --seconds 20 --signal noise --quality 0.4 >/dev/null
done

# The median wall time, in seconds, of the command run runs times.
median_seconds() {
    local times=() t0 t1
    for ((r = 0; r < runs; ++r)); do
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        t1=$(date +%s.%N)
        times+=("$(echo "$t1 - $t0" | bc -l)")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p"
}

printf '%-22s %6s %10s %10s %8s\n' input jobs "-o s" "-t s" "-t / -o"
row() {
    local label=$1 jobs=$2
    shift 2
    local o t
    o=$(median_seconds "$QUILLO" -q -j "$jobs" -o "$@")
    t=$(median_seconds "$QUILLO" -q -j "$jobs" -t "$@")
    printf '%-22s %6s %10.3f %10.3f %8.3f\n' "$label" "$jobs" "$o" "$t" "$(echo "$t / $o" | bc -l)"
}
real="$root/../shared/fixtures/lavc-20min.ogg"
[[ -f "$real" ]] || real="$root/../../shared/fixtures/lavc-20min.ogg"  # from a worktree
for jobs in 1 "$(nproc)"; do
    [[ -f "$real" ]] && row lavc-20min.ogg "$jobs" "$real"
    row "batch of 24 x 20 s" "$jobs" "$work"/batch*.ogg
    row "batch -b 3 -d 3" "$jobs" -b 3 -d 3 "$work"/batch*.ogg
done
