#!/usr/bin/env bash
# Cross-builds the Windows console program, build-windows/quillo.exe, on a
# Debian machine:
#   1. installs the MinGW-w64 toolchain and Wine (for the tests) when missing;
#   2. fetches the libogg and Tremor source packages from the Debian archive
#      the machine already uses, through an apt configuration of its own under
#      the build folder (the system's apt setup is left alone);
#   3. cross-builds both as static libraries into a private prefix;
#   4. builds Quillo with cmake/mingw-w64-x86_64.cmake, statically linked.
#
# Usage: scripts/build-windows.sh [--no-install] [--clean]
#   --no-install  never call apt-get install; fail if a tool is missing
#   --clean       remove the build folder (libraries included) first
# Environment: QUILLO_WINDOWS_BUILD (build folder, default build-windows),
#   QUILLO_DEBIAN_SUITE (source suite, default bookworm), JOBS (default 8).
# Exit status: 0 built; 2 the toolchain or the sources cannot be had on this
# machine (the message says why); 1 any other failure.
set -euo pipefail

install_allowed=1
clean=0
for arg in "$@"; do
    case $arg in
        --no-install) install_allowed=0 ;;
        --clean) clean=1 ;;
        *) echo "usage: $0 [--no-install] [--clean]" >&2; exit 1 ;;
    esac
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${QUILLO_WINDOWS_BUILD:-$root/build-windows}
((clean)) && rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
suite=${QUILLO_DEBIAN_SUITE:-bookworm}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
deps=$out/deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32

say() { echo "build-windows: $*"; }
# The machine cannot give us what the build needs: a distinct status so that
# a CI run can report it plainly instead of passing or failing vaguely.
unavailable() { echo "build-windows: NOT BUILT: $*" >&2; exit 2; }

started=$SECONDS

# --- 1. Toolchain -----------------------------------------------------------
packages=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
          wine wine64 dpkg-dev cmake make pkg-config xz-utils)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    ((install_allowed)) || unavailable "missing packages: ${missing[*]} (and --no-install given)"
    command -v apt-get >/dev/null || unavailable "missing packages: ${missing[*]}, and no apt-get on this machine"
    sudo=()
    if ((EUID != 0)); then
        sudo -n true 2>/dev/null || unavailable "missing packages: ${missing[*]}; installing them needs root"
        sudo=(sudo -n)
    fi
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q >"$out/apt-update.log" 2>&1 ||
        unavailable "apt-get update failed (see $out/apt-update.log)"
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}" >"$out/apt-install.log" 2>&1 ||
        unavailable "apt-get install ${missing[*]} failed (see $out/apt-install.log)"
fi
for tool in $triplet-gcc-posix $triplet-g++-posix $triplet-objdump cmake pkg-config; do
    command -v "$tool" >/dev/null || unavailable "$tool not found after installing the toolchain"
done

# --- 2. Source packages through a private apt configuration ------------------
# scripts/fetch-source.sh reads the archive from the machine's own apt sources
# and prints the unpacked folder; status 2 means the package cannot be had.
src=$deps/src
fetch() {
    local package=$1 dir status=0
    say "fetching source package $package" >&2
    dir=$(QUILLO_DEBIAN_SUITE=$suite bash "$root/scripts/fetch-source.sh" "$package" "$src/$package") || status=$?
    ((status == 0)) || { ((status == 2)) && unavailable "the $package source package cannot be had (see above)"; exit 1; }
    echo "$dir"
}

if [[ ! -f $prefix/.complete ]]; then
    ogg_source=$(fetch libogg)
    tremor_source=$(fetch libvorbisidec)
    rm -rf "$prefix" "$deps/build"

    # --- 3. Static libogg and Tremor for the target ---------------------------
    say "building libogg ($(basename "$ogg_source"))"
    {
        cmake -S "$ogg_source" -B "$deps/build/ogg" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
              -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
              -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF \
              -DINSTALL_CMAKE_PACKAGE_MODULE=OFF &&
        cmake --build "$deps/build/ogg" -j"$jobs" &&
        cmake --install "$deps/build/ogg"
    } >"$deps/ogg-build.log" 2>&1 || { tail -n 30 "$deps/ogg-build.log" >&2; say "libogg build failed"; exit 1; }

    say "building Tremor ($(basename "$tremor_source"))"
    {
        cmake -S "$root/cmake/tremor" -B "$deps/build/tremor" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
              -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
              -DTREMOR_SOURCE_DIR="$tremor_source" -DOGG_PREFIX="$prefix" \
              -DQUILLO_WINDOWS_PREFIX="$prefix" &&
        cmake --build "$deps/build/tremor" -j"$jobs" &&
        cmake --install "$deps/build/tremor"
    } >"$deps/tremor-build.log" 2>&1 || { tail -n 30 "$deps/tremor-build.log" >&2; say "Tremor build failed"; exit 1; }

    for pc in ogg vorbisidec; do
        [[ -f $prefix/lib/pkgconfig/$pc.pc ]] || { say "$pc.pc was not installed"; exit 1; }
    done
    touch "$prefix/.complete"
else
    say "libogg and Tremor already built in $prefix"
fi

# --- 4. Quillo ----------------------------------------------------------------
# Quillo builds its own Tremor from the same unpacked source (src/tremor).
tremor_source=$(compgen -G "$src/libvorbisidec/src/libvorbisidec-*" | head -n 1 || true)
say "building quillo.exe"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
{
    cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DQUILLO_WINDOWS_PREFIX="$prefix" -DQUILLO_TESTS=OFF \
          -DQUILLO_TREMOR_SOURCE_DIR="$tremor_source" &&
    cmake --build "$out" -j"$jobs"
} >"$out/quillo-build.log" 2>&1 || { tail -n 40 "$out/quillo-build.log" >&2; say "quillo.exe build failed (see $out/quillo-build.log)"; exit 1; }

exe=$out/quillo.exe
[[ -f $exe ]] || { say "$exe was not made"; exit 1; }
# Statically linked means: only DLLs that every Windows has.
dlls=$($triplet-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }' | sort -u | tr '\n' ' ')
for dll in $dlls; do
    case ${dll,,} in
        libstdc++*|libgcc*|libwinpthread*|libogg*|libvorbis*)
            say "$exe needs $dll: not statically linked"; exit 1 ;;
    esac
done
say "built $exe ($(stat -c %s "$exe") bytes; imports: $dlls) in $((SECONDS - started)) s"
