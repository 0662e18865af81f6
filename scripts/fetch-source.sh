#!/usr/bin/env bash
# Fetches the upstream tarball of a Debian source package and unpacks it.
# The package comes from the Debian archive this machine already uses, through
# an apt configuration of its own under DEST (a deb-src entry for the suite);
# the system's apt setup is left alone. Used by CMake for our Tremor and by
# scripts/build-windows.sh for libogg and Tremor.
#
# Usage: scripts/fetch-source.sh PACKAGE DEST
# Prints the unpacked source folder (under DEST/src) on standard output.
# Environment: QUILLO_DEBIAN_SUITE (default bookworm).
# Exit status: 0 fetched; 2 the package cannot be had on this machine (the
# message on standard error says why); 1 a usage error.
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 PACKAGE DEST" >&2
    exit 1
fi
package=$1
mkdir -p "$2"
dest=$(cd "$2" && pwd)
suite=${QUILLO_DEBIAN_SUITE:-bookworm}

unavailable() { echo "fetch-source: $package: $*" >&2; exit 2; }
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
src=$dest/src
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
# The archive may lack a revision's packaging tarball while it has the
# upstream one; the upstream .orig tarball is all a build needs, so a partial
# download is judged by what arrived.
(cd "$src" && apt-get "${apt_options[@]}" source --download-only "$package") \
    >"$dest/apt-source.log" 2>&1 || true
tarballs=("$src/${package}"_*.orig.tar.*)
[[ -f ${tarballs[0]} ]] ||
    unavailable "no upstream tarball could be downloaded (see $dest/apt-source.log)"
tarball=${tarballs[0]}
dir=$(tar -tf "$tarball" | awk -F/ 'NR == 1 { print $1 }')
[[ -n $dir ]] || unavailable "$tarball is empty"
tar -xf "$tarball" -C "$src" || unavailable "$tarball could not be unpacked"
echo "$src/$dir"
