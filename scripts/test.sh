#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: once as built for
# users, once under AddressSanitizer and UndefinedBehaviorSanitizer; then runs
# every fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

scripts/build.sh build -DQUARRY_TESTS=ON
ctest --test-dir build --output-on-failure -j "$jobs"
# The Debian package of the same build (its files are checked by the
# install_tree test above; scripts/test-install.sh installs it in a clean root).
scripts/package-deb.sh build

scripts/build.sh build-sanitize -DQUARRY_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# Every fuzz target for a short fixed time (clang, build-fuzz); a crash, hang,
# leak or sanitizer report fails the run.
scripts/fuzz.sh 8

# Windows: the command line, the platform DLL and the plug-ins cross-built
# with mingw-w64 for i686 and x86-64, their tests run under Wine.
# Files of 4 GiB are written there in full (Windows keeps no holes): the
# free space is shown first, for a failure that a full disk would explain.
echo "free space before the Windows tests: $(df -h --output=avail . | tail -1 | tr -d ' ')"
scripts/test-windows.sh all
