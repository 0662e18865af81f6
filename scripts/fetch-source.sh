#!/usr/bin/env bash
# Fetches a Debian source package and unpacks it as dpkg-source -x does:
# the upstream tarball, then Debian's own tarball over it, then Debian's
# patch series applied in order. The package comes from the Debian archive
# this machine already uses, through an apt configuration of its own under
# DEST (a deb-src entry for the suite); the system's apt setup is left
# alone. Every file is checked against the checksums that vouch for it: the
# .dsc against the archive's signed index, the tarballs against the .dsc.
# Used by CMake for our Tremor and by scripts/build-windows.sh for libogg
# and Tremor.
#
# Usage: scripts/fetch-source.sh PACKAGE DEST
#        scripts/fetch-source.sh --unpack DSC DEST   (a package already
#            downloaded: the files the .dsc names lie beside it)
# Prints the unpacked source folder (under DEST/src) on standard output, and
# writes one line on what became of Debian's patches to DEST/patch-series.txt:
#   applied N: NAME...            (N may be 0; the names are also in the
#                                  source's .pc/applied-patches, as dpkg-source
#                                  leaves them)
#   not applied: WHY              (the upstream source is unpacked as released)
# Environment: QUILLO_DEBIAN_SUITE (default bookworm).
# Exit status: 0 unpacked; 2 the package cannot be had on this machine (the
# message on standard error says why); 1 a usage error.
set -euo pipefail

