#!/bin/sh
# cmake --install into a fresh prefix gives the program and its manual page,
# and the installed program runs.
# Usage: check_install.sh CMAKE BUILD_DIR SOURCE_DIR VERSION
set -u
cmake=$1 build=$2 source=$3 version=$4
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quillo-install-XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" || fail "cmake --install $build --prefix $prefix"
[ -f "$prefix/bin/quillo" ] && [ -x "$prefix/bin/quillo" ] || fail "no program at $prefix/bin/quillo"
[ -f "$prefix/share/man/man1/quillo.1" ] || fail "no manual page at $prefix/share/man/man1/quillo.1"
cmp "$source/docs/quillo.1" "$prefix/share/man/man1/quillo.1" || fail "the installed manual page differs"
out=$("$prefix/bin/quillo" -V) || fail "the installed program failed to run"
[ "$out" = "quillo $version" ] || fail "the installed program says '$out', not 'quillo $version'"
echo "installed $prefix/bin/quillo and $prefix/share/man/man1/quillo.1"
