#!/usr/bin/env bash
# End-to-end tests of the Windows program, build-windows/quillo.exe, under
# Wine. Each case runs the Linux build (build/quillo) and the Windows build on
# the same fixtures, in twin folders, and compares what a user gets: the WAV
# bytes, the bytes on standard output, the console messages and the exit
# status. Fixtures come from the Linux fixture maker (build/tests/make_fixture).
#
# Usage: tests/windows/run_wine_tests.sh
# Environment: QUILLO_LINUX_BUILD (default build), QUILLO_WINDOWS_BUILD
#   (default build-windows). Wine's prefix lives in the Windows build folder.
# Prints PASS/FAIL per check and "N passed, M failed" last; exits non-zero
# when a check failed or the tests could not run.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
linux=$(cd "${QUILLO_LINUX_BUILD:-$root/build}" 2>/dev/null && pwd) || linux=${QUILLO_LINUX_BUILD:-$root/build}
win=$(cd "${QUILLO_WINDOWS_BUILD:-$root/build-windows}" 2>/dev/null && pwd) || win=${QUILLO_WINDOWS_BUILD:-$root/build-windows}
quillo=$linux/quillo
maker=$linux/tests/make_fixture
exe=$win/quillo.exe

passed=0
failed=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1${2:+ ($2)}"; failed=$((failed + 1)); }
finish() {
    echo "$passed passed, $failed failed"
    ((failed == 0 && passed > 0))
    exit
}
# Nothing can be checked: say why, count it as a failure.
cannot_run() { fail "setup" "$1"; finish; }

[[ -x $quillo ]] || cannot_run "$quillo missing: build the Linux program first"
[[ -x $maker ]] || cannot_run "$maker missing: build the Linux tests first"
[[ -f $exe ]] || cannot_run "$exe missing: run scripts/build-windows.sh first"
command -v wine >/dev/null || cannot_run "wine not installed (scripts/build-windows.sh installs it)"

# --- Wine ------------------------------------------------------------------
# A prefix of our own; no sound driver (the machine has no sound device, and
# this makes the device absent in the same way everywhere); the relay trace
# limited to the message box calls, so a playback test can read a box's text.
export WINEPREFIX=$win/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEARCH=win64
unset DISPLAY
mkdir -p "$WINEPREFIX"

# Every program of the run goes through one Wine server that stays up until
# the end. A server that ends when its last program does shuts down for a
# few seconds after it: it tells the system processes to go, then ends
# every process still attached (exit code 1) or simply exits (0). A program
# that starts in that window is ended by Wine before it writes a byte, so
# its run looks like the program's own: status 0 or 1, nothing on standard
# error. Idle, the next program comes after the window; under load it can
# come inside it, and so can a program of another run on this prefix, or
# the first program after a run whose server is still going away. So: one
# run at a time per prefix, any earlier server gone before we start, ours
# started with no end of its own, and checked after every program.
if command -v flock >/dev/null; then
    exec 9>"$win/wine-tests.lock"
    flock -n 9 || cannot_run "another run of these tests is using $WINEPREFIX"
fi
prefix_path=$(cd "$WINEPREFIX" && pwd -P)
server_id=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
# The pid of the prefix's server: its working folder is named after the
# prefix's device and inode numbers (for a moment after it starts, it is
# the prefix itself).
prefix_server() {
    local pid cwd
    for pid in $(pgrep wineserver); do
        cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null)
        [[ $cwd == */"$server_id" || $cwd == "$prefix_path" ]] && { echo "$pid"; return; }
    done
}
# Waits until no server of the prefix is left (a killed one takes a moment).
no_server_left() {
    local i
    timeout 120 wineserver -w 2>/dev/null
    for ((i = 0; i < 600; i++)); do
        [[ -z $(prefix_server) ]] && return 0
        sleep 0.1
    done
    return 1
}
no_server_left || cannot_run "an earlier Wine server of $WINEPREFIX does not end"
if [[ ! -f $WINEPREFIX/.quillo-ready ]]; then
    echo "setting up the Wine prefix $WINEPREFIX (once)"
    timeout 280 wineboot -i >"$win/wineboot.log" 2>&1 || cannot_run "wineboot failed (see $win/wineboot.log)"
    timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d '' /f >>"$win/wineboot.log" 2>&1 &&
    timeout 60 wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
                           /d 'user32.MessageBoxA;user32.MessageBoxW' /f >>"$win/wineboot.log" 2>&1 ||
        cannot_run "could not configure the Wine prefix (see $win/wineboot.log)"
    no_server_left || cannot_run "the Wine server of the set-up does not end"
    touch "$WINEPREFIX/.quillo-ready"
