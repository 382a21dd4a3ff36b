#!/usr/bin/env bash
# Sets up and builds only what the programs and the sample job need (no
# tests, no Windows build), and runs the main job on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --demo
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARRY_TESTS=OFF >/dev/null
cmake --build build --target programs quarry-make-sample
exec scripts/run-sample.sh build
