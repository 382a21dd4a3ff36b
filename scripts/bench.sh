#!/usr/bin/env bash
# Builds and runs the benchmark: unpack + repack of each archive family against
# a plain copy, bsdtar, 7z and cat (options: see bench/quarry-bench.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
build/bin/quarry-bench "$@"