fi
# "-p" alone: persistent until killed, which the trap does (then waits, so
# that a run straight after this one starts with no server of ours left).
wineserver -p 2>"$win/wineserver.log" || cannot_run "could not start the Wine server: $(cat "$win/wineserver.log")"
trap 'wineserver -k 2>/dev/null; no_server_left' EXIT
server=$(prefix_server)
[[ -n $server ]] || cannot_run "the Wine server of $WINEPREFIX is not running after wineserver -p"
# After the programs of a check: the server they ran under is still ours.
# If it is not, what they did says nothing about the program: stop, and say so.
same_server() {
    [[ $(prefix_server) == "$server" ]] ||
        cannot_run "the Wine server (pid $server) ended during '$1'; its programs were ended by Wine, not by themselves"
}

work=$win/wine-tests
rm -rf "$work"
mkdir -p "$work/fixtures"
fixtures=$work/fixtures

# --- Fixtures ----------------------------------------------------------------
fixture() { "$maker" "$fixtures/$1" "${@:2}" || cannot_run "make_fixture $* failed"; }
fixture tone.ogg --seconds 1
fixture noise.ogg --signal noise --channels 1 --rate 8000 --seconds 1 --amplitude 0.9 \
     --comment REPLAYGAIN_TRACK_GAIN=-3.50 --comment REPLAYGAIN_TRACK_PEAK=0.91 \
     --comment REPLAYGAIN_ALBUM_GAIN=+6.00 --comment REPLAYGAIN_ALBUM_PEAK=0.95
fixture loud.ogg --signal fullscale --channels 6 --rate 48000 --frames 20000
fixture sweep.ogg --signal sweep --rate 32000 --seconds 1 --comment "ARTIST=Some One" --comment "TITLE=a song"
fixture chain.ogg --frames 10000 --link --frames 12000 --frequency 660 --link --channels 1 --frames 5000
# Every channel count whose speaker order differs between Vorbis and WAVE, a
# tone of its own on each channel. The Linux suite finds each tone at its
# WAVE place, so the same bytes here put the Windows build's there too.
surround=()
for n in 3 5 6 7 8; do
    fixture "surround$n.ogg" --channels "$n" --frequency $((n == 6 ? 20 : 300)) --frames 15000
    surround+=("surround$n.ogg")
done
head -c 6000 "$fixtures/tone.ogg" >"$fixtures/cut.ogg"
printf 'not an ogg file\n' >"$fixtures/junk.ogg"
cp "$fixtures/tone.ogg" "$fixtures/itself.wav"
cp "$fixtures/noise.ogg" "$fixtures/tone.oga"
mkdir -p "$fixtures/music/sub" "$fixtures/out"
fixture music/a1.ogg --frames 8000 --frequency 300
fixture music/a2.ogg --frames 9000 --frequency 500
fixture music/b.ogg --frames 7000 --signal noise
fixture music/sub/c1.ogg --frames 6000 --frequency 700
# Three seconds of 8 channels whose last page claims some 10^12 frames:
# believed as far as the file's bytes could hold (over an hour), the stated
# length of its 32-bit floats does not fit a WAV header's sizes, so the WAV
# file is RF64.
fixture wide.ogg --channels 8 --seconds 3 --signal noise --quality 0.5
python3 - "$fixtures/wide.ogg" "$fixtures/huge.ogg" <<'PY' || cannot_run "could not make huge.ogg"
import sys
def crc(data):
    c = 0
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if c & 0x80000000 else (c << 1) & 0xFFFFFFFF
    return c
b = bytearray(open(sys.argv[1], 'rb').read())
pages, at = [], 0
while at < len(b):
    assert b[at:at + 4] == b'OggS'
    n = b[at + 26]
    size = 27 + n + sum(b[at + 27:at + 27 + n])
    pages.append(at)
    at += size
last = pages[-1]
end = len(b)
b[last + 6:last + 14] = (10**12).to_bytes(8, 'little')
b[last + 22:last + 26] = bytes(4)
b[last + 22:last + 26] = crc(b[last:end]).to_bytes(4, 'little')
open(sys.argv[2], 'wb').write(b)
PY

# --- Running both programs -----------------------------------------------------
# run_case NAME ARGS...: runs both programs with ARGS in twin copies of the
# fixtures, $work/NAME/linux and $work/NAME/windows. Each side leaves out
# (standard output), err (standard error) and status beside its folder.
run_case() {
    local name=$1 side
    shift
    for side in linux windows; do
        rm -rf "${work:?}/$name/$side"
        mkdir -p "$work/$name"
        cp -rp "$fixtures" "$work/$name/$side"
    done
    (cd "$work/$name/linux" && timeout 120 "$quillo" "$@" >../linux.out 2>../linux.err </dev/null)
    echo $? >"$work/$name/linux.status"
    (cd "$work/$name/windows" && timeout 120 wine "$exe" "$@" >../windows.out 2>../windows.err </dev/null)
    echo $? >"$work/$name/windows.status"
    same_server "quillo $*"
}

status() { cat "$work/$1/$2.status"; }

