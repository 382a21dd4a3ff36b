#!/usr/bin/env bash
# Sets up, builds, and runs the main job on the bundled sample archive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec scripts/run-sample.sh build
