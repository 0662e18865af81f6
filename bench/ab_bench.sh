#!/usr/bin/env bash
# Two builds of quillo side by side on the same inputs: each round runs both
# once, one right after the other (which goes first alternates), so that a
# change in a shared machine's load touches both alike; gives the median wall
# and CPU (user+sys) time of each, and B's against A's. The WAV files are
# written beside links to the inputs in a scratch folder (under $BENCH_DIR,
# default /tmp) and removed before every run.
#
# Usage: bench/ab_bench.sh A_QUILLO B_QUILLO INPUT.ogg...
#        (RUNS=21 rounds by default; JOBS=N passes -j N to both)
set -euo pipefail

if (($# < 3)); then
    echo "usage: $0 A_QUILLO B_QUILLO INPUT.ogg..." >&2
    exit 2
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "ab_bench.sh: /usr/bin/time is missing (Debian package 'time')" >&2
    exit 1
fi
a=$1 b=$2
shift 2
runs="${RUNS:-21}"
work="$(mktemp -d "${BENCH_DIR:-/tmp}/ab-XXXXXX")"
trap 'rm -rf "$work"' EXIT
inputs=()
for f in "$@"; do
    ln -s "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$work/$(basename "$f")"
    inputs+=("$work/$(basename "$f")")
done
jobs=()
[[ -n "${JOBS:-}" ]] && jobs=(-j "$JOBS")

# Wall and CPU milliseconds of one run.
measure() {
    rm -f "$work"/*.wav
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%U %S" -o "$work/time.txt" "$1" -q "${jobs[@]}" "${inputs[@]}" >/dev/null 2>&1 || {
        echo "ab_bench.sh: failed: $1" >&2
        return 1
    }
    end=$(date +%s%N)
    awk -v ns=$((end - start)) '{ printf "%d %d\n", ns / 1e6, ($1 + $2) * 1000 }' "$work/time.txt"
}
wa=() ca=() wb=() cb=()
for ((round = 0; round < runs; round++)); do
    for which in $( ((round % 2)) && echo "a b" || echo "b a"); do
        read -r w c <<<"$(measure "${!which}")"
        if [[ $which == a ]]; then wa+=("$w") ca+=("$c"); else wb+=("$w") cb+=("$c"); fi
    done
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f", x / y }'; }
echo "$runs rounds, medians${JOBS:+, -j $JOBS}"
printf '  A %-50s wall %6s ms  cpu %6s ms\n' "$a" "$(median "${wa[@]}")" "$(median "${ca[@]}")"
printf '  B %-50s wall %6s ms  cpu %6s ms\n' "$b" "$(median "${wb[@]}")" "$(median "${cb[@]}")"
echo "  B against A: wall $(ratio "$(median "${wb[@]}")" "$(median "${wa[@]}")")x, cpu $(ratio "$(median "${cb[@]}")" "$(median "${ca[@]}")")x"