# The console text with what rightly differs between the systems taken out:
# Windows' text-mode standard error writes CR LF for LF, the program names
# itself by its own path, the build dates may differ, and the system's text
# for a failed file search is the system's own.
normalised_err() {
    QUILLO_PATH=$quillo QUILLO_SIDE=$2 perl -pe '
        s/\r\n/\n/g if $ENV{QUILLO_SIDE} eq "windows";
        s/\Q$ENV{QUILLO_PATH}\E/quillo/g;
        s/[A-Za-z]:\\\S*?quillo\.exe/quillo/g;
        s/Compiled on: [A-Z][a-z][a-z] [ 0-9]\d \d{4}/Compiled on: DATE/g;
        s/^( Could not find \x27.*\x27: ).*/$1<system text>/;
        s/^( Couldn\x27t get more files for \x27.*\x27: ).*/$1<system text>/;
    ' "$work/$1/$2.err"
}

# Checks that every WAV file the Linux run made exists with the same bytes
# after the Windows run, and that the Windows run made no other WAV file.
same_wav_files() {
    local name=$1 rel
    local made=0
    while IFS= read -r rel; do
        made=1
        cmp -s "$work/$name/linux/$rel" "$work/$name/windows/$rel" || { echo "$rel differs or is missing"; return 1; }
    done < <(cd "$work/$name/linux" && find . -name '*.wav' -newer "$fixtures/junk.ogg" | sort)
    while IFS= read -r rel; do
        [[ -f $work/$name/linux/$rel ]] || { echo "extra $rel"; return 1; }
    done < <(cd "$work/$name/windows" && find . -name '*.wav' -newer "$fixtures/junk.ogg" | sort)
    ((made)) || { echo "the Linux run made no WAV file"; return 1; }
}

# The common verdict: exit status, console text and WAV files all agree.
check_same() {
    local name=$1 what=$2 why
    if [[ $(status "$name" windows) != $(status "$name" linux) ]]; then
        fail "$what" "exit status $(status "$name" windows), Linux $(status "$name" linux)"
    elif ! diff <(normalised_err "$name" linux) <(normalised_err "$name" windows) >"$work/$name/err.diff"; then
        fail "$what" "messages differ, see $work/$name/err.diff"
    elif [[ ${3:-wav} == wav ]] && ! why=$(same_wav_files "$name"); then
        fail "$what" "$why"
    else
        pass "$what"
    fi
}

