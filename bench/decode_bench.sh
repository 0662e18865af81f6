#!/usr/bin/env bash
# Decode benchmark: how much time Quillo adds on top of Tremor itself, and
# whether its memory stays flat as files get longer.
#
# It builds a Release tree of its own (build-bench/), compiles
# bench/bare_tremor_loop.c (ov_open, ov_read, fwrite, nothing else), makes a
# five-minute stereo 44.1 kHz noise file (about 140 kbit/s, a realistic
# bitrate) with the fixture maker, then times RUNS rounds (default 5) of the
# bare loop and of build-bench/quillo at 16-bit, 24-bit, and 16-bit with -d 1
# and -d 4, and prints the median wall-clock and user+sys seconds of each with
# their ratio to the bare loop (the dithered runs also against undithered
# 16-bit). Last, it reports Quillo's peak resident memory on the five-minute
# file and on a 30-second one.
#
# Usage: bench/decode_bench.sh        (from anywhere; RUNS=9 for more runs)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
runs="${RUNS:-5}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
    echo "decode_bench.sh: RUNS must be a positive whole number" >&2
    exit 1
fi

# --- (a) the Release build ------------------------------------------------
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON >/dev/null
fi
# A no-op when the tree is up to date; otherwise the numbers would describe
# stale code.
cmake --build "$build" -j8 --target quillo make_fixture >/dev/null
quillo="$build/quillo"
maker="$build/tests/make_fixture"

# --- (b) the bare Tremor loop ---------------------------------------------
bare="$build/bare_tremor_loop"
if [[ ! -x "$bare" || "$root/bench/bare_tremor_loop.c" -nt "$bare" ]]; then
    # shellcheck disable=SC2046  # pkg-config prints several words on purpose
    cc -O2 -o "$bare" "$root/bench/bare_tremor_loop.c" $(pkg-config --cflags --libs vorbisidec ogg)
fi

# --- (c) the fixtures -----------------------------------------------------
# Kept in the build tree: the fixture maker is deterministic, so they only
# need making once.
fixtures="$build/bench-fixtures"
mkdir -p "$fixtures"
long_ogg="$fixtures/noise_300s.ogg"
short_ogg="$fixtures/noise_30s.ogg"
[[ -s "$long_ogg" ]] || "$maker" "$long_ogg" --seconds 300 --signal noise --amplitude 0.5 --quality 0.4
[[ -s "$short_ogg" ]] || "$maker" "$short_ogg" --seconds 30 --signal noise --amplitude 0.5 --quality 0.4

# Quillo writes its WAV beside its input, so it reads the fixtures through
# links in a scratch folder that takes the outputs.
work="$(mktemp -d "${TMPDIR:-/tmp}/quillo-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
ln -s "$long_ogg" "$work/long.ogg"
ln -s "$short_ogg" "$work/short.ogg"

# --- (d) timings ----------------------------------------------------------
# Times one run of a command (its output discarded) with bash's own timer and
# prints its wall-clock and user+sys seconds, to the millisecond.
time_once() {
    local t w u s
    t="$( { TIMEFORMAT='%3R %3U %3S'; time "$@" 2>/dev/null >/dev/null; } 2>&1 )" || {
        echo "decode_bench.sh: failed: $*" >&2
        return 1
    }
    read -r w u s <<<"$t"
    awk -v w="$w" -v u="$u" -v s="$s" 'BEGIN { printf "%s %.3f\n", w, u + s }'
}

# The median and the smallest of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
smallest() { printf '%s\n' "$@" | sort -g | head -n 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

bytes="$(stat -c %s "$long_ogg")"
echo "Decode benchmark: $long_ogg"
echo "  300 s stereo 44.1 kHz noise, $((bytes * 8 / 300000)) kbit/s; $runs interleaved runs each"
echo

# One function per measured command, so paths with spaces survive.
run_bare() { "$bare" "$long_ogg" "$work/bare.pcm"; }
run_b2() { "$quillo" -b 2 "$work/long.ogg"; }
run_b3() { "$quillo" -b 3 "$work/long.ogg"; }
run_d1() { "$quillo" -b 2 -d 1 "$work/long.ogg"; }
run_d4() { "$quillo" -b 2 -d 4 "$work/long.ogg"; }
names=(bare b2 b3 d1 d4)
# Round after round, each command once per round: a change in the machine's
# load then touches every command alike instead of one of them.
declare -A walls cpus wall cpu best
for ((round = 0; round < runs; round++)); do
    for name in "${names[@]}"; do
        r="$(time_once "run_$name")" || exit 1
        read -r w c <<<"$r"
        walls[$name]+="$w "
        cpus[$name]+="$c "
    done
done
for name in "${names[@]}"; do
    # shellcheck disable=SC2086
    wall[$name]="$(median ${walls[$name]})"
    # shellcheck disable=SC2086
    cpu[$name]="$(median ${cpus[$name]})"
    # shellcheck disable=SC2086
    best[$name]="$(smallest ${cpus[$name]})"
done

# Medians; "best cpu" is the fastest run, the least disturbed by other load.
printf '%-34s %8s %8s %9s %10s %10s %11s\n' "" "wall s" "cpu s" "best cpu" "wall/bare" "cpu/bare" \
    "cpu/16-bit"
row() {
    local name="$1" label="$2" against16="${3:-}"
    local vs16=""
    [[ -n "$against16" ]] && vs16="$(ratio "${cpu[$name]}" "${cpu[b2]}")"
    printf '%-34s %8s %8s %9s %10s %10s %11s\n' "$label" "${wall[$name]}" "${cpu[$name]}" \
        "${best[$name]}" "$(ratio "${wall[$name]}" "${wall[bare]}")" \
        "$(ratio "${cpu[$name]}" "${cpu[bare]}")" "$vs16"
}
row bare "bare Tremor loop (ov_read)"
row b2 "quillo -b 2 (16-bit)"
row b3 "quillo -b 3 (24-bit)"
row d1 "quillo -b 2 -d 1 (dither)" yes
row d4 "quillo -b 2 -d 4 (heavy shaping)" yes

# The 16-bit output must hold what the bare loop wrote, behind a 44-byte
# header; anything else means the numbers compare different work.
"$quillo" -b 2 "$work/long.ogg" 2>/dev/null || true
pcm_size="$(stat -c %s "$work/bare.pcm")"
wav_size="$(stat -c %s "$work/long.wav" 2>/dev/null || echo 0)"
if [[ "$wav_size" -ne $((pcm_size + 44)) ]]; then
    echo
    echo "note: quillo's 16-bit WAV is $wav_size bytes, the bare loop's PCM $pcm_size (+44 expected)"
fi

# --- (e) peak memory ------------------------------------------------------
if [[ ! -x /usr/bin/time ]]; then
    if [[ "$(id -u)" -eq 0 ]]; then
        apt-get install -y time >/dev/null
    else
        echo
        echo "peak memory: /usr/bin/time is missing (Debian package 'time'); skipped"
        exit 0
    fi
fi
peak_kib() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}
echo
echo "Peak resident memory of quillo -b 2:"
echo "  300 s file: $(peak_kib "$quillo" -b 2 "$work/long.ogg") KiB"
echo "   30 s file: $(peak_kib "$quillo" -b 2 "$work/short.ogg") KiB"
