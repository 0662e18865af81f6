#!/usr/bin/env bash
# Dither's CPU cost on one thread: user+sys seconds of quillo -j 1 with plain
# dither (-d 1) and with heavy noise shaping (-d 4) against quillo -j 1
# without dither, on a 48-second cut of a real track (the 20-minute
# ffmpeg/libvorbis file in ../shared/fixtures), writing WAV files to a
# scratch folder under /tmp and WAV streams to standard output into
# /dev/null. Each run decodes COPIES links to the cut (default 10), so that a
# run lasts long enough for the clock; RUNS rounds (default 15), every
# command once per round, so that a change in the machine's load touches all
# of them alike; medians.
#
# BASELINE=/path/to/quillo times another build beside this one (say, one
# built from an earlier commit), with its ratios to this one. QUILLO_SIMD
# (avx2, sse2 or portable; src/platform/cpu_level.c) times both on a lower
# SIMD level than the processor's, as the program takes it from the
# environment.
#
# Usage: bench/dither_cpu.sh        (RUNS=21 COPIES=20 BUILD=dir BASELINE=...)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-bench}"
runs="${RUNS:-15}"
copies="${COPIES:-10}"
baseline="${BASELINE:-}"
source_ogg="$root/../shared/fixtures/lavc-20min.ogg"
[[ -s "$source_ogg" ]] || source_ogg="/work/shared/fixtures/lavc-20min.ogg"
for n in "$runs" "$copies"; do
    if ! [[ "$n" =~ ^[1-9][0-9]*$ ]]; then
        echo "dither_cpu.sh: RUNS and COPIES must be positive whole numbers" >&2
        exit 1
    fi
done
if [[ ! -s "$source_ogg" ]]; then
    echo "dither_cpu.sh: the real-music fixture lavc-20min.ogg is not there; nothing to time" >&2
    exit 0
fi
if [[ -n "$baseline" && ! -x "$baseline" ]]; then
    echo "dither_cpu.sh: BASELINE $baseline is not a program" >&2
    exit 1
fi

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON >/dev/null
fi
cmake --build "$build" -j6 --target quillo >/dev/null
quillo="$build/quillo"

# The cut: the header pages and the audio pages up to 48 seconds, the last
# one marked as the end of the stream with its checksum made right. Kept in
# the build tree, out of the repository.
fixtures="$build/bench-fixtures"
mkdir -p "$fixtures"
cut="$fixtures/lavc-48s.ogg"
if [[ ! -s "$cut" ]]; then
    python3 - "$source_ogg" "$cut" 48 <<'EOF'
import struct, sys

def crc32_ogg(data):
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if r & 0x80000000 else (r << 1) & 0xFFFFFFFF
        table.append(r)
    c = 0
    for byte in data:
        c = ((c << 8) & 0xFFFFFFFF) ^ table[((c >> 24) ^ byte) & 0xFF]
    return c

source, target, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
data = open(source, 'rb').read()
at, pages, rate = 0, [], None
while at < len(data):
    if data[at:at + 4] != b'OggS':
        sys.exit('not an Ogg page at byte %d' % at)
    segments = data[at + 26]
    body = 27 + segments
    end = at + body + sum(data[at + 27:at + body])
    page = bytearray(data[at:end])
    if rate is None and page[body:body + 7] == b'\x01vorbis':
        rate = struct.unpack('<I', page[body + 12:body + 16])[0]
    pages.append(page)
    at = end
    granule = struct.unpack('<q', page[6:14])[0]
    if rate and granule > 0 and granule >= seconds * rate:
        break
last = pages[-1]
last[5] |= 4
last[22:26] = b'\0\0\0\0'
last[22:26] = struct.pack('<I', crc32_ogg(bytes(last)))
open(target, 'wb').write(b''.join(pages))
EOF
fi