# The fixtures' copies must be older than anything a run writes.
touch -d '-1 minute' "$fixtures"/* "$fixtures"/music/* "$fixtures"/music/sub/* 2>/dev/null
touch -d '-1 minute' "$fixtures/junk.ogg"

# --- Decoding: the five formats, and the sample paths that lead to them -------
for bits in 1 2 3 4 5; do
    run_case "format-$bits" -b "$bits" tone.ogg noise.ogg loud.ogg
    check_same "format-$bits" "decode -b $bits: WAV files, messages and status as on Linux"
done

# The surround files in the WAVE order: every format, plain and shaped dither.
for bits in 1 2 3 4 5; do
    run_case "surround-$bits" -b "$bits" -d $((bits % 2 ? 4 : 1)) "${surround[@]}"
    check_same "surround-$bits" "decode -b $bits surround files: the same WAVE order as on Linux"
done

decode_cases=(
    "dither-plain|-d 1 noise.ogg sweep.ogg"
    "dither-light|-d 2 -b 1 noise.ogg"
    "dither-medium|-d 3 -b 3 noise.ogg loud.ogg"
    "dither-heavy|-d 4 -b 4 sweep.ogg"
    "replaygain-track|-r -b 5 noise.ogg"
    "replaygain-album|-a -d 4 noise.ogg"
    "chained|chain.ogg"
    "options-after-names|tone.ogg --bi 3 --dither=2"
    "extensible|--extensible -b 3 -d 4 loud.ogg sweep.ogg surround3.ogg surround7.ogg surround8.ogg"
    "extensible-float|--extensible -b 5 tone.ogg surround6.ogg"
    "tags|--tags sweep.ogg noise.ogg tone.ogg"
    "tags-extensible|--tags --extensible -b 2 sweep.ogg"
    "rf64|-b 5 huge.ogg tone.ogg"
    "rf64-extensible-tags|-b 5 --tags --extensible huge.ogg"
)
for entry in "${decode_cases[@]}"; do
    name=${entry%%|*}
    read -r -a args <<<"${entry#*|}"
    run_case "$name" "${args[@]}"
    check_same "$name" "decode ${args[*]}: as on Linux"
done

# The cases above only agree with Linux: also that they made what they are for.
[[ $(head -c 4 "$work/rf64/linux/huge.wav") == RF64 ]] ||
    fail "rf64: the Linux output of huge.ogg is RF64" "it begins $(head -c 4 "$work/rf64/linux/huge.wav" | od -An -c)"
[[ $(od -An -tx1 -j 20 -N 2 "$work/extensible/linux/loud.wav") == " fe ff" ]] ||
    fail "extensible: the Linux output of loud.ogg has format tag 0xFFFE"
grep -q "INAM" "$work/tags/linux/sweep.wav" ||
    fail "tags: the Linux output of sweep.ogg holds its title"

# --- Standard output: a binary stream, byte for byte ---------------------------
for bits in 1 2 3 4 5; do
    name=stdout-$bits
    run_case "$name" -o -b "$bits" noise.ogg tone.ogg "${surround[@]}"
    line_feeds=$(tr -dc '\n' <"$work/$name/linux.out" | wc -c)
    if ((line_feeds == 0)); then
        fail "stdout -b $bits" "the Linux stream has no byte 10, so it cannot show a text-mode translation"
    elif ! cmp -s "$work/$name/linux.out" "$work/$name/windows.out"; then
        fail "stdout -b $bits" "standard output differs from Linux's ($(stat -c %s "$work/$name/windows.out") vs $(stat -c %s "$work/$name/linux.out") bytes)"
    else
        check_same "$name" "stdout -b $bits: same bytes as on Linux ($line_feeds bytes 10 kept), messages and status" nowav
    fi
done
# The extensible header on standard output.
run_case stdout-extensible -o --extensible -b 3 surround6.ogg tone.ogg surround8.ogg
if ! cmp -s "$work/stdout-extensible/linux.out" "$work/stdout-extensible/windows.out"; then
    fail "stdout --extensible" "standard output differs from Linux's"
else
    check_same stdout-extensible "stdout --extensible: same bytes as on Linux" nowav
fi

# A reader that stops early: reported, counted as failed, no hang.
name=stdout-closed
mkdir -p "$work/$name"
(cd "$fixtures" && timeout 120 wine "$exe" -o -b 3 loud.ogg 2>"$work/$name/windows.err" </dev/null | head -c 100 >/dev/null)
closed_status=${PIPESTATUS[0]}
same_server "quillo -o -b 3 loud.ogg | head -c 100"
if ((closed_status == 124)); then
    fail "stdout to a closed pipe" "the program hung"
elif ((closed_status == 0)); then
    fail "stdout to a closed pipe" "exit status 0 although the stream was cut off"
elif ! grep -q "ERROR: standard output was closed by its reader while loud.ogg was written" "$work/$name/windows.err"; then
    fail "stdout to a closed pipe" "not reported as a reader gone (status $closed_status)"
else
    pass "stdout to a closed pipe: reported once, exit status $closed_status"
fi

# --- Messages and exit status --------------------------------------------------
message_cases=(
    "help|-h"
    "no-operand|"
    "no-operand-options|-b 3 -d 1"
    "bad-values|-b 9 -d 7 -c 5 tone.ogg"
    "missing-file|nope.ogg tone.ogg"
    "not-ogg|junk.ogg tone.ogg"
    "truncated|cut.ogg"
    "output-is-input|itself.wav tone.ogg"
    "comments|sweep.ogg"
    "quiet|-q -b 9 nope.ogg junk.ogg tone.ogg"
    "same-output|tone.ogg tone.oga ./tone.ogg"
)
for entry in "${message_cases[@]}"; do
    name=${entry%%|*}
    read -r -a args <<<"${entry#*|}"
    run_case "$name" "${args[@]}"
    if [[ -f $work/$name/linux/tone.wav || -f $work/$name/linux/cut.wav || -f $work/$name/linux/sweep.wav ]]; then
        check_same "$name" "messages: quillo ${args[*]}"
    else
        check_same "$name" "messages: quillo ${args[*]}" nowav
    fi
done
if cmp -s "$fixtures/itself.wav" "$work/output-is-input/windows/itself.wav"; then
    pass "output-is-input: the input file is left untouched"
else
    fail "output-is-input" "the input file was changed"
fi

# The option parser's own diagnostics: the C runtimes word them differently,
# so only the gist is compared (the option is named, the status agrees).
getopt_cases=(
    "unknown-long|--bogus tone.ogg|bogus"
    "unknown-short|-x tone.ogg|x"
    "missing-argument|tone.ogg -b|b"
    "ambiguous|--s tone.ogg|s"
)
for entry in "${getopt_cases[@]}"; do
    IFS='|' read -r name arg_text option <<<"$entry"
    read -r -a args <<<"$arg_text"
    run_case "$name" "${args[@]}"
    first_line=$(normalised_err "$name" windows | head -n 1)
    if [[ $(status "$name" windows) != $(status "$name" linux) ]]; then
        fail "option diagnostics: quillo ${args[*]}" "exit status $(status "$name" windows), Linux $(status "$name" linux)"
    elif [[ $first_line != *"$option"* ]]; then
        fail "option diagnostics: quillo ${args[*]}" "first line does not name the option: $first_line"
    else
        pass "option diagnostics: quillo ${args[*]}"
        linux_line=$(normalised_err "$name" linux | head -n 1)
        [[ $first_line == "$linux_line" ]] || echo "  note: Windows says '$first_line', Linux '$linux_line'"
    fi
done

# --- Standard input, an output folder, the summary ---------------------------
# "-" reads standard input: the same stream as on Linux.
name=stdin
mkdir -p "$work/$name"
(cd "$fixtures" && timeout 120 "$quillo" -o -b 3 -d 4 - <noise.ogg >"$work/$name/linux.out" 2>"$work/$name/linux.err")
echo $? >"$work/$name/linux.status"
(cd "$fixtures" && timeout 120 wine "$exe" -o -b 3 -d 4 - <noise.ogg >"$work/$name/windows.out" 2>"$work/$name/windows.err")
echo $? >"$work/$name/windows.status"
same_server "quillo -o -b 3 -d 4 - < noise.ogg"
if ! cmp -s "$work/$name/linux.out" "$work/$name/windows.out"; then
    fail "standard input: quillo -o -" "standard output differs from Linux's"
else
    check_same "$name" "standard input: quillo -o - gives the stream Linux gives" nowav
fi
# Without -o, "-" is refused and nothing is made.
run_case stdin-refused - tone.ogg
check_same stdin-refused "standard input without -o: refused, the next file decoded, as on Linux"

run_case output-dir --output-dir out tone.ogg noise.ogg
check_same output-dir "--output-dir out: the WAV files in out, as on Linux"
run_case output-dir-missing --output-dir nowhere tone.ogg
check_same output-dir-missing "--output-dir with no such folder: refused before decoding" nowav

run_case summary tone.ogg junk.ogg cut.ogg noise.ogg
check_same summary "the summary of the files that failed, as on Linux"

# -t decodes and writes nothing: no file made, nothing on standard output.
run_case test -t -b 3 -d 4 tone.ogg cut.ogg noise.ogg
made=$(cd "$work/test/windows" && find . -type f -newer "$fixtures/junk.ogg" | head -n 1)
if [[ -n $made || -s $work/test/windows.out ]]; then
    fail "-t: nothing written" "${made:-standard output not empty}"
else
    check_same test "-t: nothing written, messages and status as on Linux" nowav
fi
# --raw: the same .raw files, and the same raw stream on standard output.
run_case raw --raw -b 1 tone.ogg noise.ogg
why=""
for rel in tone.raw noise.raw; do
    cmp -s "$work/raw/linux/$rel" "$work/raw/windows/$rel" || why="$rel differs or is missing"
done
run_case raw-stdout --raw -o -b 3 tone.ogg noise.ogg
cmp -s "$work/raw-stdout/linux.out" "$work/raw-stdout/windows.out" || why="${why:+$why; }standard output differs"
if [[ -n $why ]]; then
    fail "--raw: .raw files and standard output as on Linux" "$why"
else
    check_same raw "--raw: .raw files and standard output as on Linux" nowav
fi
# --start and --end: the same range of two files.
run_case range --start 0.25 --end 0.75 -b 3 tone.ogg noise.ogg
check_same range "--start 0.25 --end 0.75 -b 3: the WAV files as on Linux"

# --- Wildcards ---------------------------------------------------------------
# Both separators end the directory part on Windows; the entries keep it, so
# each WAV lands beside its input. The Linux run gets the same operands with
# '/' for the expected files. A wildcard never takes a folder (music\sub,
# "." and ".."), and a pattern that finds only folders finds nothing.
wildcard_cases=(
    'backslash|music\a*.ogg|music/a*.ogg|music/a1.wav music/a2.wav'
    'slash|music/a?.ogg|music/a?.ogg|music/a1.wav music/a2.wav'
    'mixed|music\sub/c*.ogg|music/sub/c*.ogg|music/sub/c1.wav'
    'star-and-plain|music\*.ogg tone.ogg|music/*.ogg tone.ogg|music/a1.wav music/a2.wav music/b.wav tone.wav'
    'no-match|music\z*.ogg tone.ogg|music/z*.ogg tone.ogg|tone.wav'
    'star-skips-folders|music\* music\s*|music/* music/s*|music/a1.wav music/a2.wav music/b.wav'
)
for entry in "${wildcard_cases[@]}"; do
    IFS='|' read -r name windows_args linux_args expected <<<"$entry"
    read -r -a wargs <<<"$windows_args"
    read -r -a largs <<<"$linux_args"
    for side in linux windows; do
        rm -rf "${work:?}/$name/$side"
        mkdir -p "$work/$name"
        cp -rp "$fixtures" "$work/$name/$side"
    done
    (cd "$work/$name/linux" && timeout 120 "$quillo" "${largs[@]}" >../linux.out 2>../linux.err </dev/null)
    echo $? >"$work/$name/linux.status"
    (cd "$work/$name/windows" && timeout 120 wine "$exe" "${wargs[@]}" >../windows.out 2>../windows.err </dev/null)
    echo $? >"$work/$name/windows.status"
    same_server "quillo $windows_args"
    # The names in the messages carry each side's own spelling of the operand.
    perl -pi -e 's{music\\}{music/}g; s{music/sub\\}{music/sub/}g' "$work/$name/windows.err"
    perl -pi -e 's{music\\}{music/}g' "$work/$name/linux.err"
    missing=
    for wav in $expected; do
        [[ -f $work/$name/windows/$wav ]] || missing+=" $wav"
    done
    if [[ -n $missing ]]; then
        fail "wildcards: quillo $windows_args" "not made:$missing"
    else
        check_same "$name" "wildcards: quillo $windows_args makes $expected"
    fi
done

# --- Playback without a sound device -------------------------------------------
# The device's complaint goes to a message box (read from Wine's trace of the
# call) or to standard error; then the next file is tried.
name=playback
mkdir -p "$work/$name"
(cd "$fixtures" && WINEDEBUG=-all,+relay timeout 120 wine "$exe" -p tone.ogg noise.ogg \
    >"$work/$name/windows.out" 2>"$work/$name/windows.err" </dev/null)
play_status=$?
same_server "quillo -p tone.ogg noise.ogg"
(cd "$fixtures" && timeout 120 "$quillo" nope-at-all.ogg >/dev/null 2>&1 </dev/null)
failure_status=$?
device_text=$(grep -ao -E 'MessageBox[AW]\([^"]*"[^"]*"' "$work/$name/windows.err" | sed -E 's/.*"([^"]*)"$/\1/' | head -n 1)
console=$(grep -av -E '^[0-9a-f]{4}:(Call|Ret|trace)' "$work/$name/windows.err" | tr -d '\r')
attempts=$(grep -c "Can't access WAVE OUT" <<<"$console")
if ((play_status == 124)); then
    fail "playback without a device" "the program hung"
elif [[ -z $device_text ]] && ! grep -q "No audio device present." <<<"$console"; then
    fail "playback without a device" "no device error shown, in a message box or on the console"
elif ((attempts != 2)); then
    fail "playback without a device" "expected both files to be tried, saw $attempts device failures"
elif ((play_status != failure_status)); then
    fail "playback without a device" "exit status $play_status, expected $failure_status as for any failed file"
else
    pass "playback without a device: '${device_text:-No audio device present.}' shown, both files tried, status $play_status"
fi

# --- Interrupts --------------------------------------------------------------
# The program asks Windows for Ctrl-C, Ctrl-Break and the console's close,
# log-off and shut-down events (SetConsoleCtrlHandler). Wine turns a SIGINT
# sent to the program's Unix process into the console's Ctrl-C event, and
# under a pseudo-terminal (script) gives it a console on which
# GenerateConsoleCtrlEvent works. An exit code reaches Unix as its low byte:
# STATUS_CONTROL_C_EXIT, 0xC000013A, shows as 58. Each interrupted WAV is read
# back with Python's wave module (tests/tools/wav_frames.py), which also
# checks that its header states exactly the whole frames it holds; the frames
# must be the first ones of the Linux build's WAV.
interrupt=$work/interrupt
mkdir -p "$interrupt"
"$maker" "$interrupt/long.ogg" --rate 8000 --channels 1 --seconds 1200 || cannot_run "make_fixture long.ogg failed"
cp "$fixtures/tone.ogg" "$interrupt/"
(cd "$interrupt" && "$quillo" long.ogg >/dev/null 2>&1 && mv long.wav linux-long.wav) ||
    cannot_run "the Linux build could not decode long.ogg"
wav_reader=$root/tests/tools/wav_frames.py

# interrupted_wav WHAT FOLDER STATUS: the checks of an interrupted decode of
# long.ogg then tone.ogg in FOLDER, whose console text is FOLDER/err.
interrupted_wav() {
    local what=$1 dir=$2 run_status=$3 view frames said
    if ! view=$(python3 "$wav_reader" "$dir/long.wav" "$dir/long.raw"); then
        fail "$what" "the WAV's header does not tell the truth: $view"; return
    fi
    frames=${view##*frames=}
    said=$(printf '\n Interrupted: long.wav is incomplete, %d:%02d of 20:00 written (%s of 9,600,000 frames).\n 1 remaining input file was not decoded.' \
           $((frames / 8000 / 60)) $((frames / 8000 % 60)) "$(sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$frames")")
    if ((run_status != 58)); then
        fail "$what" "exit status $run_status, expected 58 (0xC000013A)"
    elif ((frames == 0 || frames >= 9600000)); then
        fail "$what" "$frames frames written: not part way"
    elif ! cmp -s "$dir/long.raw" <(tail -c +45 "$interrupt/linux-long.wav" | head -c $((frames * 2))); then
        fail "$what" "the $frames frames are not the decoder's"
    elif [[ $(tr -d '\r' <"$dir/err" | tail -c $((${#said} + 1))) != "$said" ]]; then
        fail "$what" "the console does not end with: $said"
    elif grep -q "Done decoding" "$dir/err" || [[ -e $dir/tone.wav ]]; then
        fail "$what" "decoding went on after the interrupt"
    else
        pass "$what: $frames of 9,600,000 frames, header settled, status 58 (0xC000013A)"
    fi
}

# A SIGINT to Wine's process: its Ctrl-C event, part way through the file.
# The program runs at the lowest priority, in short slices, stopped between
# them while its output is measured, so that this shell catches it part way
# however loaded the machine is (polling while it ran freely could miss the
# whole file). Being caught part way is what the check needs, not something
# the program does: an attempt that catches it too late (the file written
# whole, or the next one begun) is made again, up to ten times.
dir=$interrupt/sigint
mkdir -p "$dir" && cp "$interrupt/long.ogg" "$interrupt/tone.ogg" "$dir/"
whole_size=$((44 + 9600000 * 2))
# Starts the program and leaves it stopped part way through long.wav, with
# its pid in $pid; false (the program gone) when this attempt was too late.
stopped_part_way() {
    rm -f "$dir/long.wav" "$dir/tone.wav"
    (cd "$dir" && exec nice -n 19 wine "$exe" long.ogg tone.ogg >out 2>err </dev/null) &
    pid=$!
    local i size=0
    for ((i = 0; i < 6000; i++)); do
        kill -STOP "$pid" 2>/dev/null || break
        size=$(stat -c %s "$dir/long.wav" 2>/dev/null || echo 0)
        ((size > 44 + 16384)) && break
        kill -CONT "$pid"
        sleep 0.02
    done
    if kill -0 "$pid" 2>/dev/null && ((size > 44 + 16384 && size < whole_size)) && [[ ! -e $dir/tone.wav ]]; then
        return 0
    fi
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 1
}
caught=0
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    stopped_part_way && { caught=1; break; }
done
if ((!caught)); then
    fail "Ctrl-C (SIGINT under Wine)" "ten attempts could not stop the program part way through long.wav"
else
    ((attempt > 1)) && echo "  note: the program was caught part way at attempt $attempt"
    kill -INT "$pid"
    kill -CONT "$pid"
    wait "$pid"
    interrupted_wav "Ctrl-C (SIGINT under Wine) part way" "$dir" $?
fi
same_server "quillo long.ogg tone.ogg, interrupted"

# The console's own events, sent with GenerateConsoleCtrlEvent by a helper
# that shares the program's console; Wine gives them a console only under a
# pseudo-terminal. What Wine refuses to send is said, not counted.
helper=$win/send_ctrl_event.exe
compiler=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++)
if [[ -z $compiler ]] || ! "$compiler" -O2 -static -o "$helper" "$root/tests/windows/send_ctrl_event.cpp" 2>"$win/send_ctrl_event.log"; then
    fail "console events" "could not build the helper (see $win/send_ctrl_event.log)"
elif ! command -v script >/dev/null; then
    fail "console events" "script (util-linux) is missing: no pseudo-terminal to give Wine a console"
else
    for entry in "0|Ctrl-C" "1|Ctrl-Break"; do
        event=${entry%%|*} name=${entry#*|}
        dir=$interrupt/event-$event
        mkdir -p "$dir" && cp "$interrupt/long.ogg" "$interrupt/tone.ogg" "$dir/"
        # The helper finds quillo.exe in its own folder, build-windows.
        (cd "$dir" && timeout 120 script -qec "wine '$helper' $event long.wav report 'quillo.exe long.ogg tone.ogg' 2>err" \
            /dev/null >/dev/null </dev/null)
        same_server "send_ctrl_event $event"
        report=$(tr -d '\r' <"$dir/report" 2>/dev/null)
        code=$(sed -n 's/^exit //p' <<<"$report")
        if [[ $report == *"generated 0"* ]]; then
            echo "NOT TESTED under Wine: $name (GenerateConsoleCtrlEvent refused it: ${report%%$'\n'*})"
        elif [[ $code != 0xC000013A ]]; then
            fail "$name (GenerateConsoleCtrlEvent)" "exit code ${code:-none}, expected 0xC000013A; report: $report"
        else
            interrupted_wav "$name (GenerateConsoleCtrlEvent) part way, exit code $code" "$dir" 58
        fi
    done
fi
echo "NOT TESTED under Wine: closing the console window, log-off and shut-down (CTRL_CLOSE_EVENT and the others: Wine has no window to close here and no way to send them)"
echo "NOT TESTED under Wine: SIGTERM and SIGHUP (not Windows events: Wine ends the process itself; the Linux build's tests cover them)"

# A second Ctrl-C ends a program that a stalled reader holds in a write at
# once; the first waits for the block in hand.
dir=$interrupt/second
mkdir -p "$dir" && cp "$interrupt/long.ogg" "$dir/"
rm -f "$dir/stall" && mkfifo "$dir/stall"
exec 3<>"$dir/stall"
(cd "$dir" && exec wine "$exe" -o long.ogg >stall 2>err </dev/null) &
pid=$!
# The first Ctrl-C goes to a program held in a write: the pipe is full. A
# fixed pause would send it, on a loaded machine, before the program has
# started (and set up its handler) at all.
pipe_full() {
    perl -e 'my $n = pack("L", 0); ioctl(STDIN, 0x541B, $n) or exit 1;   # FIONREAD
             my $room = fcntl(STDIN, 1032, 0) or exit 1;                 # F_GETPIPE_SZ
             exit(unpack("L", $n) >= $room ? 0 : 1)' <&3
}
for ((i = 0; i < 2400; i++)); do
    pipe_full && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
kill -INT "$pid" 2>/dev/null
sleep 1.5
if ! pipe_full; then
    kill -KILL "$pid" 2>/dev/null; wait "$pid"
    fail "a second Ctrl-C" "the program never filled the pipe (2 minutes)"
elif ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    fail "a second Ctrl-C" "the first one did not wait for the block in hand"
else
    # Held by the pipe, the program would never end by itself: a minute
    # tells "at once" from "never" on any machine.
    kill -INT "$pid"
    for ((i = 0; i < 6000; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.01; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"; wait "$pid"
        fail "a second Ctrl-C" "the program was still running a minute after it"
    else
        wait "$pid"
        second_status=$?
        if ((second_status != 58)); then
            fail "a second Ctrl-C" "exit status $second_status, expected 58 (0xC000013A)"
        elif grep -q Interrupted "$dir/err"; then
            fail "a second Ctrl-C" "the block in hand was finished after all"
        else
            pass "a second Ctrl-C ends a program held by a stalled pipe at once, status 58"
        fi
    fi
fi
exec 3<&-
same_server "quillo -o long.ogg held by a stalled pipe"

# -o on a console is refused before anything is decoded; the null device is
# not a console (_isatty would say it is a terminal).
dir=$interrupt/console
mkdir -p "$dir" && cp "$fixtures/tone.ogg" "$dir/"
(cd "$dir" && timeout 60 script -qec "wine '$exe' -o tone.ogg 2>err; echo \$? >status" /dev/null >/dev/null </dev/null)
refusal="ERROR: standard output is a terminal; -o writes audio only to a file or a pipe."
if [[ $(cat "$dir/status" 2>/dev/null) != 1 || $(tr -d '\r' <"$dir/err" 2>/dev/null) != "$refusal" ]]; then
    fail "-o on a console" "status $(cat "$dir/status" 2>/dev/null), said: $(cat "$dir/err" 2>/dev/null)"
else
    pass "-o on a console: refused with status 1"
fi
(cd "$dir" && timeout 60 wine cmd /c "$(winepath -w "$exe" 2>/dev/null) -o tone.ogg > NUL" >/dev/null 2>"$dir/nul.err" </dev/null)
nul_status=$?
same_server "quillo -o on a console and to NUL"
if ((nul_status != 0)); then
    fail "-o to NUL" "status $nul_status: $(tr -d '\r' <"$dir/nul.err")"
else
    pass "-o to NUL: not taken for a console, status 0"
fi

# --- Decoding on several threads: the same bytes as on one ---------------------
# The Windows build at -j 1 against -j 4 and its default (one thread per
# processor Wine reports), on files long enough to be cut into segments, with
# and without dither, to files and to standard output.
jobs_dir=$work/jobs
mkdir -p "$jobs_dir/fixtures"
"$maker" "$jobs_dir/fixtures/long.ogg" --seconds 40 --signal noise --quality 0 >/dev/null ||
    cannot_run "make_fixture long.ogg failed"
"$maker" "$jobs_dir/fixtures/chain.ogg" --seconds 15 --signal sweep --link --seconds 15 --signal noise \
    --quality 0 >/dev/null || cannot_run "make_fixture chain.ogg failed"
run_jobs() {
    local name=$1 jobs=$2
    shift 2
    rm -rf "${jobs_dir:?}/$name-$jobs"
    cp -rp "$jobs_dir/fixtures" "$jobs_dir/$name-$jobs"
    (cd "$jobs_dir/$name-$jobs" && timeout 300 wine "$exe" ${jobs:+-j "$jobs"} "$@" >../"$name-$jobs.out" \
        2>../"$name-$jobs.err" </dev/null)
    echo $? >"$jobs_dir/$name-$jobs.status"
    same_server "quillo -j ${jobs:-default} $*"
}
same_jobs() {
    local name=$1 one=$2 many=$3 f
    for f in status out err; do
        cmp -s "$jobs_dir/$name-$one.$f" "$jobs_dir/$name-$many.$f" || { echo "$f differs"; return 1; }
    done
    for f in "$jobs_dir/$name-$one"/*.wav; do
        [[ -e $f ]] || continue
        cmp -s "$f" "$jobs_dir/$name-$many/$(basename "$f")" || { echo "$(basename "$f") differs"; return 1; }
    done
}
jobs_cases=(
    "plain|long.ogg chain.ogg"
    "heavy|-d 4 -b 3 long.ogg chain.ogg"
    "stdout|-o -d 1 long.ogg chain.ogg"
)
for entry in "${jobs_cases[@]}"; do
    name=${entry%%|*}
    read -r -a args <<<"${entry#*|}"
    run_jobs "$name" 1 "${args[@]}"
    for many in 4 ""; do
        run_jobs "$name" "$many" "${args[@]}"
        if why=$(same_jobs "$name" 1 "$many"); then
            pass "-j ${many:-default} ${args[*]}: the bytes, messages and status of -j 1"
        else
            fail "-j ${many:-default} ${args[*]}" "$why"
        fi
    done
done

finish