usage() {
    echo "usage: $0 PACKAGE DEST" >&2
    echo "       $0 --unpack DSC DEST" >&2
    exit 1
}
[[ $# -eq 2 || ( $# -eq 3 && $1 == --unpack ) ]] || usage
if [[ $1 == --unpack ]]; then
    given_dsc=$2
    [[ -f $given_dsc ]] || { echo "fetch-source: $given_dsc: no such file" >&2; exit 1; }
    given_dsc=$(cd "$(dirname "$given_dsc")" && pwd)/$(basename "$given_dsc")
    package=$(basename "$given_dsc")
    package=${package%%_*}
    target=$3
else
    given_dsc=
    package=$1
    target=$2
fi
mkdir -p "$target"
dest=$(cd "$target" && pwd)
suite=${QUILLO_DEBIAN_SUITE:-bookworm}
src=$dest/src
status_file=$dest/patch-series.txt

unavailable() { echo "fetch-source: $package: $*" >&2; exit 2; }

# --- the .dsc's fields ----------------------------------------------------------
# The value of a one-line field ("Format", "Version").
dsc_field() {
    awk -v field="$2" '
        /^-----BEGIN PGP SIGNATURE/ { exit }
        index($0, field ": ") == 1 { print substr($0, length(field) + 3); exit }' "$1"
}
# The Checksums-Sha256 entries: "SHA256 SIZE NAME" per line.
dsc_sha256() {
    awk '
        /^-----BEGIN PGP SIGNATURE/ { exit }
        /^Checksums-Sha256:/ { inside = 1; next }
        inside && /^ / { print $1, $2, $3; next }
        { inside = 0 }' "$1"
}

# Checks FILE against the SHA-256 and size a trusted list gives for it.
check_file() {
    local file=$1 sha=$2 size=$3 got
    got=$(sha256sum "$file" | awk '{ print $1 }')
    [[ $got == "$sha" && $(stat -c %s "$file") == "$size" ]] ||
        unavailable "$(basename "$file") does not match its checksum (SHA-256 $got, expected $sha, $size bytes); not used"
}

# --- Debian's patch series, as dpkg-source applies it ---------------------------
# dpkg-source (Dpkg::Source::Quilt) takes debian/patches/debian.series when
# there is one, else debian/patches/series; on each line it drops the
# surrounding blanks and a comment (a # at the start or after a blank), takes
# the first word as the patch's name (options are not honoured: every patch
# is applied with -p1), refuses a name with a ../ component, and applies the
# patches in order with GNU patch, allowing no fuzz, keeping the originals
# under .pc/NAME/ and recording the applied names in .pc/applied-patches.
series_names() {
    sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e 's/\(^\|[[:space:]]\+\)#.*$//' "$1" |
        awk 'NF { print $1 }'
}

apply_series() {
    local dir=$1 series name applied=()
    series=$dir/debian/patches/debian.series
    [[ -f $series ]] || series=$dir/debian/patches/series
    if [[ ! -f $series ]]; then
        echo "applied 0: Debian's source holds no patch series" >"$status_file"
        return
    fi
    command -v patch >/dev/null || unavailable "GNU patch is needed to apply Debian's patch series (apt-get install patch)"
    mkdir -p "$dir/.pc"
    echo 2 >"$dir/.pc/.version"
    echo debian/patches >"$dir/.pc/.quilt_patches"
    basename "$series" >"$dir/.pc/.quilt_series"
    : >"$dir/.pc/applied-patches"
    while IFS= read -r name; do
        [[ ! $name =~ (^|/)\.\./ ]] || unavailable "the patch series names an unsafe path: $name"
        [[ -f $dir/debian/patches/$name ]] || unavailable "the patch series names $name, which Debian's source does not hold"
        (cd "$dir" && env -u POSIXLY_CORRECT LC_ALL=C LANG=C PATCH_GET=0 patch -s -t -F 0 -N -p1 -u -V never -E -b \
            -B ".pc/$name/" --reject-file=- <"debian/patches/$name") >"$dest/patch.log" 2>&1 ||
            unavailable "Debian's patch $name does not apply to the upstream source (see $dest/patch.log)"
        echo "$name" >>"$dir/.pc/applied-patches"
        applied+=("$name")
    done < <(series_names "$series")
    echo "applied ${#applied[@]}: ${applied[*]}" >"$status_file"
}

# --- unpacking ------------------------------------------------------------------
# Unpacks the package the .dsc describes; why_no_debian says why Debian's
# tarball is missing, when it is.
unpack() {
    local dsc=$1 why_no_debian=$2 format there orig="" debian="" sha size name dir
    format=$(dsc_field "$dsc" Format)
    there=$(dirname "$dsc")
    while read -r sha size name; do
        [[ -n $name ]] || continue
        case $name in
            *.orig.tar.*) orig=$there/$name ;;
            *.debian.tar.*) debian=$there/$name ;;
            *) continue ;;
        esac
        if [[ -f $there/$name ]]; then
            check_file "$there/$name" "$sha" "$size"
        elif [[ $name == *.orig.tar.* ]]; then
            unavailable "the upstream tarball $name could not be downloaded${why_no_debian:+ ($why_no_debian)}"
        else
            debian=
            why_no_debian="the archive gave no $name${why_no_debian:+ ($why_no_debian)}"
        fi
    done < <(dsc_sha256 "$dsc")
    [[ -n $orig ]] || unavailable "$(basename "$dsc") names no upstream tarball"

    dir=$(tar -tf "$orig" | awk -F/ 'NR == 1 { print $1 }')
    [[ -n $dir ]] || unavailable "$orig is empty"
    rm -rf "${src:?}/$dir"
    tar -xf "$orig" -C "$src" || unavailable "$orig could not be unpacked"
    if [[ $format != "3.0 (quilt)" ]]; then
        echo "not applied: source format '$format' is not handled here, so the upstream source is built as released" >"$status_file"
    elif [[ -z $debian ]]; then
        echo "not applied: ${why_no_debian:-the .dsc names no Debian tarball}, so the upstream source is built as released" >"$status_file"
    else
        # As dpkg-source: the upstream tarball's own debian/ gives way.
        rm -rf "${src:?}/$dir/debian"
        tar -xf "$debian" -C "$src/$dir" || unavailable "$debian could not be unpacked"
        apply_series "$src/$dir"
    fi
    echo "$src/$dir"
}

