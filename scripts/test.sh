#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer trees, and
# runs every test in both (under a virtual X server for the dialog tests).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup.sh
jobs=$(nproc)

scripts/build.sh build
scripts/build.sh build-asan -DRPX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

status=0
echo "== tests =="
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build -j "$jobs" --output-on-failure || status=1
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$here/tests/lsan.supp" \
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-asan -j "$jobs" --output-on-failure || status=1
echo "== fuzz targets, 60 seconds each =="
scripts/fuzz.sh 60 || status=1
exit $status
