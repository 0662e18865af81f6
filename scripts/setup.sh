#!/usr/bin/env bash
# Installs what Quillo needs from Debian's packages and builds it into build/.
# Run from the project's root; as root, or as a user with sudo. clang and its
# runtime libraries are for the fuzz targets (scripts/fuzz.sh), with llvm's
# symbolizer, without which the sanitizers cannot match the suppressions of
# Tremor's own leaks by function name; groff-base is for the test that
# formats the manual page; python3 is for the tests, whose WAV files it reads
# with its own wave module.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config
          libvorbisidec-dev libogg-dev libasound2-dev
          libvorbis-dev libgtest-dev libbenchmark-dev python3
          clang libclang-rt-14-dev llvm groff-base)

# QUILLO_OPTIONAL_PACKAGES (set by scripts/test.sh) names packages that are
# installed in the same apt run when they can be, and skipped when not.
read -r -a optional <<< "${QUILLO_OPTIONAL_PACKAGES:-}"

is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do is_installed "$p" || missing+=("$p"); done
missing_optional=()
for p in "${optional[@]}"; do is_installed "$p" || missing_optional+=("$p"); done

if [ $(( ${#missing[@]} + ${#missing_optional[@]} )) -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  # Another apt (an unattended upgrade, a second set-up) may hold the package
  # lock for a while: wait for it instead of giving up. apt-get install waits
  # by itself with DPkg::Lock::Timeout; apt-get update does not wait for the
  # lock of its lists, so it is tried again while that lock is held.
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  update_log=$(mktemp)
  for attempt in $(seq 1 120); do
    status=0
    "${sudo[@]}" "${apt[@]}" update 2>"$update_log" || status=$?
    cat "$update_log" >&2
    [ "$status" -ne 0 ] || break
    if ! grep -q "Could not get lock" "$update_log" || [ "$attempt" -eq 120 ]; then
      rm -f "$update_log"
      echo "setup: apt-get update failed" >&2
      exit 1
    fi
    echo "setup: another apt holds the package lists; waiting" >&2
    sleep 5
  done
  rm -f "$update_log"
  if [ ${#missing[@]} -gt 0 ]; then
    "${sudo[@]}" "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
  fi
  if [ ${#missing_optional[@]} -gt 0 ]; then
    "${sudo[@]}" "${apt[@]}" install -y --no-install-recommends "${missing_optional[@]}" ||
      echo "setup: could not install ${missing_optional[*]}; what needs them will say so"
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