rm -f "$status_file"
if [[ -n $given_dsc ]]; then
    mkdir -p "$src"
    unpack "$given_dsc" ""
    exit 0
fi

# --- fetching through apt -------------------------------------------------------
command -v apt-get >/dev/null || unavailable "no apt-get on this machine"

# The Debian archive this machine uses, read from its own apt sources: the
# first entry of type deb for the suite. Prints "URI<TAB>signed-by".
system_archive() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk -v suite="$suite" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uri != "")
                    { print uri "\t" key; found = 1; exit }
                types = suites = uri = key = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]*#/ { next }
            tolower($1) == "types:"     { $1 = ""; types = substr($0, 2) }
            tolower($1) == "uris:"      { uri = $2 }
            tolower($1) == "suites:"    { $1 = ""; suites = substr($0, 2) }
            tolower($1) == "signed-by:" { key = ($2 ~ /^\//) ? $2 : "" }
            END { if (!found) flush() }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $f ]] || continue
        awk -v suite="$suite" '
            $1 == "deb" {
                key = ""; i = 2
                if ($2 ~ /^\[/) {
                    while (i <= NF) {
                        if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
                        if ($i ~ /\]$/) { i++; break }
                        i++
                    }
                }
                if ($(i + 1) == suite) { print $i "\t" key; exit }
            }' "$f"
    done
}

line=$(system_archive | awk 'NR == 1')
[[ -n $line ]] || unavailable "no deb entry for $suite in /etc/apt; cannot find the archive for the source package"
uri=${line%%$'\t'*}
key=${line#*$'\t'}

apt_dir=$dest/apt
rm -rf "$apt_dir" "$src"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$src"
if [[ -n $key ]]; then
    echo "deb-src [signed-by=$key] $uri $suite main" >"$apt_dir/sources.list"
else
    echo "deb-src $uri $suite main" >"$apt_dir/sources.list"
fi
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
             -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists"
             -o "Dir::Cache=$apt_dir/cache"
             -o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" update -q >"$dest/apt-update.log" 2>&1 ||
    unavailable "apt-get update of the deb-src index failed (see $dest/apt-update.log)"
# The archive may lack a revision's Debian tarball while it has the upstream
# one (this happens on mirrors), so a partial download is judged by what
# arrived: the upstream source alone still builds, and the status file says
# that Debian's patches are missing.
(cd "$src" && apt-get "${apt_options[@]}" source --download-only "$package") \
    >"$dest/apt-source.log" 2>&1 || true
dscs=("$src/${package}"_*.dsc)
[[ -f ${dscs[0]} && ${#dscs[@]} -eq 1 ]] ||
    unavailable "the source package's .dsc could not be downloaded (see $dest/apt-source.log)"
dsc=${dscs[0]}

# The .dsc against the index that apt update verified with the archive's
# signature (apt checks what it downloads too, but a partial download is
# accepted above, so nothing is taken on trust).
version=$(dsc_field "$dsc" Version)
index_entry=$(apt-cache "${apt_options[@]}" showsrc "$package" 2>/dev/null | awk -v version="$version" -v name="$(basename "$dsc")" '
    /^$/ { record_version = ""; inside = 0; next }
    /^Version: / { record_version = $2; next }
    /^Checksums-Sha256:/ { inside = 1; next }
    inside && /^ / { if (record_version == version && $3 == name) { print $1, $2; exit } next }
    { inside = 0 }')
[[ -n $index_entry ]] || unavailable "the archive's index lists no $(basename "$dsc")"
check_file "$dsc" "${index_entry% *}" "${index_entry#* }"

why=""
if grep -q "debian\.tar.*404\|404.*debian\.tar" "$dest/apt-source.log"; then
    why="404 Not Found on $uri"
elif grep -q "^E: " "$dest/apt-source.log"; then
    why="$(grep -m1 "^E: " "$dest/apt-source.log" | cut -c4-)"
fi
unpack "$dsc" "$why"
