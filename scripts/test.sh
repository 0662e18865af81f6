#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# One apt run for everything: the Windows cross build's toolchain and Wine,
# ffmpeg and sox for the tests that encode with them, and Python's soundfile
# for the tests that read WAV files with libsndfile (each skipped without
# them), come along when they can be had.
export QUILLO_OPTIONAL_PACKAGES="g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 dpkg-dev make xz-utils ffmpeg sox libsox-fmt-all python3-soundfile"
# In CI our own Tremor must be built: the build fails instead of falling
# back to the system's library (src/tremor/CMakeLists.txt).
if [ "${CI:-}" = true ]; then export QUILLO_REQUIRE_OWN_TREMOR=1; fi
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
(cd build && ctest --output-on-failure -j"$jobs")

# The portable dither path, the one machines without SSE2 get (ARM Windows
# and Linux): the dither tests and the end-to-end tests over a build that has
# no SSE2 code in it.
cmake -S . -B build-portable -DQUILLO_DITHER_NO_SIMD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-portable -j"$jobs"
(cd build-portable && ctest --output-on-failure -j"$jobs" -L "samples|e2e")

# A program built on the system's Tremor (what a machine without Debian's
# source gets): it must refuse -F with its message.
cmake -S . -B build-fallback -DQUILLO_OWN_TREMOR=OFF -DQUILLO_REQUIRE_OWN_TREMOR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fallback -j"$jobs" --target quillo quillo_e2e_tests
(cd build-fallback && ctest --output-on-failure -j"$jobs" -R "full_precision|full_values")

# The same suite once more with AddressSanitizer and UndefinedBehaviorSanitizer
# in the program and the tests. Any report ends the process that made it with
# status 86, so a test sees it as a failure; the end-to-end tests run the
# sanitized build/quillo of that tree and also look for sanitizer text.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:exitcode=86"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
cmake -S . -B build-sanitize -DQUILLO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ctest --output-on-failure -j"$jobs")

# The suite once more built with ThreadSanitizer: the decoding threads and
# the writing one share the pool's state and nothing else. A report ends the
# process that made it with status 86. The Tremor tests (label tremor) are
# left out here: they run Tremor alone on one thread, where ThreadSanitizer
# has nothing to find, and they took most of this pass's time (they run in
# the two trees above). Everything that starts threads runs, on inputs made
# short enough for ThreadSanitizer where a test has long ones.
export TSAN_OPTIONS="halt_on_error=1:exitcode=86:second_deadlock_stack=1"
cmake -S . -B build-tsan -DQUILLO_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan -j"$jobs"
(cd build-tsan && ctest --output-on-failure -j"$jobs" -LE '^tremor$')

# A short run of each fuzz target (side by side): fails on a crash, a
# report, a leak or a timeout.
bash scripts/fuzz.sh 25

# The native Windows build, cross-compiled with MinGW-w64, and its tests under
# Wine against this Linux build. Where the machine cannot provide the
# toolchain or the library sources, say so plainly.
set +e
bash scripts/build-windows.sh
windows_status=$?
set -e
if [ "$windows_status" -eq 2 ]; then
  echo "Windows build NOT RUN: the toolchain or the library sources could not be had on this machine (see above)."
elif [ "$windows_status" -ne 0 ]; then
  echo "Windows build FAILED (status $windows_status)."
  exit 1
else
  bash tests/windows/run_wine_tests.sh
fi
