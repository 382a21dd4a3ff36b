#!/usr/bin/env bash
# Builds and runs the benchmark: unpack + repack against a plain copy.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
build/bin/quarry-bench "$@"