work="$(mktemp -d /tmp/quillo-dither-cpu-XXXXXX)"
trap 'rm -rf "$work"' EXIT
inputs=()
for ((i = 0; i < copies; i++)); do
    ln -s "$cut" "$work/track$i.ogg"
    inputs+=("$work/track$i.ogg")
done

# User+sys seconds of one run, to the millisecond, its standard output (the
# WAV streams of -o) into /dev/null; the WAV files of the run before are
# removed first, so that every run makes new files.
cpu_once() {
    local t u s
    rm -f "$work"/*.wav
    t="$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>/dev/null; } 2>&1 )" || {
        echo "dither_cpu.sh: failed: $*" >&2
        return 1
    }
    read -r u s <<<"$t"
    awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f\n", u + s }'
}

# One case: program (this or base), dither option (0, 1, 4), sink (wav,
# stdout).
run_case() {
    local program=$1 dither=$2 sink=$3 bin="$quillo"
    [[ "$program" == base ]] && bin="$baseline"
    local args=(-q -j 1)
    [[ "$dither" != 0 ]] && args+=(-d "$dither")
    if [[ "$sink" == stdout ]]; then
        cpu_once "$bin" "${args[@]}" -o "${inputs[@]}"
    else
        cpu_once "$bin" "${args[@]}" "${inputs[@]}"
    fi
}

programs=(this)
[[ -n "$baseline" ]] && programs+=(base)
cases=()
for p in "${programs[@]}"; do
    for sink in wav stdout; do
        for d in 0 1 4; do
            cases+=("$p:$d:$sink")
        done
    done
done

declare -A cpus
for ((round = 0; round < runs; round++)); do
    for c in "${cases[@]}"; do
        IFS=: read -r p d sink <<<"$c"
        cpus[$c]+="$(run_case "$p" "$d" "$sink") "
    done
done
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
# The median of the rounds' own ratios of two cases (each round's run of the
# one against the same round's of the other), which a slow change in the
# machine's load moves less than the ratio of the medians.
paired() {
    local -a a b
    read -r -a a <<<"${cpus[$1]}"
    read -r -a b <<<"${cpus[$2]}"
    local i ratios=()
    for ((i = 0; i < ${#a[@]}; i++)); do
        ratios+=("$(awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN { if (y > 0) printf "%.4f", x / y; else print 0 }')")
    done
    printf '%.3f' "$(median "${ratios[@]}")"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
declare -A med
for c in "${cases[@]}"; do
    # shellcheck disable=SC2086
    med[$c]="$(median ${cpus[$c]})"
done

seconds_total=$((48 * copies))
echo "Dither at -j 1: $copies x 48 s of real music (lavc-20min.ogg cut), $runs interleaved rounds, medians"
echo "  $(nproc) processors online; user+sys seconds${QUILLO_SIMD:+; QUILLO_SIMD=$QUILLO_SIMD}; paired:"
echo "  the median of the rounds' own ratios to the undithered run"
printf '%-36s %9s %14s %9s %12s\n' "" "cpu s" "/ undithered" "paired" "/ baseline"
for p in "${programs[@]}"; do
    for sink in wav stdout; do
        for d in 0 1 4; do
            c="$p:$d:$sink"
            label="quillo -j 1"
            [[ "$d" != 0 ]] && label+=" -d $d"
            [[ "$sink" == stdout ]] && label+=" -o >/dev/null" || label+=", WAV file"
            [[ "$p" == base ]] && label="base: $label"
            vs_base=""
            [[ "$p" == this && -n "$baseline" ]] && vs_base="$(ratio "${med[$c]}" "${med[base:$d:$sink]}")"
            printf '%-36s %9s %14s %9s %12s\n' "$label" "${med[$c]}" "$(ratio "${med[$c]}" "${med[$p:0:$sink]}")" \
                "$(paired "$c" "$p:0:$sink")" "$vs_base"
        done
    done
done
echo "  ($seconds_total s of audio per run)"
