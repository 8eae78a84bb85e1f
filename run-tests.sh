#!/usr/bin/env bash
# Builds if needed, then runs CTest inside the test services that tests/support/with-services.sh
# starts and stops (a private session bus, Xvfb with a tray, PulseAudio with a null sink, Dovecot
# with plain and TLS POP3). Exits with CTest's status.
# Arguments are passed to ctest (for example: ./run-tests.sh -R Pop3).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$HERE/build

if [ ! -f "$BUILD/build.ninja" ]; then
  # The layer test reads CMake's code model: asked for first, it comes with this configuring.
  mkdir -p "$BUILD/.cmake/api/v1/query" && : > "$BUILD/.cmake/api/v1/query/codemodel-v2"
  cmake -S "$HERE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" -j"${LUMBREL_JOBS:-$("$HERE/tools/build-jobs.sh")}"

# Tests run in parallel, half as many as there are cores and at most 16: many of them drive real
# programs, sounds and windows against deadlines, and a machine loaded past its cores only makes
# them slower, not the suite faster. LUMBREL_TEST_JOBS overrides it.
test_jobs=$(( $(nproc) / 2 )); [ "$test_jobs" -lt 1 ] && test_jobs=1; [ "$test_jobs" -gt 16 ] && test_jobs=16
exec "$HERE/tests/support/with-services.sh" ctest --test-dir "$BUILD" --output-on-failure -j"${LUMBREL_TEST_JOBS:-$test_jobs}" "$@"
